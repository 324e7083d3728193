#include "platform/host/console.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "support/bbs_tree.h"

namespace {

class ConsoleChannel : public ::testing::Test {
protected:
    void TearDown() override {
        platform::console::Init(1);
        if (fd_ >= 0) close(fd_);
    }
    int fd_ = -1;
};

TEST_F(ConsoleChannel, AFileGetsTheTextAtEveryLineEnd) {
    testing_support::TempTree tree;
    fd_ = open(tree.Path("screen").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd_, 0);
    platform::console::Init(fd_);
    EXPECT_EQ(platform::console::Write("Working.."), 0);
    EXPECT_EQ(tree.Read("screen"), "") << "a line not yet ended may wait";
    EXPECT_EQ(platform::console::WriteStdout(".\r\nChecking"), 0);
    EXPECT_EQ(tree.Read("screen"), "Working...\r\nChecking");
}

TEST_F(ConsoleChannel, AFailedWriteIsWriteError101FromThenOn) {
    fd_ = open("/dev/full", O_WRONLY);
    if (fd_ < 0) GTEST_SKIP() << "no /dev/full on this host";
    platform::console::Init(fd_);
    EXPECT_EQ(platform::console::Write("no line end yet"), 0);
    EXPECT_EQ(platform::console::Write("\r\n"), 101);
    // Text after a lost piece would mislead: every later write fails too,
    // even one that would not reach the host yet.
    EXPECT_EQ(platform::console::Write("x"), 101);
    EXPECT_EQ(platform::console::Flush(), 101);
    platform::console::Init(fd_);
    EXPECT_EQ(platform::console::Write("x"), 0) << "a fresh start forgets the failure";
}

}  // namespace
