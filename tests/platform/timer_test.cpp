#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/interrupts.h"
#include "platform/pc.h"
#include "platform/process.h"
#include "platform/timer.h"
#include "platform/vectors.h"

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

TEST_F(HostTimerTest, StoppingLeavesNoTickBehind) {
    Delay(120);
    StopHostTimer();
    EXPECT_FALSE(HostTimerRunning());
    int after = ticksSeen.load();
    Delay(200);
    EXPECT_EQ(ticksSeen.load(), after);
}

}  // namespace
