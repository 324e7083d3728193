#include "serial/link.h"

#include <string>
#include <string_view>

#include "multitask/clock.h"
#include "multitask/environment.h"
#include "platform/host/line_ports.h"
#include "platform/host/sysop.h"
#include "platform/pc/pc.h"
#include "platform/pc/uart_chip.h"
#include "platform/pc/vectors.h"
#include "platform/process.h"
#include "serial/fossil_driver.h"
#include "serial/uart_driver.h"
#include "session/session.h"

SerialLinkUnit serialLink;

namespace {

DeadLineExit deadLineExit = nullptr;

[[noreturn]] void GiveUpOnDeadLine() {
    if (deadLineExit) deadLineExit();
    // A program without the terminal ends as TimeoutExit ends it, unsaid.
    platform::Halt(0);
}

void GiveTimeIfDosIdle() {
    if (DosIsIdle()) environment.timeSliceHook();
}

void SendByUart(std::uint8_t c) {
    std::uint16_t base = session.uartBase;
    for (;;) {
        bool empty =
            platform::PortIn(base + platform::UartRegister::LineStatus) & platform::LineStatus::TransmitHoldingEmpty;
        bool clear = platform::PortIn(base + platform::UartRegister::ModemStatus) & platform::ModemStatus::ClearToSend;
        if (empty && clear) {
            platform::PortOut(base + platform::UartRegister::TransmitHolding, c);
            return;
        }
        GiveTimeIfDosIdle();
        if (!CarrierDetect()) GiveUpOnDeadLine();
        if (clockUnit.idleTicks.load() >= kSendTimeoutTicks) GiveUpOnDeadLine();
    }
}

void SendByFossil(std::uint8_t c) {
    for (;;) {
        if (FossilRequest(platform::FossilFunction::kTransmitNoWait, c).ax == platform::kFossilAccepted) return;
        if (!CarrierDetect()) GiveUpOnDeadLine();
        // One tick later than the internal driver.
        if (clockUnit.idleTicks.load() > kSendTimeoutTicks) GiveUpOnDeadLine();
        GiveTimeIfDosIdle();
    }
}

std::string Com(int portIndex) { return "COM" + std::to_string(portIndex + 1); }

std::string Hex4(std::uint16_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0x0F];
    return text;
}

// A remote session on a port that has no line sends into the void; the
// sysop hears of it, the screen does not.
void TellNoLine(std::string_view portAdvice) {
    std::string com = Com(session.portIndex);
    std::string text = "the session is on " + com + ", which has no line (TALLYMERE_" + com +
                       " is not set), so the caller sees nothing of this run; ";
    if (!portAdvice.empty()) text += std::string(portAdvice) + "; or ";
    text += "set TALLYMERE_" + com + " to the caller's line, or give the BBS's port with /C:n";
    platform::TellSysop(text);
}

// The chip's modem control register keeps its top three bits clear; an
// empty bus reads all ones. Reading it changes nothing on the chip.
bool UartAnswers(std::uint16_t base) {
    return (platform::PortIn(base + platform::UartRegister::ModemControl) & 0xE0) == 0;
}

// The internal driver writes to the address it was given whether a UART
// sits there or not: the sysop is told where the UARTs are.
void TellNoUart(std::string_view portAdvice) {
    std::string where;
    for (int port = 0; port < platform::kLinePorts; ++port) {
        const platform::UartPlacement& u = platform::CurrentPcSettings().uarts[static_cast<std::size_t>(port)];
        if (!platform::LinePresent(port) || u.base == 0) continue;
        where += (where.empty() ? "" : ", ") + Com(port) + " at " + Hex4(u.base) + " (/I:" + Hex4(u.irq).substr(3) +
                 ":" + Hex4(u.base) + ")";
    }
    if (where.empty()) {
        TellNoLine(portAdvice);
        return;
    }
    platform::TellSysop(
        "no UART answers at address " + Hex4(session.uartBase) + " (IRQ " + std::to_string(session.irqNumber) +
        "), so the caller sees nothing of this run; the UARTs with a line are " + where +
        ": give /I the caller's, or set TALLYMERE_COMn_UART to put that port's UART at " + Hex4(session.uartBase));
}

CommOpenResult OpenUartIfPlaced(std::string_view portAdvice) {
    // COM5-COM8 have no standard address; without /I the driver would write
    // to port 0.
    if (session.uartBase == 0) return CommOpenResult::kNoUartAddress;
    if (!UartAnswers(session.uartBase)) {
        // Without a line the port has no UART either: that is the news.
        bool ownAddress =
            session.portIndex >= 0 && session.portIndex < platform::kLinePorts &&
            platform::CurrentPcSettings().uarts[static_cast<std::size_t>(session.portIndex)].base == session.uartBase;
        if (!platform::LinePresent(session.portIndex) && ownAddress)
            TellNoLine(portAdvice);
        else
            TellNoUart(portAdvice);
    }
    OpenInternalUart();
    return CommOpenResult::kOpen;
}

}  // namespace

void SetDeadLineExit(DeadLineExit exit) { deadLineExit = exit; }

void SendChar(char c) {
    clockUnit.idleTicks.store(1);
    switch (serialLink.commDriver) {
        case CommDriverKind::kInternalUart: SendByUart(static_cast<std::uint8_t>(c)); break;
        case CommDriverKind::kFossil: SendByFossil(static_cast<std::uint8_t>(c)); break;
        case CommDriverKind::kNone: break;
    }
}

bool CarrierDetect() {
    if (session.localMode || !session.carrierWatch) return true;
    bool carrier = true;
    if (serialLink.commDriver == CommDriverKind::kInternalUart) {
        carrier = platform::PortIn(session.uartBase + platform::UartRegister::ModemStatus) &
                  platform::ModemStatus::CarrierDetect;
    } else if (serialLink.commDriver == CommDriverKind::kFossil) {
        carrier = (FossilRequest(platform::FossilFunction::kStatus).al() & platform::kFossilStatusCarrier) != 0;
    }
    if (!carrier) serialLink.carrierLost = true;
    return carrier;
}

CommOpenResult SelectCommDriver(std::string_view portAdvice) {
    if (session.commOptions & CommOption::kInternalUart) return OpenUartIfPlaced(portAdvice);
    if (FossilRequest(platform::FossilFunction::kInitialise).ax == platform::kFossilSignature) {
        // The FOSSIL driver serves the port by its number, whatever its
        // UART's address.
        if (!platform::LinePresent(session.portIndex)) TellNoLine(portAdvice);
        OpenFossil();
        return CommOpenResult::kOpen;
    }
    if (session.commOptions & CommOption::kFossilRequired) return CommOpenResult::kNoFossil;
    return OpenUartIfPlaced(portAdvice);
}
