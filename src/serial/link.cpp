#include "serial/link.h"

#include "multitask/clock.h"

SerialLinkUnit serialLink;

// FIXME: no serial driver is opened yet, so what a remote session sends to
// the caller goes nowhere; the local screen still shows it (localEcho).
void SendChar(char) {
    clockUnit.idleTicks.store(1);
}

// FIXME: neither the FOSSIL driver nor the internal UART driver exists yet;
// nothing is opened and nothing can fail.
std::uint8_t SelectCommDriver() { return 0; }
