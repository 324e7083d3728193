/*
 * Drives the clock unit's vector 8 handler on a virtual PC by raising IRQ 0 by hand, and in the
 * last test lets the host timer do it. Each test clears the exit chain, starts the clock service,
 * lets ticks arrive and then compares the unit's counters with what the BIOS clock or a recording
 * handler saw. The order of setup matters, because the service takes over vector 8 and records the
 * program's directory, start time and DOS busy flag as it starts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <unistd.h>

#include "multitask/clock.h"
#include "multitask/environment.h"
#include "platform/dos/files.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/pc.h"
#include "platform/pc/timer.h"
#include "platform/pc/vectors.h"
#include "platform/process.h"
#include "session/session.h"
#include "support/bbs_tree.h"
#include "support/drive_fixture.h"
#include "support/program_state.h"

using namespace platform;

namespace {

// What the previous vector 8 handler saw when the tick chained to it.
struct Seen {
    std::int32_t tickCount, idleTicks, timeLeftTicks;
};
std::vector<Seen> seenByPrevious;
// Must hold the vector found before PreviousHandler is installed, since that handler passes its
// ticks on through it.
FarPointer biosClock;
// Takes its snapshot before chaining, so the values are those the clock unit left when it called
// this handler.
void PreviousHandler(Registers& r) {
    seenByPrevious.push_back({clockUnit.tickCount.load(), clockUnit.idleTicks.load(), session.timeLeftTicks.load()});
    CallFarHandler(biosClock, r);
}

// The BIOS keeps its tick count as two 16-bit words; the one at 40:6E is the high half, shifted up
// to join the low half.
std::uint32_t BiosTicks() { return PeekWord(kBiosTickCount) | (std::uint32_t{PeekWord({0x40, 0x6E})} << 16); }

class ClockService : public ::testing::Test {
protected:
    // The exit chain is emptied before the start, so that no procedure from an earlier test is
    // linked behind the clock's own.
    void SetUp() override {
        StartVirtualPc();
        testing_support::FreshProgramState();
        ExitProc() = nullptr;
        StartClockService();
    }
    // Drops the exit chain without running it, so a later exit cannot call a procedure left by
    // this test.
    void TearDown() override { ExitProc() = nullptr; }
};

TEST_F(ClockService, CountsEveryTickAndKeepsTheBiosClockGoing) {
    std::uint32_t bios = BiosTicks();
    for (int i = 0; i < 1092; ++i) RaiseIrq(0);
    EXPECT_EQ(clockUnit.tickCount.load(), 1092);
    EXPECT_EQ(BiosTicks(), bios + 1092) << "every tick reached the BIOS handler";

    // The count is set apart from tickCount on purpose: going from 1 to 2 shows that a tick adds
    // to the stored value and does not derive it from the total.
    clockUnit.idleTicks = 1;  // as the send operation sets it
    RaiseIrq(0);
    EXPECT_EQ(clockUnit.idleTicks.load(), 2);

    session.timeLeftTicks = 0;
    RaiseIrq(0);
    EXPECT_EQ(session.timeLeftTicks.load(), -1);
    RaiseIrq(0);
    EXPECT_EQ(session.timeLeftTicks.load(), -2) << "nothing stops the count at zero";
}

TEST_F(ClockService, TicksHeldBackWhileInterruptsAreOffAreCaughtUp) {
    // The seven ticks are held, not merged into one, and all of them are delivered before
    // EnableInterrupts returns.
    DisableInterrupts();
    RaiseIrq(0, 7);
    EXPECT_EQ(clockUnit.tickCount.load(), 0);
    EnableInterrupts();
    EXPECT_EQ(clockUnit.tickCount.load(), 7);
    EXPECT_EQ(clockUnit.idleTicks.load(), 7);
}

// Does without the fixture, because the recording handler has to be in vector 8 before the clock
// service starts and saves what it finds there.
TEST(ClockServiceChain, UpdatesTheCountersThenChainsAndGivesVectorEightBack) {
    StartVirtualPc();
    testing_support::FreshProgramState();
    session.timeLeftTicks = 5;
    // Read before SetIntVec replaces it; read afterwards, it would be PreviousHandler itself,
    // which would then call itself without end.
    biosClock = GetIntVec(0x08);
    FarPointer previous = CodeAddressOf(PreviousHandler);
    SetIntVec(0x08, previous);
    seenByPrevious.clear();

    ExitProc() = nullptr;
    StartClockService();
    EXPECT_EQ(clockUnit.savedTimerVector, previous);
    EXPECT_EQ(GetIntVec(0x08), CodeAddressOf(TimerTick));
    RaiseIrq(0, 2);
    ASSERT_EQ(seenByPrevious.size(), 2u);
    EXPECT_EQ(seenByPrevious[0].tickCount, 1) << "all three counters are updated before the chained call";
    EXPECT_EQ(seenByPrevious[0].idleTicks, 1);
    EXPECT_EQ(seenByPrevious[0].timeLeftTicks, 4);
    EXPECT_EQ(seenByPrevious[1].tickCount, 2);

    // The exit chain: RestoreTimerVector first reinstates what it found.
    ASSERT_EQ(ExitProc(), RestoreTimerVector);
    // The first pair of parentheses fetches the exit procedure, the second runs it. Running it
    // also puts back the earlier chain, which is null here.
    ExitProc()();
    EXPECT_EQ(ExitProc(), nullptr);
    EXPECT_EQ(GetIntVec(0x08), previous);
    // This third tick goes straight to PreviousHandler: its list grows from 2 to 3 while tickCount
    // stays at 2.
    RaiseIrq(0);
    EXPECT_EQ(clockUnit.tickCount.load(), 2) << "the clock unit counts no more";
    EXPECT_EQ(seenByPrevious.size(), 3u);
}

TEST_F(ClockService, RecordsTheStartDateTimeAndDosBusyFlag) {
    Registers date, time;
    // DOS functions 2Ah and 2Ch return year in CX, month and day in DH and DL, then hour, minute
    // and second in CH, CL and DH.
    date.ax = 0x2A00;
    time.ax = 0x2C00;
    CallInterrupt(0x21, date);
    CallInterrupt(0x21, time);
    EXPECT_EQ(clockUnit.startYear, date.cx);
    EXPECT_EQ(clockUnit.startMonth, date.dh());
    EXPECT_EQ(clockUnit.startDay, date.dl());
    EXPECT_EQ(clockUnit.startHour * 3600 + clockUnit.startMinute * 60 + clockUnit.startSecond,
              time.ch() * 3600 + time.cl() * 60 + time.dh())
        << "unless this ran across a second boundary";

    EXPECT_EQ(clockUnit.inDosFlag, kInDosFlag);
    EXPECT_TRUE(DosIsIdle());
    // A nonzero byte at the flag's address means DOS is busy; DosIsIdle follows the byte as it
    // changes.
    PokeByte(kInDosFlag, 1);
    EXPECT_FALSE(DosIsIdle());
    PokeByte(kInDosFlag, 0);
}

// The program's directory from its running file, on a tree mapped as C:.
class ProgramDir : public testing_support::MappedTreeTest {
protected:
    void TearDown() override {
        ExitProc() = nullptr;
        MappedTreeTest::TearDown();
    }
    // Called by each test rather than by SetUp, because the drive mapping and current directory
    // must be in place before the service works out programDir.
    static void Start() {
        StartVirtualPc();
        testing_support::FreshProgramState();
        ExitProc() = nullptr;
        StartClockService();
    }
};

TEST_F(ProgramDir, IsTheDirectoryOfTheRunningFileWithItsBackslash) {
    // C: is the host's root, so the running file lies on it.
    unsetenv("TALLYMERE_DRIVE_C");
    ASSERT_TRUE(Enter(""));
    Start();
    std::string dir, name, ext;
    FSplit(ProgramFileName(), dir, name, ext);
    EXPECT_EQ(clockUnit.programDir, dir);
    EXPECT_EQ(clockUnit.programDir.substr(0, 3), "C:\\");
    EXPECT_EQ(clockUnit.programDir.back(), '\\');
}

TEST_F(ProgramDir, IsTheCurrentDirectoryWhenTheFileLiesOnNoMappedDrive) {
    // The test binary lies outside the tree mapped as C:, so its own path has no DOS name and the
    // current directory is used.
    tree.MakeDir("BBS/DOORS");
    ASSERT_TRUE(Enter("BBS/DOORS"));
    Start();
    EXPECT_EQ(clockUnit.programDir, "C:\\BBS\\DOORS\\");
}

// The whole program's life with the real host timer.
std::atomic<int> ticksWhileRunning{0};
// RunProgram takes a plain function, so the run leaves its findings in these globals for the test
// to check afterwards.
double secondsRunning = 0;
FarPointer vectorDuringRun;
void ProgramThatComputes() {
    StartClockService();
    vectorDuringRun = GetIntVec(0x08);
    auto start = std::chrono::steady_clock::now();
    // Volatile keeps the compiler from dropping the work; the loop never waits or calls the clock
    // unit, so the ticks have to interrupt it.
    volatile std::uint64_t sink = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1100)) sink = sink + 1;
    ticksWhileRunning = clockUnit.tickCount.load();
    secondsRunning = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(ClockServiceWithHostTimer, TicksArriveWhileTheProgramRunsAndVectorEightIsGivenBack) {
    testing_support::FreshProgramState();
    ExitProc() = nullptr;
    char arg0[] = "tallymere";
    char* argv[] = {arg0, nullptr};
    EXPECT_EQ(RunProgram(1, argv, ProgramThatComputes), 0);
    EXPECT_EQ(vectorDuringRun, CodeAddressOf(TimerTick));
    double expected = secondsRunning * kTicksPerSecond;
    // Allows for a partial tick at either end plus 5 percent: with 20 ticks expected, the count
    // may be off by 2.5.
    EXPECT_NEAR(ticksWhileRunning.load(), expected, 1.5 + expected * 0.05);
    EXPECT_EQ(GetIntVec(0x08), kBiosClockEntry) << "the BIOS clock has vector 8 again";
    EXPECT_FALSE(HostTimerRunning());
}

}  // namespace
