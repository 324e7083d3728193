// The FOSSIL driver of the virtual PC, on int 14h: the published interface's
// requests a door uses, served on the caller's lines (lines.h). It answers
// for the ports that have a line; for any other port it leaves the registers
// as they came, so the presence test (04h) fails there.
//
// Served: 03h status (AH line status with data ready and transmit holding
// empty, AL modem status with DCD, CTS and the always-set bit 3), 04h
// initialise (AX = 1954h, BL the highest function, BH the revision), 05h
// deinitialise (DTR is left as it is, the line stays up), 0Ah purge the input
// buffer, 0Bh transmit without waiting (AX = 1 when the byte was taken into
// the output buffer; a full buffer is waited on for a few milliseconds
// first, so a retrying program does not spin the host CPU), 1Bh driver
// information into the caller's buffer, with a far pointer to the
// identification text in the virtual PC's memory and the buffers' true sizes
// and free room. Not served: reads, speeds and the rest of the interface;
// they come back unchanged.
//
// The output buffer is the line's transmit queue (lines.h), 4096 bytes,
// which the host takes in large writes. In the status, transmit holding
// empty means room in it and transmitter empty means it is empty.
//
// TALLYMERE_FOSSIL=yes (the default) installs it; no leaves int 14h an
// interrupt return, as on a PC without one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pc/fossil_interface.h"
#include "platform/pc/interrupts.h"

namespace platform {

constexpr std::uint8_t kFossilRevision = 5;
constexpr std::string_view kFossilIdent = "Tallymere virtual FOSSIL, revision 5";

// Puts the driver on int 14h with its identification text.
void InstallFossil();
// Replaces the identification text (tests of a driver's long text).
void SetFossilIdent(std::string_view ident);
// Whether the driver has been initialised (04h) and not deinitialised (05h)
// on a port.
bool FossilActive(int port);

void FossilServices(Registers& regs);

}  // namespace platform
