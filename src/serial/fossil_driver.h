// The FOSSIL driver behind the serial link, reached through int 14h: opened
// by SelectCommDriver when the presence test answers, closed at exit only
// when the command line asks for it (an F word with "@").
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc/fossil_interface.h"
#include "platform/pc/interrupts.h"

// Makes int 14h request `function` for the session's port, with AL = `al`;
// the registers as the driver left them are the answer.
[[nodiscard]] platform::Registers FossilRequest(platform::FossilFunction function, std::uint8_t al = 0);

void OpenFossil();
// Exit handler: deinitialises the driver (request 05h). DTR stays up.
void CloseFossil();

// At most this much of the driver's identification text is kept.
constexpr std::size_t kFossilIdentKept = 78;
