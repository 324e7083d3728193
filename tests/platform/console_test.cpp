#include "platform/host/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <thread>
#include <unistd.h>

#include "platform/host/sysop.h"
#include "platform/pc/pc.h"
#include "platform/pc/timer.h"
#include "support/bbs_tree.h"
#include "support/captured_stderr.h"

namespace {

using Clock = std::chrono::steady_clock;

class ConsoleChannel : public ::testing::Test {
protected:
    void TearDown() override {
        platform::console::Init(1);
        if (fd_ >= 0) close(fd_);
    }
    // Standard output as a file of the test's own.
    void ToFile() {
        fd_ = open(tree_.Path("screen").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd_, 0);
        platform::console::Init(fd_);
    }
    std::string Screen() const { return tree_.Read("screen"); }

    testing_support::TempTree tree_;
    int fd_ = -1;
};

// A line of the screen, 100 bytes with its CR LF.
const std::string kLine = std::string(98, 'x') + "\r\n";
constexpr std::size_t kBlock = 64 * 1024;

TEST_F(ConsoleChannel, AFileGetsTheTextInBlocksCutAfterALineEnd) {
    ASSERT_NO_FATAL_FAILURE(ToFile());
    std::string all;
    // Just short of a block: nothing is written yet, whatever the lines.
    while (all.size() + kLine.size() < kBlock) {
        ASSERT_EQ(platform::console::Write(kLine), 0);
        all += kLine;
    }
    EXPECT_EQ(Screen().size(), 0u) << "less than a block may wait";
    // The text that fills the block ends in a line not yet ended: the block
    // goes out up to the last line end, the rest waits.
    const std::string open = "Checking " + std::string(200, 'y');
    ASSERT_EQ(platform::console::WriteStdout(open), 0);
    EXPECT_EQ(Screen(), all);
    ASSERT_EQ(platform::console::Write(".\r\n"), 0);
    EXPECT_EQ(Screen(), all);
    ASSERT_EQ(platform::console::Flush(), 0);
    EXPECT_EQ(Screen(), all + open + ".\r\n");
}

TEST_F(ConsoleChannel, TextLongerThanABlockWithoutALineEndGoesOutWhole) {
    ASSERT_NO_FATAL_FAILURE(ToFile());
    const std::string marks(kBlock + 10, '.');
    ASSERT_EQ(platform::console::Write(marks), 0);
    EXPECT_EQ(Screen(), marks);
}

TEST_F(ConsoleChannel, AFailedWriteIsWriteError101FromThenOn) {
    // A device that refuses every write, at the end of the run's text and at
    // a block that fills.
    const std::string full = testing_support::PrivateDevice("full");
    for (bool wholeBlock : {false, true}) {
        SCOPED_TRACE(wholeBlock ? "a block fills" : "the flush at the end");
        fd_ = open(full.c_str(), O_WRONLY);
        if (fd_ < 0) GTEST_SKIP() << "no full device on this host";
        platform::console::Init(fd_);
        EXPECT_EQ(platform::console::Write("a line\r\n"), 0) << "a line may wait";
        if (wholeBlock)
            EXPECT_EQ(platform::console::Write(std::string(kBlock, 'x')), 101);
        else
            EXPECT_EQ(platform::console::Flush(), 101);
        // Text after a lost piece would mislead: every later write fails too,
        // even one that would not reach the host yet.
        EXPECT_EQ(platform::console::Write("x"), 101);
        EXPECT_EQ(platform::console::Flush(), 101);
        platform::console::Init(fd_);
        EXPECT_EQ(platform::console::Write("x"), 0) << "a fresh start forgets the failure";
        close(fd_);
        fd_ = -1;
    }
}

TEST_F(ConsoleChannel, TextThatWaitsIsWrittenByTheClockTickWithoutAnotherWrite) {
    ASSERT_NO_FATAL_FAILURE(ToFile());
    platform::StartVirtualPc();
    std::string problem;
    ASSERT_TRUE(platform::StartHostTimer(&problem)) << problem;
    ASSERT_EQ(platform::console::Write("Reading\r\nWorking"), 0);
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Screen().empty() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    platform::StopHostTimer();
    EXPECT_EQ(Screen(), "Reading\r\nWorking") << "a run that works on without writing still shows its text";
}

TEST_F(ConsoleChannel, ALineForTheSysopComesAfterTheScreenItFollows) {
    // Standard output and error in one log, as cron mails them: the console
    // and the sysop's lines both on standard error.
    testing_support::CapturedStderr err;
    platform::console::Init(2);
    ASSERT_EQ(platform::console::Write("Checking C:\\FILES\\GAMES.BBS\r\n"), 0);
    platform::TellSysop("a note");
    ASSERT_EQ(platform::console::Write("GAME.ZIP     :  1\r\n"), 0);
    ASSERT_EQ(platform::console::Flush(), 0);
    EXPECT_EQ(err.Text(), "Checking C:\\FILES\\GAMES.BBS\r\ntallymere: a note\nGAME.ZIP     :  1\r\n");
}

TEST_F(ConsoleChannel, ATerminalSeesEveryWriteAtOnce) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pty on this host";
    fd_ = slave;
    platform::console::Init(slave);
    ASSERT_EQ(platform::console::Write("Working."), 0);
    pollfd p{master, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1) << "the terminal got nothing";
    char buf[64];
    ssize_t n = read(master, buf, sizeof buf);
    close(master);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "Working.");
}

}  // namespace
