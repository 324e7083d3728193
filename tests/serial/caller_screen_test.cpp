// A screen to the caller through each serial driver, on each kind of line,
// with the line's transmit queue between the driver and the host: every
// byte arrives, in order, in few writes; the FOSSIL driver's buffer figures
// and the UART's status bits tell the truth about the queue; what is queued
// at the end still goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "multitask/clock.h"
#include "multitask/environment.h"
#include "platform/host/lines.h"
#include "platform/pc/fossil_interface.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/memory.h"
#include "platform/pc/pc.h"
#include "platform/pc/services.h"
#include "platform/pc/uart_chip.h"
#include "platform/pc/vectors.h"
#include "platform/process.h"
#include "serial/fossil_driver.h"
#include "serial/link.h"
#include "serial/uart_driver.h"
#include "session/session.h"
#include "support/program_state.h"
#include "support/sockets.h"

using namespace platform;

namespace {

enum class Kind { kSocket, kTelnetSocket, kPty, kPipe };

const char* Name(Kind k) {
    switch (k) {
        case Kind::kSocket: return "socket";
        case Kind::kTelnetSocket: return "telnet socket";
        case Kind::kPty: return "pty handed over";
        case Kind::kPipe: return "pipe";
    }
    return "";
}

// Every byte value, 255 included, in a screen of `size` bytes.
std::string Screen(std::size_t size) {
    std::string s(size, '\0');
    // Since 7 is odd, each run of 256 bytes holds every value once. i / 256 shifts the pattern by
    // one from run to run (byte 0 is 0, byte 256 is 1), so a lost or swapped block shows up too.
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 256) % 256);
    return s;
}

// What a telnet line must carry for s: 255 introduces a command there, so a data 255 is sent
// twice.
std::string Doubled255(const std::string& s) {
    std::string out;
    for (char c : s) {
        out += c;
        if (c == '\xff') out += c;
    }
    return out;
}

// Reads `count` bytes off `fd` in small pieces with a pause between them,
// as a slow caller does; stops early at the end of the line or after a
// generous deadline.
std::string ReadSlowly(int fd, std::size_t count) {
    std::string got;
    char buf[700];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // A poll that times out goes back to the loop's test, so the deadline holds even when
        // nothing arrives.
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = read(fd, buf, std::min(sizeof buf, count - got.size()));
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return got;
}

// Wires a line of the chosen kind to COM1 and selects a serial driver on it. callerIn_ and
// callerOut_ are the caller's reading and writing ends, the same descriptor except on pipes. fds_
// owns the descriptors opened here, and Stop closes them.
class CallerScreen : public ::testing::Test {
protected:
    void TearDown() override { Stop(); }

