#include "platform/pc/interrupts.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "platform/pc/vectors.h"

namespace platform {
namespace {

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free &&
                  std::atomic<std::uint16_t>::is_always_lock_free,
              "interrupt state is shared with signal handlers");

// The processor's interrupt flag.
std::atomic<bool> interruptFlag{true};

// The two 8259s, seen as one set of sixteen lines: requests waiting (counted,
// so none is lost), lines in service (bit per IRQ; a slave line in service
// also holds the master's cascade line 2), and the two mask registers.
std::array<std::atomic<std::uint32_t>, 16> pending{};
// All requests waiting, never below the sum of `pending` (raised before a
// line's count, lowered after it), so a zero here means nothing waits and
// the interrupt flag's every change need not look at the lines.
std::atomic<std::uint32_t> pendingTotal{0};
std::atomic<std::uint16_t> inService{0};
std::atomic<std::uint8_t> masterMask{Pic::kBiosMasterMask};
std::atomic<std::uint8_t> slaveMask{Pic::kBiosSlaveMask};
// OCW3's choice for a read of the command port: false IRR, true ISR.
std::atomic<bool> masterReadsIsr{false};
std::atomic<bool> slaveReadsIsr{false};
// Initialisation words still expected on the data port after an ICW1.
std::atomic<int> masterInitWords{0};
std::atomic<int> slaveInitWords{0};

constexpr int kNoLine = 99;

// Fully nested priority: 0, 1, then the slave's 8-15 in place of the
// cascade line 2, then 3-7.
constexpr std::array<int, 15> kPriorityOrder = {0, 1, 8, 9, 10, 11, 12, 13, 14, 15, 3, 4, 5, 6, 7};

int Rank(int irq) {
    if (irq < 2) return irq;
    if (irq == 2) return 2;
    if (irq >= 8) return 2 + (irq - 8);
    return irq + 7;
}

bool Masked(int irq) {
    if (irq < 8) return (masterMask.load() >> irq) & 1;
    return ((slaveMask.load() >> (irq - 8)) & 1) || ((masterMask.load() >> Pic::kCascadeIrq) & 1);
}

int HighestRankInService() {
    std::uint16_t isr = inService.load();
    int best = kNoLine;
    for (int irq = 0; irq < 16; ++irq)
        if ((isr >> irq) & 1) best = std::min(best, Rank(irq));
    return best;
}

int NextDeliverable() {
    int blocking = HighestRankInService();
    for (int irq : kPriorityOrder) {
        if (pending[static_cast<std::size_t>(irq)].load() == 0 || Masked(irq)) continue;
        if (Rank(irq) < blocking) return irq;
    }
    return -1;
}

InterruptHandler VectorHandler(std::uint8_t number) {
    return HandlerAt(PeekFar({0, static_cast<std::uint16_t>(number * 4)}));
}

// Runs every request that may run now. Safe from a signal handler: claiming
// the interrupt flag is one atomic step, so the main line and a signal
// arriving on top of it never deliver the same request twice, and a request
// that finds the flag claimed is picked up by the loop that claimed it.
void DeliverPending() {
    while (pendingTotal.load() != 0 && NextDeliverable() >= 0) {
        bool expected = true;
        if (!interruptFlag.compare_exchange_strong(expected, false)) return;
        int irq = NextDeliverable();
        if (irq >= 0) {
            pending[static_cast<std::size_t>(irq)].fetch_sub(1);
            pendingTotal.fetch_sub(1);
            std::uint16_t bits = static_cast<std::uint16_t>(1u << irq);
            if (irq >= 8) bits = static_cast<std::uint16_t>(bits | (1u << Pic::kCascadeIrq));
            inService.fetch_or(bits);
            std::uint8_t vector = IrqVector(irq);
            InterruptHandler handler = VectorHandler(vector);
            if (handler) {
                Registers regs;
                handler(regs);
            } else {
                // Nothing there to send the end of interrupt; do not let the
                // line block everything below it for good.
                inService.fetch_and(static_cast<std::uint16_t>(~bits));
            }
        }
        // The handler's interrupt return.
        interruptFlag.store(true);
    }
}

// A non-specific end of interrupt ends the highest-priority line in service
// on that controller.
void EndOfInterrupt(bool slave) {
    std::uint16_t isr = inService.load();
    int best = -1;
    for (int irq : kPriorityOrder) {
        if (slave != (irq >= 8)) continue;
        if ((isr >> irq) & 1) {
            best = irq;
            break;
        }
    }
    if (!slave && best < 0 && ((isr >> Pic::kCascadeIrq) & 1)) best = Pic::kCascadeIrq;
    if (best >= 0) inService.fetch_and(static_cast<std::uint16_t>(~(1u << best)));
}

std::uint8_t PicRead(std::uint16_t port) {
    bool slave = port >= Pic::kSlaveCommand;
    int base = slave ? 8 : 0;
    if ((port & 1) == 1) return slave ? slaveMask.load() : masterMask.load();
    std::uint8_t value = 0;
    bool isr = slave ? slaveReadsIsr.load() : masterReadsIsr.load();
    for (int i = 0; i < 8; ++i) {
        int irq = base + i;
        bool set = isr ? ((inService.load() >> irq) & 1) : pending[static_cast<std::size_t>(irq)].load() > 0;
        if (set) value = static_cast<std::uint8_t>(value | (1u << i));
    }
    return value;
}

void PicWrite(std::uint16_t port, std::uint8_t value) {
    bool slave = port >= Pic::kSlaveCommand;
    std::atomic<int>& initWords = slave ? slaveInitWords : masterInitWords;
    if ((port & 1) == 1) {
        if (initWords.load() > 0) {
            initWords.fetch_sub(1);  // ICW2-ICW4: the vector base and wiring stay the PC's
        } else {
            (slave ? slaveMask : masterMask).store(value);
            DeliverPending();
        }
        return;
    }
    if (value & Pic::kIcw1) {  // a re-initialisation
        initWords.store((value & Pic::kIcw1NeedsIcw4) ? 3 : 2);
        (slave ? slaveMask : masterMask).store(0);
        return;
    }
    if ((value & Pic::kOcw3SelectMask) == Pic::kOcw3) {
        if (value & Pic::kOcw3ReadRegister) (slave ? slaveReadsIsr : masterReadsIsr).store(value & Pic::kOcw3ReadIsr);
        return;
    }
    // OCW2
    if ((value & Pic::kOcw2CommandMask) == Pic::kNonSpecificEoi) {
        EndOfInterrupt(slave);
    } else if ((value & Pic::kOcw2CommandMask) == Pic::kSpecificEoi) {
        int irq = (slave ? 8 : 0) + (value & Pic::kOcw2LevelMask);
        inService.fetch_and(static_cast<std::uint16_t>(~(1u << irq)));
    }
    DeliverPending();
}

}  // namespace

