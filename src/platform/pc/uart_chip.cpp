/*
 * Models a serial chip twice over: plain functions that change one chip's state, and a table of
 * devices that ties such states to port addresses and lines. Program reads and writes enter
 * through DeviceRead and DeviceWrite, and line signals through OnLineInput. Both do their chip
 * work inside WithChip, which also takes in waiting input and turns a rise of the interrupt output
 * into an IRQ. AttachUart must have run for a port before accesses reach its chip, and
 * SendHeldTransmits pushes out what is still unsent at the end.
 */
#include "platform/pc/uart_chip.h"

#include <array>
#include <atomic>

#include "platform/host/lines.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/vectors.h"

namespace platform {

// The order of the tests is the priority. With enable bits 0x03, a byte received and the
// transmitter armed, the answer is 0x04 for the byte; the transmitter's 0x02 shows only after the
// byte has been read. Nothing is cleared here, so UartInterruptOutput can ask as often as it
// likes.
std::uint8_t UartInterruptId(const Uart8250& u) {
    std::uint8_t ier = u.interruptEnable;
    if ((ier & InterruptEnable::ReceiverLineStatus) && (u.lineStatus & LineStatus::ErrorBits))
        return InterruptId::ReceiverLineStatus;
    if ((ier & InterruptEnable::ReceivedData) && (u.lineStatus & LineStatus::DataReady))
        return InterruptId::ReceivedData;
    if ((ier & InterruptEnable::TransmitHoldingEmpty) && u.transmitInterruptArmed)
        return InterruptId::TransmitHoldingEmpty;
    if ((ier & InterruptEnable::ModemStatus) && (u.modemStatus & ModemStatus::DeltaBits))
        return InterruptId::ModemStatus;
    return InterruptId::NoInterruptPending;
}

bool UartInterruptOutput(const Uart8250& u) {
    return UartInterruptId(u) != InterruptId::NoInterruptPending && (u.modemControl & ModemControl::Out2);
}

// Reads change the chip: the receive buffer, identification, line status and modem status each
// drop what they have just reported, so a caller must not read one twice for the same event. The
// divisor latch bit redirects offsets 0 and 1 only, and a divisor read leaves the received byte
// waiting.
std::uint8_t UartRead(Uart8250& u, std::uint16_t offset) {
    bool dlab = (u.lineControl & LineControl::DivisorLatchAccess) != 0;
    switch (offset) {
        case UartRegister::ReceiveBuffer:
            if (dlab) return u.divisorLow;
            u.lineStatus = static_cast<std::uint8_t>(u.lineStatus & ~LineStatus::DataReady);
            return u.receiveBuffer;
        case UartRegister::InterruptEnable: return dlab ? u.divisorHigh : u.interruptEnable;
        case UartRegister::InterruptId: {
            // Taken before anything is cleared: when a received byte outranks the transmitter, the
            // transmitter stays armed and is reported by a later read.
            std::uint8_t id = UartInterruptId(u);
            // Reporting the transmitter's interrupt is what clears it.
            if (id == InterruptId::TransmitHoldingEmpty) u.transmitInterruptArmed = false;
            return id;
        }
        case UartRegister::LineControl: return u.lineControl;
        case UartRegister::ModemControl: return u.modemControl;
        case UartRegister::LineStatus: {
            std::uint8_t value = u.lineStatus;
            // Only the error bits go. A status of 0x63 is returned whole and leaves 0x61, since
            // data ready falls with the read of the buffer itself.
            u.lineStatus = static_cast<std::uint8_t>(u.lineStatus & ~LineStatus::ErrorBits);
            return value;
        }
        case UartRegister::ModemStatus: {
            std::uint8_t value = u.modemStatus;
            u.modemStatus = static_cast<std::uint8_t>(u.modemStatus & ~ModemStatus::DeltaBits);
            return value;
        }
        case UartRegister::Scratch: return u.scratch;
        default: return 0xFF;
    }
}

std::optional<std::uint8_t> UartWrite(Uart8250& u, std::uint16_t offset, std::uint8_t value) {
    bool dlab = (u.lineControl & LineControl::DivisorLatchAccess) != 0;
    switch (offset) {
        case UartRegister::TransmitHolding:
            if (dlab) {
                u.divisorLow = value;
                return std::nullopt;
            }
            // The register is one byte deep: a write while a byte still waits replaces it, so the
            // program has to see the empty bit first.
            u.transmitHolding = value;
            u.transmitInterruptArmed = false;
            u.lineStatus = static_cast<std::uint8_t>(
                u.lineStatus & ~(LineStatus::TransmitHoldingEmpty | LineStatus::TransmitterEmpty));
            return value;
        case UartRegister::InterruptEnable:
            if (dlab) {
                u.divisorHigh = value;
            } else {
                // Enabling the transmitter's interrupt with the register
                // empty raises it at once, as the chip does.
                bool wasOn = u.interruptEnable & InterruptEnable::TransmitHoldingEmpty;
                u.interruptEnable = static_cast<std::uint8_t>(value & 0x0F);
                // Only a change from off to on arms it. Writing 0x02 a second time, after the
                // identification read has disarmed it, raises nothing new.
                if (!wasOn && (value & InterruptEnable::TransmitHoldingEmpty) &&
                    (u.lineStatus & LineStatus::TransmitHoldingEmpty))
                    u.transmitInterruptArmed = true;
            }
            return std::nullopt;
        case UartRegister::LineControl: u.lineControl = value; return std::nullopt;
        case UartRegister::ModemControl: u.modemControl = static_cast<std::uint8_t>(value & 0x1F); return std::nullopt;
        case UartRegister::Scratch: u.scratch = value; return std::nullopt;
        default: return std::nullopt;  // the status registers are read-only
    }
}

void UartReceive(Uart8250& u, std::uint8_t byte) {
    // The new byte overwrites the unread one. LoadReceived calls this only with an empty buffer,
    // so on an attached device bytes wait in the line instead of overrunning.
    if (u.lineStatus & LineStatus::DataReady) u.lineStatus |= LineStatus::OverrunError;
    u.receiveBuffer = byte;
    u.lineStatus |= LineStatus::DataReady;
}

void UartSetTransmitEmpty(Uart8250& u, bool empty) {
    bool was = u.lineStatus & LineStatus::TransmitHoldingEmpty;
    constexpr std::uint8_t kBoth = LineStatus::TransmitHoldingEmpty | LineStatus::TransmitterEmpty;
    u.lineStatus = static_cast<std::uint8_t>(empty ? (u.lineStatus | kBoth) : (u.lineStatus & ~kBoth));
    // Arms on the change to empty only, so repeated calls for an empty register do not bring
    // further interrupts.
    if (empty && !was) u.transmitInterruptArmed = true;
}

void UartSetTransmitterIdle(Uart8250& u, bool idle) {
    bool empty = idle && (u.lineStatus & LineStatus::TransmitHoldingEmpty);
    u.lineStatus = static_cast<std::uint8_t>(empty ? (u.lineStatus | LineStatus::TransmitterEmpty)
                                                   : (u.lineStatus & ~LineStatus::TransmitterEmpty));
}

void UartSetModemInputs(Uart8250& u, bool carrier, bool clearToSend, bool dataSetReady) {
    std::uint8_t now = static_cast<std::uint8_t>((carrier ? ModemStatus::CarrierDetect : 0) |
                                                 (clearToSend ? ModemStatus::ClearToSend : 0) |
                                                 (dataSetReady ? ModemStatus::DataSetReady : 0));
    std::uint8_t before = u.modemStatus;
    // Earlier deltas are kept until the program reads the modem status, so a carrier that drops
    // and returns between two reads still shows as changed. With 0x30 before and carrier now on,
    // the levels become 0xB0 and the result 0xB8.
    std::uint8_t deltas = before & ModemStatus::DeltaBits;
    if ((now ^ before) & ModemStatus::CarrierDetect) deltas |= ModemStatus::DeltaCarrierDetect;
    if ((now ^ before) & ModemStatus::ClearToSend) deltas |= ModemStatus::DeltaClearToSend;
    if ((now ^ before) & ModemStatus::DataSetReady) deltas |= ModemStatus::DeltaDataSetReady;
    u.modemStatus = static_cast<std::uint8_t>(now | deltas);
}

namespace {

// How long a read of the line status waits for room behind a register that
// holds a byte, before it reports the register still full.
constexpr int kTransmitWaitMs = 20;

struct UartDevice {
    std::atomic<bool> attached{false};
    std::uint16_t base = 0;
    std::uint8_t irq = 0;
    Uart8250 chip;
    bool outputHigh = false;
    // Held while the main line or a signal works on the chip; a line signal
    // that finds it held leaves its work to the holder.
    std::atomic<bool> busy{false};
    std::atomic<bool> inputWaiting{false};
};
std::array<UartDevice, kLinePorts> devices;

int PortOfAddress(std::uint16_t address) {
    for (int port = 0; port < kLinePorts; ++port) {
        const UartDevice& d = devices[static_cast<std::size_t>(port)];
        // The lower bound is needed because the subtraction is done in int: 0x3F0 less a base of
        // 0x3F8 is -8, which would pass the test against the count.
        if (d.attached.load() && address >= d.base && address - d.base < UartRegister::Count) return port;
    }
    return -1;
}

void RefreshModem(int port, UartDevice& d) {
    UartSetModemInputs(d.chip, LineCarrier(port), LineClearToSend(port), LinePresent(port));
}

// The next received byte into an empty receive buffer.
void LoadReceived(int port, UartDevice& d) {
    std::uint8_t byte = 0;
    // Data ready is tested first so that no byte is taken off the line without a place to put it.
    if (!(d.chip.lineStatus & LineStatus::DataReady) && LineTakeByte(port, byte)) UartReceive(d.chip, byte);
}

// A rising interrupt output is one request at the controller, as the 8259
// sees an edge.
void UpdateInterrupt(UartDevice& d) {
    // Only the step from low to high counts. While the output stays high, further causes raise no
    // IRQ until it has been seen low once.
    bool high = UartInterruptOutput(d.chip);
    bool rise = high && !d.outputHigh;
    d.outputHigh = high;
    if (rise) RaiseIrq(d.irq);
}

// Work on the chip, then whatever a line signal left meanwhile.
template <typename Work>
void WithChip(int port, UartDevice& d, Work work) {
    InterruptsOff off;
    // The old value tells whether an outer call already holds the chip; only the outermost call
    // may release it.
    bool nested = d.busy.exchange(true);
    work();
    // The flag is cleared before the work, so input signalled during a pass sets it again and gets
    // another pass.
    while (d.inputWaiting.exchange(false)) {
        RefreshModem(port, d);
        LoadReceived(port, d);
    }
    UpdateInterrupt(d);
    if (!nested) d.busy.store(false);
}

void OnLineInput(int port) {
    UartDevice& d = devices[static_cast<std::size_t>(port)];
    if (!d.attached.load()) return;
    // Set before busy is tested, because both the holder's loop and the empty call below find the
    // work only through this flag.
    d.inputWaiting.store(true);
    if (d.busy.load()) return;  // the holder picks it up
    WithChip(port, d, [] {});
}

std::uint8_t DeviceRead(std::uint16_t address) {
    int port = PortOfAddress(address);
    if (port < 0) return 0xFF;
    UartDevice& d = devices[static_cast<std::size_t>(port)];
    std::uint16_t offset = static_cast<std::uint16_t>(address - d.base);
    // A byte is still held in the register. If the queue takes it in time, the status read below
    // already shows the register empty; otherwise the bit stays clear and the program polls again.
    if (offset == UartRegister::LineStatus && !(d.chip.lineStatus & LineStatus::TransmitHoldingEmpty)) {
        // Wait for room, outside the chip, so the interrupts keep coming.
        if (LineAwaitRoom(port, d.chip.transmitHolding, kTransmitWaitMs) && LineQueueByte(port, d.chip.transmitHolding))
            WithChip(port, d, [&] { UartSetTransmitEmpty(d.chip, true); });
    }
    std::uint8_t value = 0;
    WithChip(port, d, [&] {
        if (offset == UartRegister::ModemStatus) RefreshModem(port, d);
        // The transmitter is empty once the queue behind it is.
        if (offset == UartRegister::LineStatus) UartSetTransmitterIdle(d.chip, LineTransmitQueued(port) == 0);
        value = UartRead(d.chip, offset);
        if (offset == UartRegister::ReceiveBuffer) {
            // The interrupt output falls with the read and rises again with
            // the next byte: a new edge for the controller.
            UpdateInterrupt(d);
            // Must follow UpdateInterrupt, which has just recorded the output as low. WithChip's
            // closing update then sees the rise; loaded earlier, the byte would leave outputHigh
            // true and raise no IRQ.
            LoadReceived(port, d);
        }
    });
    return value;
}

void DeviceWrite(std::uint16_t address, std::uint8_t value) {
    int port = PortOfAddress(address);
    if (port < 0) return;
    UartDevice& d = devices[static_cast<std::size_t>(port)];
    std::uint16_t offset = static_cast<std::uint16_t>(address - d.base);
    WithChip(port, d, [&] {
        std::optional<std::uint8_t> sent = UartWrite(d.chip, offset, value);
        // The queue behind the register takes the byte at once when it has
        // room; else it waits in the register and the status shows it.
        if (sent && LineQueueByte(port, *sent)) UartSetTransmitEmpty(d.chip, true);
    });
}

}  // namespace

void AttachUart(int port, std::uint16_t base, std::uint8_t irq) {
    if (port < 0 || port >= kLinePorts || !LinePresent(port) || base == 0) return;
    UartDevice& d = devices[static_cast<std::size_t>(port)];
    // Off while the state is rebuilt, since OnLineInput and PortOfAddress both ignore a device
    // that is not attached.
    d.attached.store(false);
    d.base = base;
    d.irq = irq;
    d.chip = Uart8250{};
    d.outputHigh = false;
    d.busy.store(false);
    d.inputWaiting.store(false);
    UartSetModemInputs(d.chip, LineCarrier(port), LineClearToSend(port), true);
    // Starting from zero, lines that are already on look like changes: all three give 0xBB.
    // Clearing the deltas leaves 0xB0, so the program sees levels but no modem event.
    d.chip.modemStatus = static_cast<std::uint8_t>(d.chip.modemStatus & ~ModemStatus::DeltaBits);
    d.attached.store(true);
    AttachPorts(base, UartRegister::Count, DeviceRead, DeviceWrite);
    SetLineInputHandler(port, OnLineInput);
    // Fetches input that came before the handler was set. It works only after attached is true.
    OnLineInput(port);
}

void DetachUarts() {
    for (int port = 0; port < kLinePorts; ++port) {
        UartDevice& d = devices[static_cast<std::size_t>(port)];
        // The exchange makes a second call harmless and turns a late line signal away before the
        // handler is removed.
        if (!d.attached.exchange(false)) continue;
        SetLineInputHandler(port, nullptr);
        DetachPorts(d.base, UartRegister::Count);
    }
}

// The wait applies to each port holding a byte and again to the flush, so the whole call can last
// longer than waitMs. A byte that finds no room stays in its register.
void SendHeldTransmits(int waitMs) {
    for (int port = 0; port < kLinePorts; ++port) {
        UartDevice& d = devices[static_cast<std::size_t>(port)];
        if (!d.attached.load() || (d.chip.lineStatus & LineStatus::TransmitHoldingEmpty)) continue;
        if (LineAwaitRoom(port, d.chip.transmitHolding, waitMs) && LineQueueByte(port, d.chip.transmitHolding))
            WithChip(port, d, [&] { UartSetTransmitEmpty(d.chip, true); });
    }
    FlushLines(waitMs);
}

Uart8250 UartStateOf(int port) {
    if (port < 0 || port >= kLinePorts) return {};
    UartDevice& d = devices[static_cast<std::size_t>(port)];
    // Keeps the state from changing halfway through the copy. The copy has none of a register
    // read's side effects.
    InterruptsOff off;
    return d.chip;
}

}  // namespace platform
