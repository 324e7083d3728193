#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>

#include "platform/pc/interrupts.h"
#include "platform/pc/pc.h"
#include "platform/pc/timer.h"
#include "platform/pc/vectors.h"
#include "platform/process.h"

using namespace platform;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<int> ticksSeen{0};
FarPointer biosClock;

// Counts and chains to the BIOS, which ends the interrupt.
void CountingTick(Registers& r) {
    ticksSeen.fetch_add(1);
    CallFarHandler(biosClock, r);
}

class HostTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartVirtualPc();
        biosClock = GetIntVec(0x08);
        SetIntVec(0x08, CodeAddressOf(CountingTick));
        ticksSeen = 0;
        std::string problem;
        ASSERT_TRUE(StartHostTimer(&problem)) << problem;
    }
    void TearDown() override { StopHostTimer(); }

    static double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
    // The ticks due in a span, with one either way for where the span fell.
    static void ExpectTicksFor(int ticks, double seconds) {
        double expected = seconds * kTicksPerSecond;
        EXPECT_NEAR(ticks, expected, 1.5 + expected * 0.05) << "over " << seconds << " s";
    }
};

TEST_F(HostTimerTest, TicksArriveAtThePcRateWhileTheMainLineComputes) {
    Clock::time_point start = Clock::now();
    int atStart = ticksSeen.load();
    // Pure computation: no call into the platform gives the tick a chance.
    volatile std::uint64_t sink = 0;
    while (Clock::now() - start < std::chrono::milliseconds(1100)) sink = sink + 1;
    ExpectTicksFor(ticksSeen.load() - atStart, Seconds(Clock::now() - start));

    // And while it sleeps: the sleep goes on after each tick.
    start = Clock::now();
    atStart = ticksSeen.load();
    Delay(550);
    Clock::duration slept = Clock::now() - start;
    EXPECT_GE(slept, std::chrono::milliseconds(550));
    ExpectTicksFor(ticksSeen.load() - atStart, Seconds(slept));
}

TEST_F(HostTimerTest, DisabledInterruptsHoldTicksBackAndEnablingCatchesThemUp) {
    Clock::time_point start = Clock::now();
    int atStart = ticksSeen.load();
    DisableInterrupts();
    Delay(440);
    EXPECT_EQ(ticksSeen.load(), atStart) << "no tick ran while interrupts were off";
    EXPECT_GE(PendingIrqs(0), 6u);
    EnableInterrupts();
    ExpectTicksFor(ticksSeen.load() - atStart, Seconds(Clock::now() - start));
}

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

TEST_F(HostTimerTest, IdleAndReleaseRequestsGiveTheHostCpuAway) {
    struct Case {
        std::uint8_t number;
        std::uint16_t ax;
        int calls;
        double minimumSeconds;  // what the calls must at least have slept
    };
    // DOS idle sleeps a millisecond; a released slice lasts until the next tick.
    const Case cases[] = {{0x28, 0x0000, 50, 0.045}, {0x2F, 0x1680, 6, 5 * 0.9 / kTicksPerSecond}};
    StartVirtualPc(PcSettings{5, 0, false, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        double cpuBefore = CpuSeconds();
        Clock::time_point start = Clock::now();
        for (int i = 0; i < c.calls; ++i) {
            Registers r;
            r.ax = c.ax;
            CallInterrupt(c.number, r);
        }
        double wall = Seconds(Clock::now() - start);
        EXPECT_GE(wall, c.minimumSeconds);
        EXPECT_LT(CpuSeconds() - cpuBefore, wall / 2) << "the wait was spent asleep, not spinning";
    }
}

TEST_F(HostTimerTest, StoppingLeavesNoTickBehind) {
    Delay(120);
    StopHostTimer();
    EXPECT_FALSE(HostTimerRunning());
    int after = ticksSeen.load();
    Delay(200);
    EXPECT_EQ(ticksSeen.load(), after);
}

}  // namespace
