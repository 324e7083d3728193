// Operations on the link to the caller.
#pragma once

#include <cstdint>

struct SerialLinkUnit {
    // The caller's carrier was found missing or the line was hung up; the
    // door kit's exit handler acts on it.
    bool carrierLost = false;
};
extern SerialLinkUnit serialLink;

// Hands one character to the caller's line.
void SendChar(char c);

// Opens the serial driver the session asks for; 0 when it is open, else the
// error code to report.
std::uint8_t SelectCommDriver();
