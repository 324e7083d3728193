#include "serial/link.h"

#include <string>

#include "multitask/clock.h"
#include "multitask/environment.h"
#include "platform/lines.h"
#include "platform/process.h"
#include "platform/uart.h"
#include "platform/vectors.h"
#include "serial/fossil.h"
#include "serial/uart.h"
#include "session/session.h"
#include "terminal/console.h"

SerialLinkUnit serialLink;

namespace {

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
        if (!CarrierDetect()) TimeoutExit();
        if (clockUnit.idleTicks.load() >= kSendTimeoutTicks) TimeoutExit();
    }
}

void SendByFossil(std::uint8_t c) {
    for (;;) {
        FossilRequest(FossilFunction::kTransmitNoWait, c);
        if (serialLink.fossilRequest.ax == kFossilAccepted) return;
        if (!CarrierDetect()) TimeoutExit();
        // One tick later than the internal driver.
        if (clockUnit.idleTicks.load() > kSendTimeoutTicks) TimeoutExit();
        GiveTimeIfDosIdle();
    }
}

// A remote session on a port that has no line sends into the void; the
// sysop hears of it, the screen does not.
void WarnIfNoLine() {
    if (platform::LinePresent(session.portIndex)) return;
    std::string com = "COM" + std::to_string(session.portIndex + 1);
    platform::WriteStandardError("tallymere: the session is on " + com + ", which has no line (TALLYMERE_" + com +
                                 " is not set); the caller sees nothing of this run\n");
}

std::uint8_t OpenUartIfPlaced() {
    // COM5-COM8 have no standard address; without /I the driver would write
    // to port 0.
    if (session.uartBase == 0) return kCommErrorNoUartAddress;
    OpenInternalUart();
    return 0;
}

}  // namespace

void SendChar(char c) {
    clockUnit.idleTicks.store(1);
    switch (serialLink.commDriver) {
        case kCommInternalUart: SendByUart(static_cast<std::uint8_t>(c)); break;
        case kCommFossil: SendByFossil(static_cast<std::uint8_t>(c)); break;
        default: break;
    }
}

bool CarrierDetect() {
    if (session.localMode || !session.carrierWatch) return true;
    bool carrier = true;
    if (serialLink.commDriver == kCommInternalUart) {
        carrier = platform::PortIn(session.uartBase + platform::UartRegister::ModemStatus) &
                  platform::ModemStatus::CarrierDetect;
    } else if (serialLink.commDriver == kCommFossil) {
        FossilRequest(FossilFunction::kStatus);
        carrier = (serialLink.fossilRequest.al() & kFossilStatusCarrier) != 0;
    }
    if (!carrier) serialLink.carrierLost = true;
    return carrier;
}

std::uint8_t SelectCommDriver() {
    WarnIfNoLine();
    if (session.commOptions & CommOption::kInternalUart) return OpenUartIfPlaced();
    FossilRequest(FossilFunction::kInitialise);
    if (serialLink.fossilRequest.ax == kFossilPresent) {
        OpenFossil();
        return 0;
    }
    if (session.commOptions & CommOption::kFossilRequired) return kCommErrorNoFossil;
    return OpenUartIfPlaced();
}
