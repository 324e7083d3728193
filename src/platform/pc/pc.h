// The virtual PC as a whole: its environment settings, its start, and the
// emulated BIOS, DOS and multitasker services behind the vectors.
//
// After StartVirtualPc the vector table holds what a PC's BIOS and DOS leave
// behind for a program:
//   08h       the BIOS clock tick: counts the BIOS tick count at 0040:006C,
//             calls int 1Ch, sends the end of interrupt
//   other IRQ vectors: end the interrupt and return
//   14h       the FOSSIL driver (fossil.h), unless TALLYMERE_FOSSIL=no
//   15h       BIOS services; with DESQview present also 1000h (give up the
//             time slice), DE1Ch and 101Ch (critical section)
//   1Ch       an interrupt return
//   21h       DOS: 2Ah date, 2Bh set date (refused: the host clock is not
//             the program's to set; answers the DESQview probe when DESQview
//             is present), 2Ch time, 30h version, 34h address of the busy flag
//   28h       DOS idle: gives the host CPU away for a moment (1 ms)
//   2Fh       multiplex: 1600h answers as Windows 3.1 in enhanced mode when
//             Windows is present; 1680h gives the rest of the clock tick away
//             under Windows, DESQview or DOS 5 and later; 1681h/1682h
//             (critical section) are accepted under Windows
// every other vector an interrupt return. Each port with a line (lines.h)
// has its UART on the port bus (uart.h).
//
// A critical section has nothing to guard on the host (no other task runs in
// this address space), so those requests are accepted and do nothing.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/pc/memory.h"

namespace platform {

// What the virtual PC reports about itself; read from the environment once
// at start-up (ReadPcSettings).
//   TALLYMERE_DOS_VERSION  "major.minor" DOS answers with, e.g. "6.22",
//                          "5.0", "20.30" (OS/2 2.x). Default 6.22.
//   TALLYMERE_MULTITASKER  which multitaskers answer the probes: "none"
//                          (default), "desqview", "windows", or both
//                          separated by a comma.
//   TALLYMERE_REPORT_PAUSE_MS  how long the door's error report stays on
//                          the screen before the program returns to the
//                          BBS, in milliseconds, 0 to 60000. Default 5000.
//   TALLYMERE_FOSSIL       "yes" (default) puts a FOSSIL driver on int 14h
//                          for the ports that have a line; "no" leaves none.
//   TALLYMERE_COMn_UART    where the UART of COMn sits: the IRQ and base
//                          address in hexadecimal as /I takes them, e.g.
//                          "5:02E0". COM1-COM4 default to their standard
//                          places (4:03F8, 3:02F8, 4:03E8, 3:02E8); COM5-COM8
//                          have none. A UART exists only on a port with a
//                          line (lines.h).
struct UartPlacement {
    std::uint16_t base = 0;  // 0: no UART
    std::uint8_t irq = 0;
};

struct PcSettings {
    std::uint8_t dosMajor = 6;
    std::uint8_t dosMinor = 22;
    bool desqview = false;
    bool windows = false;
    unsigned reportPauseMs = 5000;
    bool fossil = true;
    std::array<UartPlacement, 8> uarts = {{{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}, {}, {}, {}, {}}};
};

// Reads the settings; false, with the reason in `problem`, for a value that
// means nothing.
bool ReadPcSettings(PcSettings& settings, std::string* problem = nullptr);

// Puts the virtual PC in its state after BIOS and DOS start-up: memory
// cleared, vectors and interrupt controllers as above, the BIOS tick count
// set from the host's time of day. The host timer is separate (timer.h).
void StartVirtualPc(const PcSettings& settings = PcSettings{});
// The settings the virtual PC was started with.
const PcSettings& CurrentPcSettings();

// Puts a descriptor the BBS handed over (a socket or a serial line) behind
// port `port` (0-7) in place of any line it had, with the port's UART, and
// with telnet on it when TALLYMERE_COMn_TELNET asks for it (lines.h);
// false, with the reason, when the descriptor cannot serve.
bool HandOverLine(int port, int fd, std::string* problem = nullptr);

// Where the emulated services keep what they hand out.
constexpr FarPointer kBiosTickCount{0x0040, 0x006C};
constexpr FarPointer kBiosMidnightFlag{0x0040, 0x0070};
constexpr FarPointer kInDosFlag{0x0100, 0x0321};
// The BIOS clock tick's entry point, the vector 8 a program finds.
constexpr FarPointer kBiosClockEntry{0xF000, 0xFEA5};
// DESQview's version as its probe reports it (2.60).
constexpr std::uint16_t kDesqviewVersion = 0x023C;

}  // namespace platform
