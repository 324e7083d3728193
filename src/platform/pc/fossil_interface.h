// The FOSSIL interface's vocabulary, shared by the driver the virtual PC
// serves on int 14h and the door's link that calls it: the request codes in
// AH and the answers the link tests.
#pragma once

#include <cstdint>

namespace platform {

// The requests a door makes, in AH of int 14h.
enum class FossilFunction : std::uint8_t {
    kStatus = 0x03,
    // Initialise; doubles as the presence test.
    kInitialise = 0x04,
    kDeinitialise = 0x05,
    kPurgeInput = 0x0A,
    kTransmitNoWait = 0x0B,
    kDriverInfo = 0x1B,
};

constexpr std::uint8_t FossilCode(FossilFunction function) { return static_cast<std::uint8_t>(function); }

// AX after initialise (04h) when a FOSSIL driver is there.
constexpr std::uint16_t kFossilSignature = 0x1954;
// AX after transmit without waiting (0Bh) when the driver took the byte.
constexpr std::uint16_t kFossilAccepted = 0x0001;
// AL of the status request (03h) is the UART's modem status, with bit 3
// always set; the link watches the carrier bit (DCD).
constexpr std::uint8_t kFossilStatusCarrier = 0x80;
constexpr std::uint8_t kFossilStatusAlwaysSet = 0x08;

}  // namespace platform
