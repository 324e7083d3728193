// A caller's line that carries telnet, on a real socket pair: what goes out
// on the wire, what the receive side keeps, and a full line's accounting of
// doubled 255s.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/host/lines.h"
#include "support/sockets.h"

using namespace platform;

namespace {

class TelnetLine : public ::testing::Test {
protected:
    void SetUp() override {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        program_ = sv[0];
        caller_ = sv[1];
    }
    void TearDown() override {
        CloseLines();
        close(program_);
        close(caller_);
    }
    std::string CallerGot() { return testing_support::ReadWaiting(caller_); }
    // Waits for the watcher to have queued `count` bytes, or a generous
    // deadline.
    static void WaitForReceived(std::size_t count) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (LineReceived(0) < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    static std::string TakeAll() {
        std::string s;
        std::uint8_t byte = 0;
        while (LineTakeByte(0, byte)) s += static_cast<char>(byte);
        return s;
    }

    int program_ = -1, caller_ = -1;
};

TEST_F(TelnetLine, Only255IsDoubledAndOnlyOnATelnetLine) {
    const std::string text("a\377\r\n\0\376b", 7);
    for (LineProtocol protocol : {LineProtocol::kRaw, LineProtocol::kTelnet}) {
        SCOPED_TRACE(protocol == LineProtocol::kTelnet ? "telnet" : "raw");
        ASSERT_TRUE(AttachLine(0, program_, program_, nullptr, protocol));
        for (char c : text) ASSERT_TRUE(LineWrite(0, static_cast<std::uint8_t>(c)));
        EXPECT_EQ(CallerGot(), protocol == LineProtocol::kTelnet ? std::string("a\377\377\r\n\0\376b", 8) : text);
    }
}

TEST_F(TelnetLine, FullLineCountsEveryDoubled255Whole) {
    int small = 4096;
    setsockopt(program_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ASSERT_TRUE(AttachLine(0, program_, program_, nullptr, LineProtocol::kTelnet));
    // The caller reads nothing: the line takes 255s until it is full.
    std::size_t taken = 0;
    while (taken < 1000000 && LineWrite(0, 0xFF)) ++taken;
    ASSERT_LT(taken, 1000000u) << "the line never filled";
    ASSERT_GT(taken, 0u);
    EXPECT_FALSE(LineWritable(0, 0));
    std::string got = CallerGot();
    EXPECT_EQ(got, std::string(2 * taken, '\xff')) << "each byte taken went out as IAC IAC, none half";
    // Read off, the line takes bytes again.
    EXPECT_TRUE(LineWritable(0, 10000));
    EXPECT_TRUE(LineWrite(0, 'x'));
    EXPECT_EQ(CallerGot(), "x");
}

TEST_F(TelnetLine, NegotiationSplitOverReadsNeverReachesTheReceiveQueue) {
    ASSERT_TRUE(AttachLine(0, program_, program_, nullptr, LineProtocol::kTelnet));
    // The client answers the BBS's options, reports its window size and types;
    // the second write starts inside the subnegotiation and inside a CR NUL.
    const std::string first = std::string("\xff\xfb\x18\xff\xfd\x01k\xff\xfa\x1f\x00", 11);
    const std::string second = std::string("\x50\x00\x18\xff\xf0y\xff\xff\r", 9);
    const std::string third = std::string("\x00n", 2);
    for (const std::string& piece : {first, second, third}) {
        ASSERT_EQ(send(caller_, piece.data(), piece.size(), 0), static_cast<ssize_t>(piece.size()));
        // One read each, so the pieces stay apart.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        char probe;
        while (recv(program_, &probe, 1, MSG_PEEK | MSG_DONTWAIT) > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string typed = "ky\xff\rn";
    WaitForReceived(typed.size());
    EXPECT_EQ(TakeAll(), typed);
    EXPECT_EQ(CallerGot(), "") << "nothing is answered";
}

TEST_F(TelnetLine, FeedingByHandGoesThroughTheFilter) {
    ASSERT_TRUE(AttachLine(0, program_, program_, nullptr, LineProtocol::kTelnet));
    FeedLine(0, std::string("a\377\361b\377", 5));
    FeedLine(0, std::string("\xff\r\n", 3));
    EXPECT_EQ(LineReceived(0), 4u);
    EXPECT_EQ(TakeAll(), "ab\xff\r");
}

TEST_F(TelnetLine, OnlyASocketCarriesTelnet) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::string problem;
    EXPECT_FALSE(AttachLine(2, p[0], p[1], &problem, LineProtocol::kTelnet));
    EXPECT_EQ(problem, "TALLYMERE_COM3_TELNET is \"yes\", but descriptor " + std::to_string(p[0]) + " is not a socket");
    EXPECT_FALSE(LinePresent(2));
    EXPECT_TRUE(AttachLine(2, p[0], p[1], &problem)) << "raw, a pipe is a line";
    CloseLines();
    close(p[0]);
    close(p[1]);
}

}  // namespace
