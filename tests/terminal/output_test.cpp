// Output to the local screen under the session's flags, and the small text
// and number helpers.
#include <gtest/gtest.h>

#include <string>

#include "platform/host/console.h"
#include "session/session.h"
#include "support/bbs_tree.h"
#include "support/program_state.h"
#include "support/screen.h"
#include "terminal/output.h"

using testing_support::Visible;

namespace {

// The local screen captured, the session and the output unit fresh.
class LocalScreen : public ::testing::Test {
protected:
    // A fatal failure here makes the framework skip the test body, so no test runs without a
    // captured screen.
    void SetUp() override {
        ASSERT_TRUE(screen_.ok());
        testing_support::FreshProgramState();
    }
    void TearDown() override { testing_support::FreshProgramState(); }
    std::string Shown() { return screen_.Text(); }

private:
    testing_support::CapturedScreen screen_;
};

// Text and line end share 255 characters. With 254 there is room for the carriage return but not
// the line feed; with 255 neither fits; 300 are cut to 255.
TEST_F(LocalScreen, LineEndsAreAddedWithinTheLineLimit) {
    struct Case {
        std::string text;
        bool newLine;
        std::string shown;
    };
    const std::string a254(254, 'a'), a255(255, 'a');
    const Case cases[] = {
        {"", true, "\r\n"},
        {"Working", false, "Working"},
        {a254, true, a254 + "\r"},
        {a255, true, a255},
        {std::string(300, 'b'), false, std::string(255, 'b')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        // The capture keeps growing through the loop, so the earlier output is cut off to leave
        // just this case's text.
        std::string before = Shown();
        PrintText(c.text, c.newLine);
        EXPECT_EQ(Visible(Shown().substr(before.size())), Visible(c.shown));
    }
}

TEST_F(LocalScreen, QuietLocalDropsBellsFromTheLocalCopyOnly) {
    PrintText("a\a\ab", true);
    session.quietLocal = true;
    PrintText("a\a\ab", true);
    // A text made only of bells then shows nothing at all, not even an empty line.
    PrintText("\a", false);
    EXPECT_EQ(Visible(Shown()), Visible("a\a\ab\r\nab\r\n"));
}

TEST_F(LocalScreen, ACallerWithoutEchoLeavesTheLocalScreenBlank) {
    session.localMode = false;
    session.localEcho = false;
    PrintText("to the caller only", true);
    EXPECT_EQ(Shown(), "");
    session.localEcho = true;
    PrintText("echoed", true);
    EXPECT_EQ(Shown(), "echoed\r\n");
}

TEST_F(LocalScreen, AfterTheSwitchTextGoesToStandardOutputInOrder) {
    // Turned on first, so the check below proves that the switch itself turns it off.
    platform::console::SetDirectVideo(true);
    PrintText("banner", true);
    SetLocalDisplay(LocalDisplay::kStandardOutput);
    EXPECT_EQ(output.localDisplay, LocalDisplay::kStandardOutput);
    EXPECT_FALSE(platform::console::DirectVideo());
    PrintText("later", true);
    EXPECT_EQ(Shown(), "banner\r\nlater\r\n");
}

// There is no Flush before either Drain, so PrintText itself has to push the text out on both
// paths.
TEST(LocalScreenOnATerminal, ShowsEveryWriteAtOnce) {
    testing_support::PseudoTerminal pty;
    ASSERT_GE(pty.slave(), 0);
    testing_support::FreshProgramState();
    platform::console::Init(pty.slave());

    PrintText("Working", false);
    EXPECT_EQ(pty.Drain(), "Working") << "the console";
    SetLocalDisplay(LocalDisplay::kStandardOutput);
    PrintText(".", false);
    EXPECT_EQ(pty.Drain(), ".") << "standard output on a terminal";

    // Done while the pseudo terminal still exists; there is no fixture here to restore the
    // console.
    platform::console::Init(1);
    testing_support::FreshProgramState();
}

TEST(NumberText, PaddedOnTheLeftNeverCut) {
    EXPECT_EQ(NumberText(-42, 5).str(), "  -42");
    EXPECT_EQ(NumberText(123456, 3).str(), "123456");
    EXPECT_EQ(NumberText(7, 2).str(), " 7");
    EXPECT_EQ(NumberText(0, 0).str(), "0");
    // The lowest 32-bit value has no positive counterpart, so it is written as a subtraction and
    // checks that the sign and all ten digits survive.
    EXPECT_EQ(NumberText(-2147483647 - 1, 1).str(), "-2147483648");
}

// A tab is not a blank: trimming stops at it, so the blank before the tab stays and only the one
// after it goes.
TEST(TrimSpaces, OnlyBlanksAtEitherEnd) {
    LineText t = "  two words \t ";
    TrimSpaces(t);
    EXPECT_EQ(t.str(), "two words \t");
    t = "     ";
    TrimSpaces(t);
    EXPECT_EQ(t.str(), "");
    t = "\tx";
    TrimSpaces(t);
    EXPECT_EQ(t.str(), "\tx");
}

TEST(SmallHelpers, MinWord) {
    // Taken as signed 16-bit numbers, 65535 would be -1 and win over 3; the comparison must be
    // unsigned.
    EXPECT_EQ(MinWord(3, 65535), 3);
    EXPECT_EQ(MinWord(65535, 65534), 65534);
}

TEST(SmallHelpers, HexDigitValueOfCheckedDigits) {
    EXPECT_EQ(HexDigitValue('7'), 7);
    EXPECT_EQ(HexDigitValue('0'), 0);
    EXPECT_EQ(HexDigitValue('f'), 15);
    EXPECT_EQ(HexDigitValue('F'), 15);
    EXPECT_EQ(HexDigitValue('a'), 10);
}

}  // namespace