void CallFarHandler(FarPointer address, Registers& regs) {
    bool wasEnabled = interruptFlag.exchange(false);
    if (InterruptHandler handler = HandlerAt(address)) handler(regs);
    // The handler's interrupt return puts the caller's flag back.
    if (wasEnabled)
        EnableInterrupts();
    else
        interruptFlag.store(false);
}

void CallInterrupt(std::uint8_t number, Registers& regs) {
    FarPointer address;
    {
        // Read the vector whole, with no interrupt changing it half-way.
        bool wasEnabled = interruptFlag.exchange(false);
        address = PeekFar({0, static_cast<std::uint16_t>(number * 4)});
        if (wasEnabled) interruptFlag.store(true);
    }
    CallFarHandler(address, regs);
}

void DisableInterrupts() { interruptFlag.store(false); }

void EnableInterrupts() {
    interruptFlag.store(true);
    DeliverPending();
}

bool InterruptsEnabled() { return interruptFlag.load(); }

void RaiseIrq(int irq, std::uint32_t count) {
    if (irq < 0 || irq > 15 || count == 0) return;
    pendingTotal.fetch_add(count);
    pending[static_cast<std::size_t>(irq)].fetch_add(count);
    DeliverPending();
}

std::uint32_t PendingIrqs(int irq) {
    if (irq < 0 || irq > 15) return 0;
    return pending[static_cast<std::size_t>(irq)].load();
}

void ResetInterruptControllers() {
    interruptFlag.store(false);
    pendingTotal.store(0);
    for (auto& p : pending) p.store(0);
    inService.store(0);
    masterMask.store(Pic::kBiosMasterMask);
    slaveMask.store(Pic::kBiosSlaveMask);
    masterReadsIsr.store(false);
    slaveReadsIsr.store(false);
    masterInitWords.store(0);
    slaveInitWords.store(0);
    AttachPorts(Pic::kMasterCommand, 2, PicRead, PicWrite);
    AttachPorts(Pic::kSlaveCommand, 2, PicRead, PicWrite);
    interruptFlag.store(true);
}

}  // namespace platform
