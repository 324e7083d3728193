// The real-mode address space of the virtual PC: one megabyte of bytes that
// far pointers point into (the interrupt vector table, the BIOS data area,
// DOS's busy flag, texts that emulated drivers hand out).
//
// Interrupt handlers run from host signals, so every byte is a lock-free
// atomic: a handler and the main line never see a torn byte. A word or a far
// pointer is two or four byte accesses; whoever shares one with a handler
// holds interrupts off around it, as on the PC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// A segment:offset address, of data or of code.
struct FarPointer {
    std::uint16_t segment = 0;
    std::uint16_t offset = 0;

    constexpr std::uint32_t Linear() const { return ((std::uint32_t{segment} << 4) + offset) & 0xFFFFF; }
    constexpr bool IsNull() const { return segment == 0 && offset == 0; }
    friend constexpr bool operator==(FarPointer a, FarPointer b) = default;
};

constexpr std::uint32_t kMemorySize = 0x100000;

std::uint8_t PeekByte(FarPointer at);
void PokeByte(FarPointer at, std::uint8_t value);
// Little-endian, as the processor stores them.
std::uint16_t PeekWord(FarPointer at);
void PokeWord(FarPointer at, std::uint16_t value);
// A far pointer as stored in memory: offset first, then segment.
FarPointer PeekFar(FarPointer at);
void PokeFar(FarPointer at, FarPointer value);
// Bytes up to (not including) the first zero, at most `limit` of them.
std::string PeekText(FarPointer at, std::size_t limit = 255);
// The bytes followed by a zero.
void PokeText(FarPointer at, std::string_view text);

// Zeroes the whole address space and forgets every reservation.
void ClearMemory();
// A zeroed block of conventional memory for an emulated device's data,
// paragraph-aligned, at offset 0 of its segment. The pool is small; running
// out is a fault of the virtual PC's set-up and ends the process.
FarPointer ReserveMemory(std::size_t bytes);

}  // namespace platform
