/*
 * Keeps the virtual PC's megabyte in one static array of atomic bytes and builds words, far
 * pointers and texts from single-byte accesses. Far pointers become array indexes in one place,
 * wrapped at the top of the megabyte. Device data comes from a small pool handed out upwards;
 * clearing the memory rewinds it, so a clear must come before any reservation that is to last.
 */
#include "platform/pc/memory.h"

#include <array>
#include <atomic>
#include <cstdlib>

#include "platform/host/sysop.h"

namespace platform {
namespace {

static_assert(std::atomic<std::uint8_t>::is_always_lock_free, "memory bytes are read from signal handlers");

std::array<std::atomic<std::uint8_t>, kMemorySize> memory{};
// Whether any byte may be non-zero. The address space starts zeroed, so the
// first clear at start-up costs nothing: touching every byte of the megabyte
// took most of the program's start.
std::atomic<bool> written{false};

// Reservations for emulated devices: above the vector table, BIOS and DOS
// data, below where a program would be loaded.
constexpr std::uint16_t kPoolFirstSegment = 0x0500;
constexpr std::uint16_t kPoolEndSegment = 0x1000;
std::uint16_t nextPoolSegment = kPoolFirstSegment;

std::atomic<std::uint8_t>& At(FarPointer at) { return memory[at.Linear()]; }

// The offset wraps inside its segment: one past 0120:FFFF is 0120:0000, not the next linear byte.
FarPointer Plus(FarPointer at, std::uint16_t n) { return {at.segment, static_cast<std::uint16_t>(at.offset + n)}; }

}  // namespace

std::uint8_t PeekByte(FarPointer at) { return At(at).load(std::memory_order_relaxed); }
void PokeByte(FarPointer at, std::uint8_t value) {
    written.store(true, std::memory_order_relaxed);
    At(at).store(value, std::memory_order_relaxed);
}

std::uint16_t PeekWord(FarPointer at) {
    return static_cast<std::uint16_t>(PeekByte(at) | (PeekByte(Plus(at, 1)) << 8));
}
void PokeWord(FarPointer at, std::uint16_t value) {
    PokeByte(at, static_cast<std::uint8_t>(value & 0xFF));
    PokeByte(Plus(at, 1), static_cast<std::uint8_t>(value >> 8));
}

FarPointer PeekFar(FarPointer at) { return {PeekWord(Plus(at, 2)), PeekWord(at)}; }
void PokeFar(FarPointer at, FarPointer value) {
    PokeWord(at, value.offset);
    PokeWord(Plus(at, 2), value.segment);
}

std::string PeekText(FarPointer at, std::size_t limit) {
    std::string text;
    for (std::size_t i = 0; i < limit; ++i) {
        std::uint8_t c = PeekByte(Plus(at, static_cast<std::uint16_t>(i)));
        if (c == 0) break;
        text += static_cast<char>(c);
    }
    return text;
}

void PokeText(FarPointer at, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        PokeByte(Plus(at, static_cast<std::uint16_t>(i)), static_cast<std::uint8_t>(text[i]));
    // The closing zero lies one byte beyond the text, so 36 characters need 37 bytes of room.
    PokeByte(Plus(at, static_cast<std::uint16_t>(text.size())), 0);
}

void ClearMemory() {
    // Each poke sets the mark, so without one since the last clear the bytes are still zero and
    // the loop is skipped.
    if (written.exchange(false, std::memory_order_relaxed))
        for (auto& b : memory) b.store(0, std::memory_order_relaxed);
    nextPoolSegment = kPoolFirstSegment;
}

FarPointer ReserveMemory(std::size_t bytes) {
    // Rounds up to 16-byte paragraphs: 17 bytes take two. A request for zero bytes still takes
    // one, so the next block gets another segment.
    std::size_t paragraphs = (bytes + 15) / 16;
    if (paragraphs == 0) paragraphs = 1;
    if (paragraphs > static_cast<std::size_t>(kPoolEndSegment - nextPoolSegment)) {
        TellSysop("the virtual PC's device memory is exhausted");
        std::abort();
    }
    FarPointer block{nextPoolSegment, 0};
    nextPoolSegment = static_cast<std::uint16_t>(nextPoolSegment + paragraphs);
    // A poke may have reached this part of the pool before it was reserved. Storing zeros needs no
    // mark in `written`.
    for (std::size_t i = 0; i < paragraphs * 16; ++i) memory[block.Linear() + i].store(0, std::memory_order_relaxed);
    return block;
}

}  // namespace platform
