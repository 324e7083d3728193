// The 8250/16450 UART of the virtual PC: its registers and bits as the
// datasheet names them, the register logic as plain functions of the chip's
// state, and the devices that put a UART on the port bus, wired to a line.
//
// Emulated: receive buffer and transmit holding register, interrupt enable
// and identification (line status, received data, transmit holding empty and
// modem status, in the chip's priority), line control with the divisor latch
// switch, modem control with OUT2 gating the interrupt line, line status,
// modem status with its delta bits, the scratch register. Not emulated: the
// divisor's effect (bytes move at the line's pace, not at a baud rate),
// loopback mode, the 16550's FIFOs.
//
// Behind the device's transmit holding register stands the line's transmit
// queue (lines.h), as a host-side queue stands behind an emulated chip: a
// byte written moves into it at once when it has room, so the register is
// empty again and the transmit interrupt comes, and the host takes the
// queue in large writes. A byte the queue cannot take waits in the
// register, and a read of the line status waits a few milliseconds for room
// before reporting it still full, so a program polling the status does not
// spin the host CPU. Transmitter empty is set once the queue is empty too,
// as it is once the chip's shift register has sent its last bit. DCD and
// CTS come from the line, and DSR is on while the line is there. Received
// bytes come off the line one at a time into the receive buffer, the next
// as soon as the last was read, and the interrupt line rises with each.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// Register offsets from the UART's base address.
namespace UartRegister {
constexpr std::uint16_t ReceiveBuffer = 0;    // read, divisor latch access clear
constexpr std::uint16_t TransmitHolding = 0;  // write, divisor latch access clear
constexpr std::uint16_t DivisorLow = 0;       // divisor latch access set
constexpr std::uint16_t InterruptEnable = 1;  // divisor latch access clear
constexpr std::uint16_t DivisorHigh = 1;      // divisor latch access set
constexpr std::uint16_t InterruptId = 2;
constexpr std::uint16_t LineControl = 3;
constexpr std::uint16_t ModemControl = 4;
constexpr std::uint16_t LineStatus = 5;
constexpr std::uint16_t ModemStatus = 6;
constexpr std::uint16_t Scratch = 7;
constexpr std::uint16_t Count = 8;
}  // namespace UartRegister

namespace InterruptEnable {
constexpr std::uint8_t ReceivedData = 0x01;
constexpr std::uint8_t TransmitHoldingEmpty = 0x02;
constexpr std::uint8_t ReceiverLineStatus = 0x04;
constexpr std::uint8_t ModemStatus = 0x08;
}  // namespace InterruptEnable

namespace InterruptId {
constexpr std::uint8_t NoInterruptPending = 0x01;
// Bits 2-1: the pending interrupt of highest priority.
constexpr std::uint8_t IdMask = 0x06;
constexpr std::uint8_t ModemStatus = 0x00;
constexpr std::uint8_t TransmitHoldingEmpty = 0x02;
constexpr std::uint8_t ReceivedData = 0x04;
constexpr std::uint8_t ReceiverLineStatus = 0x06;
}  // namespace InterruptId

namespace LineControl {
constexpr std::uint8_t DivisorLatchAccess = 0x80;
}  // namespace LineControl

namespace ModemControl {
constexpr std::uint8_t DataTerminalReady = 0x01;
constexpr std::uint8_t RequestToSend = 0x02;
constexpr std::uint8_t Out1 = 0x04;
// Gates the UART's interrupt output onto the bus on a PC.
constexpr std::uint8_t Out2 = 0x08;
constexpr std::uint8_t Loop = 0x10;
}  // namespace ModemControl

