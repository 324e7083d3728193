/*
 * Runs the terminal unit's start and exit steps and checks their effect on the console and the
 * exit chain. Each test prepares the console and calls TerminalStart; two of them then run the
 * handler it left in ExitProc and compare the output written. Console settings and ExitProc are
 * global, so the fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include <string>

#include "multitask/environment.h"
#include "platform/host/console.h"
#include "platform/process.h"
#include "support/bbs_tree.h"
#include "support/program_state.h"
#include "support/screen.h"
#include "terminal/console.h"

using testing_support::Visible;

namespace {

int chainedAfterTerminal = 0;
void PreviousExitHandler() { ++chainedAfterTerminal; }

class TerminalUnitTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::FreshProgramState();
        platform::ExitProc() = nullptr;
    }
    void TearDown() override {
        platform::ExitProc() = nullptr;
        // Back to standard output: a test may have left the console on a pseudo terminal that no
        // longer exists.
        platform::console::Init(1);
    }
};

TEST_F(TerminalUnitTest, DirectScreenWritesOnlyWhenNoMultitaskerRuns) {
    const bool expected[] = {true, false, true, false, false};
    for (std::uint8_t kind = 0; kind <= 4; ++kind) {
        SCOPED_TRACE(int(kind));
        // Starts from the opposite setting, so TerminalStart has to change it: for kind 0 it
        // begins false and must become true.
        platform::console::SetDirectVideo(!expected[kind]);
        environment.envKind = static_cast<EnvironmentKind>(kind);
        platform::ExitProc() = nullptr;
        TerminalStart();
        EXPECT_EQ(platform::console::DirectVideo(), expected[kind]);
    }
}

TEST_F(TerminalUnitTest, ExitClearsTheBottomRowInTheStartAttributeAndLeavesTheNormalOne) {
    testing_support::PseudoTerminal pty(40);
    ASSERT_GE(pty.slave(), 0);
    platform::console::Init(pty.slave());
    platform::console::SetTextAttr(0x1E);  // yellow on blue when the unit starts
    pty.Drain();
    chainedAfterTerminal = 0;
    platform::ExitProc() = PreviousExitHandler;
    TerminalStart();
    EXPECT_EQ(terminal.savedConsoleAttr, 0x1E);
    platform::console::SetTextAttr(0x4F);  // changed while the program ran
    platform::console::GotoXY(10, 3);
    ASSERT_EQ(platform::console::Flush(), 0);
    // Discards the output so far, so that the comparison below sees only what the exit handler
    // writes.
    pty.Drain();

    ASSERT_EQ(platform::ExitProc(), TerminalExit);
    platform::ExitProc()();
    EXPECT_EQ(platform::ExitProc(), PreviousExitHandler) << "the chain goes on with the handler found at start";
    EXPECT_EQ(platform::console::TextAttr(), platform::console::NormAttr());
    ASSERT_EQ(platform::console::Flush(), 0);
    // Whole terminal as the window, cursor to the start of its last row,
    // erased in yellow on blue, then the terminal's default rendition.
    EXPECT_EQ(Visible(pty.Drain()), Visible("\x1b[0;1;33;44m\x1b[r\x1b[40;1H\x1b[K\x1b[0m"));
    // TerminalExit only puts the earlier handler back into ExitProc; it does not call it, so the
    // count stays 0.
    EXPECT_EQ(chainedAfterTerminal, 0);
}

TEST_F(TerminalUnitTest, WritesNothingWhenTheConsoleIsAFile) {
    testing_support::CapturedScreen screen;
    ASSERT_TRUE(screen.ok());
    platform::console::SetTextAttr(0x1E);
    TerminalStart();
    platform::ExitProc()();
    ASSERT_EQ(platform::console::Flush(), 0);
    EXPECT_EQ(screen.Text(), "");
}

}  // namespace
