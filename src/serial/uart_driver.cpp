/*
 * Drives the serial chip directly, using the address, vector and masks held in session, which must
 * be filled before the port is opened. Opening links an exit handler, empties the ring, hooks the
 * interrupt vector and only then lets the chip interrupt. From there the handler alone moves the
 * ring's head and count, and closing gives the vector back.
 */
#include "serial/uart_driver.h"

#include "multitask/environment.h"
#include "platform/pc/uart_chip.h"
#include "platform/pc/vectors.h"
#include "serial/link.h"
#include "session/session.h"

UartUnit uart;

namespace {

using platform::PortIn;
using platform::PortOut;
namespace Reg = platform::UartRegister;

constexpr std::uint8_t kBlank = 0x20;

// Steps a 1-based ring position: with 1024 places, 1023 gives 1024 and 1024 gives 1. It never
// gives 0, because the handler indexes with position minus 1.
std::int16_t Advance(std::int16_t position) {
    return position < uart.rxBufferSize ? static_cast<std::int16_t>(position + 1) : std::int16_t{1};
}

void EndOfInterrupt() {
    PortOut(platform::Pic::kMasterCommand, platform::Pic::kNonSpecificEoi);
    if (session.irqOnSlave) PortOut(platform::Pic::kSlaveCommand, platform::Pic::kNonSpecificEoi);
}

std::uint16_t Register(std::uint16_t offset) { return static_cast<std::uint16_t>(session.uartBase + offset); }

}  // namespace

void OpenInternalUart() {
    // Open once only: a second call would save CloseInternalUart as its own successor in the exit
    // chain.
    uart.savedExitProcUart = platform::ExitProc();
    platform::ExitProc() = CloseInternalUart;

    uart.rxBuffer.fill(kBlank);
    uart.rxHead.store(1);
    uart.rxTail = 1;
    uart.rxCount.store(0);
    uart.rxBufferSize = kRxBufferSize;

    std::uint8_t vector = static_cast<std::uint8_t>(session.irqVector);
    uart.savedUartVector = platform::GetIntVec(vector);
    platform::SetIntVec(vector, platform::CodeAddressOf(UartInterrupt));

    serialLink.commDriver = CommDriverKind::kInternalUart;
    serialLink.commStatusText = " Internal Comm Active";

    // The AND clears just this port's mask bit, so 0xEF opens IRQ 4 and leaves the others as they
    // were. It comes after the vector is set, so the first interrupt finds the handler.
    PortOut(platform::Pic::kMasterData, PortIn(platform::Pic::kMasterData) & session.picMasterMask);
    if (session.irqOnSlave)
        PortOut(platform::Pic::kSlaveData, PortIn(platform::Pic::kSlaveData) & session.picSlaveMask);

    // With the divisor latch bit set, the next write would change the speed instead of enabling
    // interrupts.
    PortOut(Register(Reg::LineControl),
            static_cast<std::uint8_t>(PortIn(Register(Reg::LineControl)) & ~platform::LineControl::DivisorLatchAccess));
    PortOut(Register(Reg::InterruptEnable), platform::InterruptEnable::ReceivedData);
    // On a PC, Out2 connects the chip's interrupt line to the interrupt controller; without it no
    // received byte would raise an interrupt.
    PortOut(Register(Reg::ModemControl), platform::ModemControl::DataTerminalReady |
                                             platform::ModemControl::RequestToSend | platform::ModemControl::Out2);
    // Reading the line status clears whatever error it held.
    (void)PortIn(Register(Reg::LineStatus));
    EndOfInterrupt();
}

void UartInterrupt(platform::Registers&) {
    // The clock tick may interrupt the rest of the handler.
    platform::EnableInterrupts();
    if (environment.criticalHooksOn) environment.enterCriticalHook();

    std::uint8_t id = PortIn(Register(Reg::InterruptId)) & platform::InterruptId::IdMask;
    if (id == platform::InterruptId::ReceivedData) {
        std::uint8_t byte = PortIn(Register(Reg::ReceiveBuffer));
        std::int16_t count = uart.rxCount.load();
        // A full buffer drops the byte; it was taken off the chip all the same.
        if (count < uart.rxBufferSize) {
            std::int16_t head = uart.rxHead.load();
            uart.rxBuffer[static_cast<std::size_t>(head - 1)] = byte;
            uart.rxHead.store(Advance(head));
            uart.rxCount.store(static_cast<std::int16_t>(count + 1));
        }
    } else if (id == platform::InterruptId::ReceiverLineStatus) {
        (void)PortIn(Register(Reg::ReceiveBuffer));
    }

    if (environment.criticalHooksOn) environment.leaveCriticalHook();
    // End of interrupt lets the controller pass on this port's next interrupt. With interrupts
    // off, that one waits for the handler to return instead of nesting inside it.
    platform::DisableInterrupts();
    EndOfInterrupt();
}

void CloseInternalUart() {
    platform::ExitProc() = uart.savedExitProcUart;
    platform::DisableInterrupts();
    platform::SetIntVec(static_cast<std::uint8_t>(session.irqVector), uart.savedUartVector);
    EndOfInterrupt();
    platform::EnableInterrupts();
}
