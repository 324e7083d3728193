#include "platform/pc/fossil_bios.h"

#include <algorithm>
#include <array>

#include "platform/host/lines.h"
#include "platform/pc/memory.h"
#include "platform/pc/services.h"
#include "platform/pc/uart_chip.h"
#include "platform/pc/vectors.h"

namespace platform {
namespace {

constexpr FarPointer kFossilEntry{0x0120, 0x0040};
// The highest request of the interface this driver's revision knows.
constexpr std::uint8_t kHighestFunction = FossilCode(FossilFunction::kDriverInfo);
// How long transmit without waiting waits for room in a full queue, so a
// retrying program sleeps instead of spinning the host CPU.
constexpr int kTransmitWaitMs = 20;
// The identification text lives in a block of the virtual PC's memory.
constexpr std::size_t kIdentCapacity = 256;

FarPointer identText;
std::array<bool, kLinePorts> active{};

// The driver information block, 19 bytes.
void DriverInfo(Registers& r, int port) {
    std::array<std::uint8_t, 19> info{};
    info[0] = static_cast<std::uint8_t>(info.size());
    info[2] = kFossilRevision;
    info[3] = 0;
    info[4] = static_cast<std::uint8_t>(identText.offset & 0xFF);
    info[5] = static_cast<std::uint8_t>(identText.offset >> 8);
    info[6] = static_cast<std::uint8_t>(identText.segment & 0xFF);
    info[7] = static_cast<std::uint8_t>(identText.segment >> 8);
    // The input side is the line's receive queue, the output side its
    // transmit queue; both are 4096 bytes.
    static_assert(kTransmitQueue == 4096);
    std::uint16_t bufferSize = 4096;
    std::uint16_t free = static_cast<std::uint16_t>(bufferSize - LineReceived(port));
    std::uint16_t outFree = static_cast<std::uint16_t>(LineTransmitRoom(port));
    info[8] = static_cast<std::uint8_t>(bufferSize & 0xFF);
    info[9] = static_cast<std::uint8_t>(bufferSize >> 8);
    info[10] = static_cast<std::uint8_t>(free & 0xFF);
    info[11] = static_cast<std::uint8_t>(free >> 8);
    info[12] = static_cast<std::uint8_t>(kTransmitQueue & 0xFF);
    info[13] = static_cast<std::uint8_t>(kTransmitQueue >> 8);
    info[14] = static_cast<std::uint8_t>(outFree & 0xFF);
    info[15] = static_cast<std::uint8_t>(outFree >> 8);
    info[16] = 80;
    info[17] = 25;
    std::size_t n = std::min<std::size_t>(r.cx, info.size());
    for (std::size_t i = 0; i < n; ++i) PokeByte({r.es, static_cast<std::uint16_t>(r.di + i)}, info[i]);
    r.ax = static_cast<std::uint16_t>(n);
}

}  // namespace

void InstallFossil() {
    identText = ReserveMemory(kIdentCapacity);
    PokeText(identText, kFossilIdent);
    active.fill(false);
    RegisterHandler(FossilServices, kFossilEntry);
    SetIntVec(Vector::kSerial, kFossilEntry);
}

void SetFossilIdent(std::string_view ident) {
    if (ident.size() >= kIdentCapacity) ident = ident.substr(0, kIdentCapacity - 1);
    PokeText(identText, ident);
}

bool FossilActive(int port) { return port >= 0 && port < kLinePorts && active[static_cast<std::size_t>(port)]; }

void FossilServices(Registers& r) {
    // The driver works with interrupts enabled, so the clock keeps ticking
    // while it waits on a line.
    EnableInterrupts();
    int port = r.dx;
    if (port >= kLinePorts || !LinePresent(port)) return;
    // AH as the UART's line status, AL as its modem status.
    switch (static_cast<FossilFunction>(r.ah())) {
        case FossilFunction::kStatus: {
            // Room in the output buffer, and the output buffer empty.
            bool room = LineTransmitRoom(port) > 0;
            bool empty = room && LineTransmitQueued(port) == 0;
            std::uint8_t line = static_cast<std::uint8_t>((LineReceived(port) ? LineStatus::DataReady : 0) |
                                                          (room ? LineStatus::TransmitHoldingEmpty : 0) |
                                                          (empty ? LineStatus::TransmitterEmpty : 0));
            std::uint8_t modem =
                static_cast<std::uint8_t>(kFossilStatusAlwaysSet | (LineCarrier(port) ? kFossilStatusCarrier : 0) |
                                          (LineClearToSend(port) ? ModemStatus::ClearToSend : 0));
            r.SetAh(line);
            r.SetAl(modem);
            break;
        }
        case FossilFunction::kInitialise:
            active[static_cast<std::size_t>(port)] = true;
            r.ax = kFossilSignature;
            r.bx = static_cast<std::uint16_t>((kFossilRevision << 8) | kHighestFunction);
            break;
        case FossilFunction::kDeinitialise: active[static_cast<std::size_t>(port)] = false; break;
        case FossilFunction::kPurgeInput: LinePurge(port); break;
        case FossilFunction::kTransmitNoWait: {
            std::uint8_t byte = r.al();
            bool taken = LineQueueByte(port, byte);
            if (!taken && LineAwaitRoom(port, byte, kTransmitWaitMs)) taken = LineQueueByte(port, byte);
            r.ax = taken ? kFossilAccepted : std::uint16_t{0};
            break;
        }
        case FossilFunction::kDriverInfo: DriverInfo(r, port); break;
        default: break;
    }
}

}  // namespace platform
