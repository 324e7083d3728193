// The caller's line handed back as it came, in-process: a terminal reached
// through two descriptors, a terminal two ports share, and an open file
// description whose status flags and owner changed while the program held
// it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <iterator>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "platform/host/lines.h"

using namespace platform;

namespace {

bool SameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           a.c_line == b.c_line && std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

class LineHandBack : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        termios t{};
        ASSERT_EQ(tcgetattr(slave_, &t), 0);
        t.c_cc[VMIN] = 5;
        cfsetspeed(&t, B2400);
        ASSERT_EQ(tcsetattr(slave_, TCSANOW, &t), 0);
        ASSERT_EQ(tcgetattr(slave_, &found_), 0);
        ASSERT_NE(found_.c_oflag & OPOST, 0u);
        second_ = dup(slave_);
    }
    void TearDown() override {
        CloseLines();
        for (int fd : {master_, slave_, second_})
            if (fd >= 0) close(fd);
    }
    termios Now() const {
        termios t{};
        EXPECT_EQ(tcgetattr(slave_, &t), 0);
        return t;
    }

    int master_ = -1, slave_ = -1, second_ = -1;
    termios found_{};
};

}  // namespace

// Standard input and output on one pty: raw mode set through the first
// descriptor must not be taken for the settings of the second.
TEST_F(LineHandBack, TerminalOnTwoDescriptorsComesBackOnceAsFound) {
    ASSERT_TRUE(AttachLine(0, slave_, second_));
    EXPECT_EQ(Now().c_oflag & OPOST, 0u) << "the line is raw while the program has it";
    CloseLines();
    EXPECT_TRUE(SameSettings(Now(), found_));
}

// One terminal behind two ports: the first port handed a new line leaves
// it raw for the other, the end gives it back.
TEST_F(LineHandBack, TerminalTwoPortsShareStaysRawUntilTheLastLetsGo) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_TRUE(AttachLine(0, slave_, slave_));
    ASSERT_TRUE(AttachLine(1, second_, second_));
    ASSERT_TRUE(AttachLine(0, sv[0], sv[0]));
    EXPECT_EQ(Now().c_oflag & OPOST, 0u);
    CloseLines();
    EXPECT_TRUE(SameSettings(Now(), found_));
    close(sv[0]);
    close(sv[1]);
}

// Whatever changed the shared description while the program held it (non-
// blocking, signal-driven, another owner), the BBS gets it back as it was.
TEST_F(LineHandBack, DescriptionGetsItsStatusFlagsAndOwnerBack) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const int flags = fcntl(sv[0], F_GETFL), owner = fcntl(sv[0], F_GETOWN);
    ASSERT_TRUE(AttachLine(0, sv[0], sv[0]));
    ASSERT_EQ(fcntl(sv[0], F_SETFL, flags | O_NONBLOCK | O_ASYNC), 0);
    ASSERT_EQ(fcntl(sv[0], F_SETOWN, getpid()), 0);
    CloseLines();
    EXPECT_EQ(fcntl(sv[0], F_GETFL), flags);
    EXPECT_EQ(fcntl(sv[0], F_GETOWN), owner);
    // Still open and connected.
    EXPECT_EQ(write(sv[0], "x", 1), 1);
    char byte = 0;
    EXPECT_EQ(read(sv[1], &byte, 1), 1);
    close(sv[0]);
    close(sv[1]);
}
