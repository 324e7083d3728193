// The software interrupts of the PC's BIOS, DOS and the multitaskers, with
// the function numbers the program asks them for. Both sides speak them: the
// program's units raise them, the virtual PC answers them.
#pragma once

#include <cstdint>

namespace platform {

// Interrupt vectors.
namespace Vector {
// IRQ 0, the clock tick, about 18.2 times a second.
constexpr std::uint8_t kClockTick = 0x08;
// The BIOS's serial services, where a FOSSIL driver sits.
constexpr std::uint8_t kSerial = 0x14;
// BIOS services; DESQview's time-slice and critical-section calls.
constexpr std::uint8_t kBiosServices = 0x15;
// The BIOS's user hook on every clock tick.
constexpr std::uint8_t kUserTick = 0x1C;
constexpr std::uint8_t kDos = 0x21;
// DOS idle: DOS waits for input and lets others run.
constexpr std::uint8_t kDosIdle = 0x28;
// The multiplex interrupt: Windows, DOS 5 and OS/2 answer here.
constexpr std::uint8_t kMultiplex = 0x2F;
}  // namespace Vector

// DOS functions, in AH of int 21h.
namespace DosFunction {
constexpr std::uint8_t kGetDate = 0x2A;
// Set date; DESQview answers its probe through it (DesqviewCall::kProbe).
constexpr std::uint8_t kSetDate = 0x2B;
constexpr std::uint8_t kGetTime = 0x2C;
constexpr std::uint8_t kGetVersion = 0x30;
// AX for the version with AL = 01h: the OEM flags asked for as well.
constexpr std::uint16_t kGetVersionAndFlags = 0x3001;
// The address of DOS's busy flag ("InDOS"), in ES:BX.
constexpr std::uint8_t kGetInDosFlag = 0x34;
}  // namespace DosFunction

// DESQview's calls, in AX.
namespace DesqviewCall {
// Int 21h set date with CX:DX = "DESQ": DESQview answers with its version,
// DOS with AL = FFh.
constexpr std::uint16_t kProbe = 0x2B01;
constexpr std::uint16_t kProbeCx = 0x4445;  // "DE"
constexpr std::uint16_t kProbeDx = 0x5351;  // "SQ"
constexpr std::uint8_t kNotPresent = 0xFF;
// Int 15h: give up the rest of the time slice.
constexpr std::uint16_t kPause = 0x1000;
// Int 15h: begin and end a critical section.
constexpr std::uint16_t kBeginCritical = 0xDE1C;
constexpr std::uint16_t kEndCritical = 0x101C;
}  // namespace DesqviewCall

// Multiplex calls, in AX of int 2Fh.
namespace MultiplexCall {
// Windows enhanced-mode installation check; AL 00h, 01h, 80h or FFh: not
// running in enhanced mode.
constexpr std::uint16_t kWindowsCheck = 0x1600;
constexpr std::uint16_t kReleaseTimeSlice = 0x1680;
constexpr std::uint16_t kBeginCritical = 0x1681;
constexpr std::uint16_t kEndCritical = 0x1682;
}  // namespace MultiplexCall

}  // namespace platform
