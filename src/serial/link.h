// The serial link: the program's only channel to the caller. SendChar and
// CarrierDetect for the terminal layer, SelectCommDriver for the door
// start-up; behind them a FOSSIL driver (fossil.h) or the program's own
// UART driver (uart.h), chosen once. The link never sets the port's speed
// or format and never drops DTR: the line is the BBS's.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "platform/pc/interrupts.h"
#include "platform/process.h"

// The driver behind the link, numbered as the door kit numbers them (1 is
// never used).
enum class CommDriverKind : std::uint8_t {
    kNone = 0,
    kInternalUart = 2,
    kFossil = 3,
};

struct SerialLinkUnit {
    // Set once by SelectCommDriver.
    CommDriverKind commDriver = CommDriverKind::kNone;
    LineText commStatusText = " No Comm";
    // The caller's carrier was found missing; never cleared. The door kit's
    // exit handler acts on it.
    bool carrierLost = false;
    // The exit handler current when CloseFossil was linked.
    platform::ExitProcedure savedExitProcFossil = nullptr;
};
extern SerialLinkUnit serialLink;

// About a minute: how long SendChar waits for the port to take a character.
constexpr std::int32_t kSendTimeoutTicks = 1092;

// Hands one character to the caller's line; ends the program through
// TimeoutExit when the carrier is gone or the port takes nothing for a
// minute. Returns only once the driver has the character.
void SendChar(char c);
// The link sits below the terminal, whose TimeoutExit it takes on a dead
// line: the terminal hands it down when the program loads. The exit must
// not return.
using DeadLineExit = void (*)();
void SetDeadLineExit(DeadLineExit exit);
// Whether the caller's carrier is present; true in a local session and with
// the carrier watch off (/K).
bool CarrierDetect();

// What SelectCommDriver made of the session's driver; the door kit reports
// the failures.
enum class CommOpenResult : std::uint8_t {
    kOpen,
    // The FOSSIL driver required is not there.
    kNoFossil,
    // The internal driver has no UART address for the port.
    kNoUartAddress,
};

// Opens the serial driver the session asks for. A port without a line,
// or an address where no UART answers, is told on standard error, with
// `portAdvice` (where the door kit found the port) when there is some.
CommOpenResult SelectCommDriver(std::string_view portAdvice = {});
