// The interrupt vector table and the I/O ports of the virtual PC.
//
// The 256 vectors live where the PC keeps them, as far pointers at 0000:0000
// of the address space. A far code address names a host handler function:
// each handler has one address, given out by CodeAddressOf (or fixed, for the
// emulated BIOS and DOS, with RegisterHandler), so a vector can be saved,
// compared and put back like a real one.
//
// PortIn/PortOut reach emulated devices by port number; a device attaches a
// range of ports with its own read and write functions. The two 8259
// controllers (20h/21h, A0h/A1h) are always attached. Ports with no device
// read FFh and ignore writes, as on an empty bus.
#pragma once

#include <cstdint>

#include "platform/pc/interrupts.h"
#include "platform/pc/memory.h"

namespace platform {

FarPointer GetIntVec(std::uint8_t number);
// Sets a vector with interrupts held off, so no interrupt sees half of it.
void SetIntVec(std::uint8_t number, FarPointer address);

// The far code address of a host handler; one is given out the first time a
// handler is named and stays its address for the life of the process.
FarPointer CodeAddressOf(InterruptHandler handler);
// Gives a handler a chosen address (the emulated BIOS and DOS entry points).
void RegisterHandler(InterruptHandler handler, FarPointer address);
// The handler at a far code address; nullptr when none is there.
InterruptHandler HandlerAt(FarPointer address);

using PortReader = std::uint8_t (*)(std::uint16_t port);
using PortWriter = void (*)(std::uint16_t port, std::uint8_t value);

std::uint8_t PortIn(std::uint16_t port);
void PortOut(std::uint16_t port, std::uint8_t value);
// Wires ports first .. first+count-1 to a device, replacing whatever was
// there. Called on the main line while setting the device up.
void AttachPorts(std::uint16_t first, std::uint16_t count, PortReader reader, PortWriter writer);
// Takes a device off its ports again.
void DetachPorts(std::uint16_t first, std::uint16_t count);

}  // namespace platform
