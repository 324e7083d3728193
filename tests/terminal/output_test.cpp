// Output to the local screen under the session's flags, and the small text
// and number helpers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "platform/console.h"
#include "session/session.h"
#include "support/bbs_tree.h"
#include "terminal/output.h"

using testing_support::Visible;

namespace {

// The local screen goes to an anonymous file that the test reads back.
class LocalScreen : public ::testing::Test {
protected:
    void SetUp() override {
        session = SessionRecord{};
        output = OutputUnit{};
        file_ = std::tmpfile();
        ASSERT_NE(file_, nullptr);
        platform::console::Init(fileno(file_));
    }
    void TearDown() override {
        platform::console::Init(1);
        std::fclose(file_);
        session = SessionRecord{};
        output = OutputUnit{};
    }
    std::string Shown() {
        EXPECT_EQ(platform::console::Flush(), 0);
        std::string out;
        char buf[512];
        ssize_t n;
        off_t at = 0;
        while ((n = pread(fileno(file_), buf, sizeof buf, at)) > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            at += n;
        }
        return out;
    }

private:
    std::FILE* file_ = nullptr;
};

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
        std::string before = Shown();
        PrintText(c.text, c.newLine);
        EXPECT_EQ(Visible(Shown().substr(before.size())), Visible(c.shown));
    }
}

TEST_F(LocalScreen, QuietLocalDropsBellsFromTheLocalCopyOnly) {
    PrintText("a\a\ab", true);
    session.quietLocal = true;
    PrintText("a\a\ab", true);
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
    platform::console::SetDirectVideo(true);
    PrintText("banner", true);
    SetLocalDisplay(2);
    EXPECT_EQ(output.localDisplay, 2);
    EXPECT_FALSE(platform::console::DirectVideo());
    PrintText("later", true);
    EXPECT_EQ(Shown(), "banner\r\nlater\r\n");
}

// What a pseudo-terminal has been given so far, without waiting for more.
std::string Received(int master) {
    std::string out;
    char buf[512];
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, 50) > 0) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

TEST(LocalScreenOnATerminal, ShowsEveryWriteAtOnce) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    session = SessionRecord{};
    output = OutputUnit{};
    platform::console::Init(slave);

    PrintText("Working", false);
    EXPECT_EQ(Received(master), "Working") << "the console";
    SetLocalDisplay(2);
    PrintText(".", false);
    EXPECT_EQ(Received(master), ".") << "standard output on a terminal";

    platform::console::Init(1);
    output = OutputUnit{};
    close(slave);
    close(master);
}

TEST(NumberText, PaddedOnTheLeftNeverCut) {
    EXPECT_EQ(NumberText(-42, 5).str(), "  -42");
    EXPECT_EQ(NumberText(123456, 3).str(), "123456");
    EXPECT_EQ(NumberText(7, 2).str(), " 7");
    EXPECT_EQ(NumberText(0, 0).str(), "0");
    EXPECT_EQ(NumberText(-2147483647 - 1, 1).str(), "-2147483648");
}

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
    EXPECT_EQ(MinWord(3, 65535), 3);
    EXPECT_EQ(MinWord(65535, 65534), 65534);
}

}  // namespace