    // COM1 on a line of kind `kind`, a remote session, the driver chosen as
    // the command line chooses it.
    void Start(Kind kind, bool internalUart) {
        // Some tests call Start once per kind or driver, so what the last round left is taken down
        // first.
        Stop();
        int programIn = -1, programOut = -1;
        LineProtocol protocol = kind == Kind::kTelnetSocket ? LineProtocol::kTelnet : LineProtocol::kRaw;
        if (kind == Kind::kSocket || kind == Kind::kTelnetSocket) {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            Keep(programIn = programOut = sv[0]);
            Keep(callerIn_ = callerOut_ = sv[1]);
        } else if (kind == Kind::kPty) {
            int master = -1, slave = -1;
            ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
            Keep(programIn = programOut = slave);
            Keep(callerIn_ = callerOut_ = master);
        } else {
            // A pipe carries one way only, so two are needed: the program writes the first and
            // reads the second, the caller the reverse.
            int toCaller[2], fromCaller[2];
            ASSERT_EQ(pipe(toCaller), 0);
            ASSERT_EQ(pipe(fromCaller), 0);
            Keep(callerIn_ = toCaller[0]);
            Keep(programOut = toCaller[1]);
            Keep(programIn = fromCaller[0]);
            Keep(callerOut_ = fromCaller[1]);
        }
        programOut_ = programOut;
        ASSERT_TRUE(AttachLine(0, programIn, programOut, nullptr, protocol));
        StartVirtualPc(PcSettings{});
        testing_support::FreshProgramState();
        session.localMode = false;
        session.commOptions = internalUart ? CommOption::kInternalUart : 0;
        ExitProc() = nullptr;
        // This comes last because the driver is chosen from the session's fields, and those are
        // set only after FreshProgramState has run.
        ASSERT_EQ(SelectCommDriver(), CommOpenResult::kOpen);
    }
    // The line is let go before its descriptors are closed, so that nothing works on a number the
    // host may already have given to another file. It also runs before the first Start, when fds_
    // is still empty.
    void Stop() {
        DetachUarts();
        CloseLines();
        for (int fd : fds_) close(fd);
        fds_.clear();
        ExitProc() = nullptr;
        StartVirtualPc();
    }
    void Keep(int fd) { fds_.push_back(fd); }
    // The caller's socket stops reading once a little is in it.
    void FillSocket() {
        // A small send buffer soon fills. How much the host takes in all is its own affair, so the
        // bytes are counted in filled_, which tells where the driver's own bytes begin in what the
        // caller reads.
        int small = 4096;
        setsockopt(programOut_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        char block[4096] = {};
        ssize_t n;
        while ((n = send(programOut_, block, sizeof block, MSG_DONTWAIT)) > 0) filled_ += static_cast<std::size_t>(n);
    }

    int callerIn_ = -1, callerOut_ = -1, programOut_ = -1;
    std::size_t filled_ = 0;
    std::vector<int> fds_;
};

TEST_F(CallerScreen, SlowCallerGetsEveryByteInOrderInFewWrites) {
    const std::string screen = Screen(100000);
    for (Kind kind : {Kind::kSocket, Kind::kTelnetSocket, Kind::kPty, Kind::kPipe}) {
        for (bool internalUart : {false, true}) {
            SCOPED_TRACE(std::string(Name(kind)) + (internalUart ? ", UART" : ", FOSSIL"));
            Start(kind, internalUart);
            // Status flags belong to the open file description, which another holder of the line
            // may share, so a mode such as O_NONBLOCK set while sending would show in the
            // comparison below.
            int flagsBefore = fcntl(programOut_, F_GETFL);
            // Each of the 390 full runs of 256 bytes holds one 255, so the telnet line carries at
            // least 390 bytes more than the screen.
            std::string expected = kind == Kind::kTelnetSocket ? Doubled255(screen) : screen;
            std::string got;
            std::thread caller([&] { got = ReadSlowly(callerIn_, expected.size()); });
            for (char c : screen) SendChar(c);
            // The last bytes may still be queued when the loop ends. They must go out before the
            // join, since the caller waits for the full count.
            SendHeldTransmits(5000);
            caller.join();
            ASSERT_EQ(got.size(), expected.size());
            // Compared inside EXPECT_TRUE, so a failure does not print 100,000 binary bytes.
            EXPECT_TRUE(got == expected) << "bytes out of order or changed";
            // One write a byte would be 100,000; the queue goes in blocks.
            EXPECT_LE(LineTransmitWrites(0), screen.size() / 64) << LineTransmitWrites(0) << " writes";
            EXPECT_GE(LineTransmitWrites(0), 1u);
            EXPECT_EQ(fcntl(programOut_, F_GETFL), flagsBefore) << "the description handed over is not changed";
        }
    }
}

// The limit is 400000 / 256 = 1562 writes, the same number the slow caller's test allows for
// 100,000 bytes (100000 / 64), so here the blocks must be about four times as large on average.
TEST_F(CallerScreen, FastCallerGetsABigScreenInLargeWrites) {
    const std::string screen = Screen(400000);
    for (bool internalUart : {false, true}) {
        SCOPED_TRACE(internalUart ? "UART" : "FOSSIL");
        Start(Kind::kSocket, internalUart);
        std::string got;
        std::thread caller([&] { got = testing_support::ReadCount(callerIn_, screen.size(), 60); });
        for (char c : screen) SendChar(c);
        SendHeldTransmits(5000);
        caller.join();
        EXPECT_TRUE(got == screen);
        EXPECT_LE(LineTransmitWrites(0), screen.size() / 256) << LineTransmitWrites(0) << " writes";
    }
}

// Request 1Bh in full (19 bytes); the buffer sizes and free room it reports.
struct DriverInfo {
    std::uint16_t inSize = 0, inFree = 0, outSize = 0, outFree = 0;
};
DriverInfo AskDriverInfo() {
    FarPointer buffer = ReserveMemory(19);
    Registers r;
    r.SetAh(FossilCode(FossilFunction::kDriverInfo));
    // The request takes the buffer's size in CX and its address in ES:DI, and fills the buffer in;
    // the four words wanted lie at offsets 8 to 14.
    r.cx = 19;
    r.es = buffer.segment;
    r.di = buffer.offset;
    CallInterrupt(Vector::kSerial, r);
    auto word = [&](int at) { return PeekWord({buffer.segment, static_cast<std::uint16_t>(buffer.offset + at)}); };
    return {word(8), word(10), word(12), word(14)};
}

TEST_F(CallerScreen, FossilReportsItsOutputBufferAsItIs) {
    Start(Kind::kSocket, false);
    constexpr std::uint8_t kRoom = LineStatus::TransmitHoldingEmpty, kEmpty = LineStatus::TransmitterEmpty;
    auto lineStatus = [] { return FossilRequest(FossilFunction::kStatus).ah() & (kRoom | kEmpty); };
    DriverInfo idle = AskDriverInfo();
    EXPECT_EQ(idle.outSize, 4096);
    EXPECT_EQ(idle.outFree, 4096);
    EXPECT_EQ(idle.inSize, 4096);
    EXPECT_EQ(lineStatus(), kRoom | kEmpty);

    // With the socket full, nothing the driver sends can leave the queue, which makes the figures
    // exact: 12 bytes queued leave 4096 - 12 = 4084 free.
    FillSocket();
    for (char c : std::string("twelve bytes")) SendChar(c);
    EXPECT_EQ(AskDriverInfo().outFree, 4096 - 12);
    EXPECT_EQ(lineStatus(), kRoom) << "room, not empty";
    while (LineTransmitRoom(0) > 0) SendChar('.');
    EXPECT_EQ(AskDriverInfo().outFree, 0);
    EXPECT_EQ(lineStatus(), 0);
    EXPECT_NE(FossilRequest(FossilFunction::kTransmitNoWait, 'x').ax, kFossilAccepted) << "a full buffer refuses";

    // The caller reads it all: the buffer empties.
    std::string got = testing_support::ReadCount(callerIn_, filled_ + 4096);
    // The 4096 are the twelve bytes and the 4084 dots that filled the queue up; the refused x is
    // not counted.
    EXPECT_EQ(got.size(), filled_ + 4096);
    EXPECT_EQ(got.substr(filled_, 12), "twelve bytes");
    FlushLines(5000);
    EXPECT_EQ(AskDriverInfo().outFree, 4096);
    EXPECT_EQ(lineStatus(), kRoom | kEmpty);
}

TEST_F(CallerScreen, UartRegisterEmptiesIntoTheQueueWithItsInterrupt) {
    Start(Kind::kSocket, true);
    const std::uint16_t base = session.uartBase;
    auto in = [&](std::uint16_t offset) { return PortIn(static_cast<std::uint16_t>(base + offset)); };
    auto out = [&](std::uint16_t offset, std::uint8_t v) { PortOut(static_cast<std::uint16_t>(base + offset), v); };
    constexpr std::uint8_t kBoth = LineStatus::TransmitHoldingEmpty | LineStatus::TransmitterEmpty;
    // The interrupt stays at the controller, so this test reads it itself.
    PortOut(Pic::kMasterData, static_cast<std::uint8_t>(PortIn(Pic::kMasterData) | (1u << session.irqNumber)));
    // A full socket keeps the bytes in the queue, so each stage can be looked at: first a free
    // register over a queue with something in it, then a full register over a full queue.
    FillSocket();
    out(UartRegister::InterruptEnable, InterruptEnable::TransmitHoldingEmpty);
    (void)in(UartRegister::InterruptId);  // the interrupt that came with enabling it
    out(UartRegister::TransmitHolding, 'A');
    EXPECT_EQ(in(UartRegister::LineStatus)&kBoth, LineStatus::TransmitHoldingEmpty)
        << "the register is free again; the transmitter still has the byte";
    EXPECT_EQ(in(UartRegister::InterruptId), InterruptId::TransmitHoldingEmpty);

    while (LineTransmitRoom(0) > 0) out(UartRegister::TransmitHolding, '.');
    // A and 4095 dots fill the queue, so Z is the one byte left in the register. That is the + 1
    // in the counts below.
    out(UartRegister::TransmitHolding, 'Z');
    EXPECT_EQ(UartStateOf(0).lineStatus & kBoth, 0) << "a full queue holds the byte in the register";
    EXPECT_EQ(in(UartRegister::InterruptId), InterruptId::NoInterruptPending);

    std::string got;
    std::thread caller([&] { got = testing_support::ReadCount(callerIn_, filled_ + 4096 + 1); });
    // Polling the status moves the byte on once there is room, and the
    // transmit interrupt comes with it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Reading the line status is itself what moves the byte on, so the loop needs no body. The
    // deadline keeps a stuck byte from hanging the test.
    while (!(in(UartRegister::LineStatus)&LineStatus::TransmitHoldingEmpty) &&
           std::chrono::steady_clock::now() < deadline) {
    }
    EXPECT_EQ(in(UartRegister::InterruptId), InterruptId::TransmitHoldingEmpty);
    caller.join();
    ASSERT_EQ(got.size(), filled_ + 4096 + 1);
    EXPECT_EQ(got[filled_], 'A');
    EXPECT_EQ(got.back(), 'Z');
    FlushLines(5000);
    EXPECT_EQ(in(UartRegister::LineStatus)&kBoth, kBoth) << "all sent";
}

TEST_F(CallerScreen, QueueAtTheEndGoesWhileTheLineTakesItElseIsGivenUp) {
    for (bool callerReads : {true, false}) {
        SCOPED_TRACE(callerReads ? "the caller reads on" : "the caller never reads again");
        Start(Kind::kSocket, false);
        FillSocket();
        while (LineTransmitRoom(0) > 0) SendChar('q');
        ASSERT_EQ(LineTransmitQueued(0), 4096u);
        std::string got;
        std::thread caller;
        if (callerReads) caller = std::thread([&] { got = testing_support::ReadCount(callerIn_, filled_ + 4096); });
        // The reading caller gets ample time; with nobody reading, the wait cannot succeed, so a
        // short one is enough to see it end.
        SendHeldTransmits(callerReads ? 5000 : 50);
        if (callerReads) {
            caller.join();
            EXPECT_EQ(got.size(), filled_ + 4096);
            EXPECT_EQ(got.substr(filled_), std::string(4096, 'q'));
        } else {
            EXPECT_EQ(LineTransmitQueued(0), 4096u) << "nothing taken, nothing lost from the queue meanwhile";
        }
    }
}

TEST_F(CallerScreen, HangUpWithBytesQueuedIsADroppedCarrier) {
    for (bool internalUart : {false, true}) {
        SCOPED_TRACE(internalUart ? "UART" : "FOSSIL");
        Start(Kind::kSocket, internalUart);
        FillSocket();
        for (char c : std::string("queued")) SendChar(c);
        // Without bytes still queued at the hang-up, the zero checked at the end would prove
        // nothing.
        ASSERT_GT(LineTransmitQueued(0), 0u);
        close(callerIn_);
        // Already closed, so it is taken off the list; Stop would otherwise close the number a
        // second time, when it may belong to another file. One erase is enough, as a socket is
        // listed once for both directions.
        fds_.erase(std::find(fds_.begin(), fds_.end(), callerIn_));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (LineCarrier(0) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_FALSE(CarrierDetect());
        EXPECT_TRUE(serialLink.carrierLost);
        EXPECT_EQ(LineTransmitQueued(0), 0u) << "an ended line's queue is dropped";
        EXPECT_EQ(LineTransmitRoom(0), 0u) << "and takes nothing more";
    }
}

}  // namespace
