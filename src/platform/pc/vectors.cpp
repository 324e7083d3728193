/*
 * Keeps two fixed tables that are searched from the start: one ties far code addresses to host
 * functions, the other ties port ranges to device functions. A vector itself is just a far pointer
 * in the virtual PC's memory; HandlerAt turns such a pointer into a function, and finds one only
 * if CodeAddressOf or RegisterHandler entered the address. Handler slots are added and never
 * removed, while port entries are freed and reused through their active flag. Running out of room
 * in either table ends the process.
 */
#include "platform/pc/vectors.h"

#include <array>
#include <atomic>
#include <cstdlib>

#include "platform/host/sysop.h"

namespace platform {
namespace {

// Host handlers and their code addresses. Written on the main line while
// setting up; read from signal handlers, hence atomics.
struct HandlerSlot {
    std::atomic<std::uint32_t> address{0};  // segment << 16 | offset
    std::atomic<InterruptHandler> handler{nullptr};
};
constexpr std::size_t kHandlerSlots = 128;
std::array<HandlerSlot, kHandlerSlots> handlerSlots;
std::atomic<std::size_t> handlerCount{0};

// Handlers named by CodeAddressOf get addresses in a code segment of their own.
constexpr std::uint16_t kHostCodeSegment = 0x2000;
// Steps by 10h for each new handler: 2000:0100, then 2000:0110. The 128 slots run out by
// 2000:08F0, so the offset cannot wrap.
std::uint16_t nextHostOffset = 0x0100;

std::uint32_t Packed(FarPointer p) { return (std::uint32_t{p.segment} << 16) | p.offset; }

std::size_t AddSlot(InterruptHandler handler, FarPointer address) {
    std::size_t n = handlerCount.load();
    if (n == kHandlerSlots) {
        TellSysop("too many interrupt handlers for the virtual PC");
        std::abort();
    }
    handlerSlots[n].handler.store(handler);
    handlerSlots[n].address.store(Packed(address));
    // Raised only after the slot is filled, so a signal handler scanning up to the count never
    // meets an empty one.
    handlerCount.store(n + 1);
    return n;
}

struct PortDevice {
    std::atomic<bool> active{false};
    std::atomic<std::uint16_t> first{0};
    std::atomic<std::uint16_t> count{0};
    std::atomic<PortReader> reader{nullptr};
    std::atomic<PortWriter> writer{nullptr};
};
constexpr std::size_t kPortDevices = 32;
std::array<PortDevice, kPortDevices> portDevices;

PortDevice* DeviceFor(std::uint16_t port) {
    for (auto& d : portDevices) {
        if (!d.active.load()) continue;
        std::uint16_t first = d.first.load();
        // Subtracting avoids an end that could wrap in 16 bits. With first 3F8h and count 8, port
        // 3FFh gives 7 and matches; 400h gives 8 and does not.
        if (port >= first && port - first < d.count.load()) return &d;
    }
    return nullptr;
}

}  // namespace

FarPointer GetIntVec(std::uint8_t number) {
    InterruptsOff off;
    return PeekFar({0, static_cast<std::uint16_t>(number * 4)});
}

void SetIntVec(std::uint8_t number, FarPointer address) {
    InterruptsOff off;
    PokeFar({0, static_cast<std::uint16_t>(number * 4)}, address);
}

// A handler already entered through RegisterHandler gets its fixed address back, not a new one.
FarPointer CodeAddressOf(InterruptHandler handler) {
    std::size_t n = handlerCount.load();
    for (std::size_t i = 0; i < n; ++i) {
        if (handlerSlots[i].handler.load() == handler) {
            std::uint32_t a = handlerSlots[i].address.load();
            return {static_cast<std::uint16_t>(a >> 16), static_cast<std::uint16_t>(a & 0xFFFF)};
        }
    }
    FarPointer address{kHostCodeSegment, nextHostOffset};
    nextHostOffset = static_cast<std::uint16_t>(nextHostOffset + 0x10);
    AddSlot(handler, address);
    return address;
}

void RegisterHandler(InterruptHandler handler, FarPointer address) {
    std::size_t n = handlerCount.load();
    for (std::size_t i = 0; i < n; ++i) {
        if (handlerSlots[i].address.load() == Packed(address)) {
            // The address keeps its slot, so vectors already holding it reach the new function.
            handlerSlots[i].handler.store(handler);
            return;
        }
    }
    AddSlot(handler, address);
}

InterruptHandler HandlerAt(FarPointer address) {
    std::uint32_t wanted = Packed(address);
    std::size_t n = handlerCount.load();
    for (std::size_t i = 0; i < n; ++i)
        if (handlerSlots[i].address.load() == wanted) return handlerSlots[i].handler.load();
    return nullptr;
}

std::uint8_t PortIn(std::uint16_t port) {
    PortDevice* d = DeviceFor(port);
    // A device attached without a reader answers FFh too.
    PortReader r = d ? d->reader.load() : nullptr;
    return r ? r(port) : 0xFF;
}

void PortOut(std::uint16_t port, std::uint8_t value) {
    PortDevice* d = DeviceFor(port);
    PortWriter w = d ? d->writer.load() : nullptr;
    if (w) w(port, value);
}

void AttachPorts(std::uint16_t first, std::uint16_t count, PortReader reader, PortWriter writer) {
    // Clearing overlaps first leaves at most one active device for a port.
    DetachPorts(first, count);
    for (auto& d : portDevices) {
        if (d.active.load()) continue;
        d.first.store(first);
        d.count.store(count);
        d.reader.store(reader);
        d.writer.store(writer);
        // Set last: until then DeviceFor skips the entry and its half-written fields.
        d.active.store(true);
        return;
    }
    TellSysop("too many port devices for the virtual PC");
    std::abort();
}

void DetachPorts(std::uint16_t first, std::uint16_t count) {
    for (auto& d : portDevices) {
        if (!d.active.load()) continue;
        // 32 bits, so a range ending at FFFFh has the end 10000h instead of 0.
        std::uint32_t a = d.first.load(), b = a + d.count.load();
        std::uint32_t c = first, e = c + count;
        // Any overlap drops the whole device: detaching 3FCh alone also frees the rest of
        // 3F8h-3FFh.
        if (a < e && c < b) d.active.store(false);
    }
}

}  // namespace platform