namespace LineStatus {
constexpr std::uint8_t DataReady = 0x01;
constexpr std::uint8_t OverrunError = 0x02;
constexpr std::uint8_t ParityError = 0x04;
constexpr std::uint8_t FramingError = 0x08;
constexpr std::uint8_t BreakInterrupt = 0x10;
constexpr std::uint8_t TransmitHoldingEmpty = 0x20;
constexpr std::uint8_t TransmitterEmpty = 0x40;
constexpr std::uint8_t ErrorBits = OverrunError | ParityError | FramingError | BreakInterrupt;
}  // namespace LineStatus

namespace ModemStatus {
constexpr std::uint8_t DeltaClearToSend = 0x01;
constexpr std::uint8_t DeltaDataSetReady = 0x02;
constexpr std::uint8_t TrailingEdgeRing = 0x04;
constexpr std::uint8_t DeltaCarrierDetect = 0x08;
constexpr std::uint8_t ClearToSend = 0x10;
constexpr std::uint8_t DataSetReady = 0x20;
constexpr std::uint8_t RingIndicator = 0x40;
constexpr std::uint8_t CarrierDetect = 0x80;
constexpr std::uint8_t DeltaBits = DeltaClearToSend | DeltaDataSetReady | TrailingEdgeRing | DeltaCarrierDetect;
}  // namespace ModemStatus

// The chip's state after a reset, as the datasheet gives it.
struct Uart8250 {
    std::uint8_t receiveBuffer = 0;
    std::uint8_t interruptEnable = 0;
    std::uint8_t lineControl = 0;
    std::uint8_t modemControl = 0;
    std::uint8_t lineStatus = LineStatus::TransmitHoldingEmpty | LineStatus::TransmitterEmpty;
    std::uint8_t modemStatus = 0;
    std::uint8_t scratch = 0;
    std::uint8_t divisorLow = 0;
    std::uint8_t divisorHigh = 0;
    // The transmit holding empty interrupt is armed: set when the register
    // empties, cleared by a read of the identification that reports it and
    // by a write to the register.
    bool transmitInterruptArmed = false;
    // The byte waiting in the transmit holding register.
    std::uint8_t transmitHolding = 0;
};

// The identification register's value: the pending interrupt of highest
// priority among those enabled.
std::uint8_t UartInterruptId(const Uart8250& uart);
// Whether the chip's interrupt output reaches the bus: an interrupt pending
// and OUT2 on.
bool UartInterruptOutput(const Uart8250& uart);
// A processor read of register `offset`, with the read's side effects.
std::uint8_t UartRead(Uart8250& uart, std::uint16_t offset);
// A processor write; the byte to send when it went to the transmit holding
// register.
std::optional<std::uint8_t> UartWrite(Uart8250& uart, std::uint16_t offset, std::uint8_t value);
// A byte has come in: into the receive buffer, an overrun when the last one
// was not read yet.
void UartReceive(Uart8250& uart, std::uint8_t byte);
// The transmit holding register has been sent on (empty true) or holds a byte
// the line has not taken.
void UartSetTransmitEmpty(Uart8250& uart, bool empty);
// The modem's lines as they are now; a change sets its delta bit.
// Whether the transmitter behind the holding register has sent everything:
// transmitter empty is set when it has and the register is empty.
void UartSetTransmitterIdle(Uart8250& uart, bool idle);
void UartSetModemInputs(Uart8250& uart, bool carrier, bool clearToSend, bool dataSetReady);

// Puts the UART of port `port` (0-7) on the bus at `base` (its eight
// registers), its interrupt on `irq`, wired to the port's line. A port
// without a line gets no UART: its addresses stay an empty bus.
void AttachUart(int port, std::uint16_t base, std::uint8_t irq);
// Takes every UART off the bus.
void DetachUarts();
// At the program's end: a byte still waiting in a transmit register goes
// out, as the chip would shift it out after the program has ended, and
// every line's transmit queue is handed to the host (FlushLines), each as
// long as its line takes something within `waitMs`.
void SendHeldTransmits(int waitMs);
// The state of the UART of a port, for tests.
Uart8250 UartStateOf(int port);

}  // namespace platform
