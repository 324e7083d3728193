// The FOSSIL driver behind the serial link, reached through int 14h: opened
// by SelectCommDriver when the presence test answers, closed at exit only
// when the command line asks for it (an F word with "@").
#pragma once

#include <cstddef>
#include <cstdint>

// The FOSSIL requests the link makes, in AH of int 14h.
namespace FossilFunction {
constexpr std::uint8_t kStatus = 0x03;
// Initialise; doubles as the presence test.
constexpr std::uint8_t kInitialise = 0x04;
constexpr std::uint8_t kDeinitialise = 0x05;
constexpr std::uint8_t kPurgeInput = 0x0A;
constexpr std::uint8_t kTransmitNoWait = 0x0B;
constexpr std::uint8_t kDriverInfo = 0x1B;
}  // namespace FossilFunction

// The presence test's answer (request 04h) from a FOSSIL driver.
constexpr std::uint16_t kFossilPresent = 0x1954;
// Request 0Bh's answer when the driver took the character.
constexpr std::uint16_t kFossilAccepted = 0x0001;
// The carrier bit (DCD) in AL of the status request.
constexpr std::uint8_t kFossilStatusCarrier = 0x80;

// Makes int 14h request `function` for the session's port through the
// link's register record, with AL = `al`; the record holds the answer.
void FossilRequest(std::uint8_t function, std::uint8_t al = 0);

void OpenFossil();
// Exit handler: deinitialises the driver (request 05h). DTR stays up.
void CloseFossil();

// At most this much of the driver's identification text is kept.
constexpr std::size_t kFossilIdentKept = 78;
