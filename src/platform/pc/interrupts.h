// Interrupts of the virtual PC: the register record, software interrupts,
// the processor's interrupt flag and the hardware interrupt lines behind the
// two 8259 controllers.
//
// Hardware interrupts are asynchronous, as on the PC. A device (the host
// interval timer for IRQ 0, a serial line for a UART's IRQ) raises its line
// from wherever it notices the event, usually a POSIX signal handler, and the
// handler installed on the line's vector runs at once, in that signal
// context, while the main line is wherever it is. When it cannot run yet
// (interrupts disabled, the line masked at the controller, or a line of the
// same or higher priority still in service) the request waits and is
// delivered as soon as that changes: an EnableInterrupts, the end of the
// handler in service, an end-of-interrupt or an unmask. Requests are counted,
// so ticks that fell due meanwhile are all delivered, none lost.
//
// A handler entered by a hardware interrupt may run in a signal handler: it
// may touch lock-free atomics, the address space, ports and vectors, and call
// other handlers; it must not allocate, lock, do stdio or throw.
#pragma once

#include <cstdint>

#include "platform/pc/memory.h"

namespace platform {

// The ten 16-bit registers a software-interrupt request carries, in the
// order AX, BX, CX, DX, BP, SI, DI, DS, ES, Flags.
struct Registers {
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, bp = 0, si = 0, di = 0, ds = 0, es = 0, flags = 0;

    std::uint8_t al() const { return static_cast<std::uint8_t>(ax & 0xFF); }
    std::uint8_t ah() const { return static_cast<std::uint8_t>(ax >> 8); }
    std::uint8_t bl() const { return static_cast<std::uint8_t>(bx & 0xFF); }
    std::uint8_t bh() const { return static_cast<std::uint8_t>(bx >> 8); }
    std::uint8_t cl() const { return static_cast<std::uint8_t>(cx & 0xFF); }
    std::uint8_t ch() const { return static_cast<std::uint8_t>(cx >> 8); }
    std::uint8_t dl() const { return static_cast<std::uint8_t>(dx & 0xFF); }
    std::uint8_t dh() const { return static_cast<std::uint8_t>(dx >> 8); }
    void SetAl(std::uint8_t v) { ax = static_cast<std::uint16_t>((ax & 0xFF00) | v); }
    void SetAh(std::uint8_t v) { ax = static_cast<std::uint16_t>((ax & 0x00FF) | (v << 8)); }
    void SetCl(std::uint8_t v) { cx = static_cast<std::uint16_t>((cx & 0xFF00) | v); }
    void SetCh(std::uint8_t v) { cx = static_cast<std::uint16_t>((cx & 0x00FF) | (v << 8)); }
    void SetDl(std::uint8_t v) { dx = static_cast<std::uint16_t>((dx & 0xFF00) | v); }
    void SetDh(std::uint8_t v) { dx = static_cast<std::uint16_t>((dx & 0x00FF) | (v << 8)); }
};

namespace Flag {
constexpr std::uint16_t kCarry = 0x0001;
constexpr std::uint16_t kZero = 0x0040;
constexpr std::uint16_t kInterrupt = 0x0200;
}  // namespace Flag

// The two 8259 interrupt controllers: their ports and the command words the
// program and the BIOS send them.
namespace Pic {
constexpr std::uint16_t kMasterCommand = 0x20;
constexpr std::uint16_t kMasterData = 0x21;  // the interrupt mask register (OCW1)
constexpr std::uint16_t kSlaveCommand = 0xA0;
constexpr std::uint16_t kSlaveData = 0xA1;
// The master's input the slave is wired to.
constexpr int kCascadeIrq = 2;
// Initialisation command word 1: starts an initialisation; with bit 0 an
// ICW4 follows.
constexpr std::uint8_t kIcw1 = 0x10;
constexpr std::uint8_t kIcw1NeedsIcw4 = 0x01;
// Operation command word 2 (bits 7-5 the command, 2-0 the level).
constexpr std::uint8_t kOcw2CommandMask = 0xE0;
constexpr std::uint8_t kOcw2LevelMask = 0x07;
constexpr std::uint8_t kNonSpecificEoi = 0x20;
constexpr std::uint8_t kSpecificEoi = 0x60;
// Operation command word 3: bits 4-3 are 01; bit 1 chooses a register to
// read, bit 0 which (1 the in-service register, 0 the request register).
constexpr std::uint8_t kOcw3SelectMask = 0x18;
constexpr std::uint8_t kOcw3 = 0x08;
constexpr std::uint8_t kOcw3ReadRegister = 0x02;
constexpr std::uint8_t kOcw3ReadIsr = 0x01;
constexpr std::uint8_t kReadInService = kOcw3 | kOcw3ReadRegister | kOcw3ReadIsr;
// The masks after the BIOS start-up: IRQ 0-2 (timer, keyboard, cascade)
// open on the master, everything on the slave closed.
constexpr std::uint8_t kBiosMasterMask = 0xF8;
constexpr std::uint8_t kBiosSlaveMask = 0xFF;
}  // namespace Pic

// The vector of hardware interrupt line `irq` (0-15): 08h-0Fh for the
// master's lines, 70h-77h for the slave's.
constexpr std::uint8_t kMasterVectorBase = 0x08;
constexpr std::uint8_t kSlaveVectorBase = 0x70;
constexpr std::uint8_t IrqVector(int irq) {
    return static_cast<std::uint8_t>(irq < 8 ? kMasterVectorBase + irq : kSlaveVectorBase + (irq - 8));
}

// The code behind a far code address: a host function given the registers.
using InterruptHandler = void (*)(Registers&);

// Raises software interrupt `number`: the handler its vector names runs with
// interrupts disabled (it may enable them), and the interrupt flag is as
// before when it returns. All ten registers come back in `regs`. A vector
// that names no handler behaves as a bare interrupt return.
void CallInterrupt(std::uint8_t number, Registers& regs);
// Enters the handler at a far code address the way the processor enters an
// interrupt handler (flags pushed, far call), so that its interrupt return
// comes back here: for chaining to a saved vector.
void CallFarHandler(FarPointer address, Registers& regs);

// The processor's interrupt flag. Disabling really holds hardware interrupts
// back; enabling delivers whatever waited.
void DisableInterrupts();
void EnableInterrupts();
bool InterruptsEnabled();

// Holds interrupts off for a scope and puts the flag back as it was.
class InterruptsOff {
public:
    InterruptsOff() : wasEnabled_(InterruptsEnabled()) { DisableInterrupts(); }
    ~InterruptsOff() {
        if (wasEnabled_) EnableInterrupts();
    }
    InterruptsOff(const InterruptsOff&) = delete;
    InterruptsOff& operator=(const InterruptsOff&) = delete;

private:
    bool wasEnabled_;
};

// Requests hardware interrupt line `irq` (0-15) `count` times. Safe from a
// signal handler. IRQ 0-7 run vectors 08h-0Fh, IRQ 8-15 vectors 70h-77h.
void RaiseIrq(int irq, std::uint32_t count = 1);
// Requests not yet delivered on a line.
std::uint32_t PendingIrqs(int irq);

// Puts the processor and both interrupt controllers in their state after the
// BIOS start-up: interrupts enabled, nothing pending or in service, IRQ 0-2
// unmasked (timer, keyboard, cascade), everything else masked.
void ResetInterruptControllers();

}  // namespace platform
