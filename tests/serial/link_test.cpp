// The serial link over the virtual PC with a real line (a socket pair): the
// choice of driver, the FOSSIL driver's open and close, the internal UART
// driver's ring buffer and interrupt wiring, and SendChar's one-minute guard.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "multitask/clock.h"
#include "multitask/environment.h"
#include "platform/host/console.h"
#include "platform/host/lines.h"
#include "platform/pc/fossil_bios.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/pc.h"
#include "platform/pc/uart_chip.h"
#include "platform/pc/vectors.h"
#include "platform/process.h"
#include "serial/fossil_driver.h"
#include "serial/link.h"
#include "serial/uart_driver.h"
#include "session/session.h"
#include "support/program_state.h"
#include "support/screen.h"
#include "support/sockets.h"

using namespace platform;

namespace {

// COM1 with a caller on a socket pair, a remote session, every unit of the
// link as the program starts it.
class SerialLink : public ::testing::Test {
protected:
    void SetUp() override { Start(PcSettings{}); }
    void Start(const PcSettings& pc, LineProtocol protocol = LineProtocol::kRaw) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        program_ = sv[0];
        caller_ = sv[1];
        ASSERT_TRUE(AttachLine(0, program_, program_, nullptr, protocol));
        StartVirtualPc(pc);
        testing_support::FreshProgramState();
        session.localMode = false;
        session.localEcho = true;
        ExitProc() = nullptr;
        screen_.Restart();
    }
    // Tests that loop over cases call this themselves before each new start, and the framework
    // calls it once more at the end. caller_ may already be -1 where a test hung up, and then
    // there is nothing to close.
    void TearDown() override {
        DetachUarts();
        CloseLines();
        close(program_);
        if (caller_ >= 0) close(caller_);
        ExitProc() = nullptr;
        StartVirtualPc();
    }
    std::string Screen() { return screen_.Text(); }
    // Fills the line until the host takes no more, and the transmit queue
    // behind it: the caller stopped reading.
    void FillLine() {
        // A small send buffer lets the host refuse data after a few blocks. MSG_DONTWAIT makes
        // send fail at that point instead of blocking the test forever.
        int small = 4096;
        setsockopt(program_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        char block[4096] = {};
        while (send(program_, block, sizeof block, MSG_DONTWAIT) > 0) {
        }
        // With the socket full, queued bytes have nowhere to drain, so this loop ends when the
        // queue refuses one.
        while (LineQueueByte(0, 0)) {
        }
    }
    // Runs the exit chain as the runtime does.
    static void RunExitChain() {
        // ExitProc is emptied before the call, so a procedure can link its predecessor back in and
        // the loop goes on with that one. Without the reset, a procedure that links nothing would
        // be called again and again.
        while (ExitProcedure p = ExitProc()) {
            ExitProc() = nullptr;
            p();
        }
    }
    // The `count` bytes expected, and whatever else the line was given.
    std::string CallerGot(std::size_t count) {
        // Reading stops at `count` first, then the line is flushed and the rest is collected, so a
        // stray or doubled byte makes the caller's string too long and fails the comparison.
        std::string got = testing_support::ReadCount(caller_, count);
        FlushLines(2000);
        return got + testing_support::ReadWaiting(caller_);
    }

    int program_ = -1, caller_ = -1;
    testing_support::CapturedScreen screen_;
};

TEST_F(SerialLink, FossilWhenPresentInternalDriverOtherwise) {
    struct Case {
        const char* what;
        bool fossil;
        std::uint8_t options;
        CommOpenResult result;
        CommDriverKind driver;
        bool closeFossilLinked;
    };
    const std::vector<Case> cases = {
        {"FOSSIL found", true, 0, CommOpenResult::kOpen, CommDriverKind::kFossil, false},
        {"FOSSIL found, F@: closed at exit", true, CommOption::kCloseFossil, CommOpenResult::kOpen,
         CommDriverKind::kFossil, true},
        {"F-: no FOSSIL request", true, CommOption::kInternalUart, CommOpenResult::kOpen, CommDriverKind::kInternalUart,
         false},
        {"F+ and no FOSSIL: nothing opened", false, CommOption::kFossilRequired, CommOpenResult::kNoFossil,
         CommDriverKind::kNone, false},
        {"F@ and no FOSSIL: the internal driver, CloseFossil not linked", false, CommOption::kCloseFossil,
         CommOpenResult::kOpen, CommDriverKind::kInternalUart, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp has already started a PC with default settings. It is taken down because the
        // presence of a FOSSIL is handed over when the virtual PC starts.
        TearDown();
        PcSettings pc;
        pc.fossil = c.fossil;
        Start(pc);
        session.commOptions = c.options;
        EXPECT_EQ(SelectCommDriver(), c.result);
        EXPECT_EQ(serialLink.commDriver, c.driver);
        // This checks both directions: the exit procedure must be CloseFossil in the F@ case with
        // a FOSSIL, and must not be in the other cases.
        EXPECT_EQ(ExitProc() == CloseFossil, c.closeFossilLinked);
        if (c.driver == CommDriverKind::kFossil) {
            EXPECT_EQ(serialLink.commStatusText, " " + std::string(kFossilIdent));
            EXPECT_TRUE(FossilActive(0));
            RunExitChain();
            // In the first case nothing in the chain closes the driver and it stays active; in the
            // F@ case CloseFossil has run and FossilActive turns false.
            EXPECT_EQ(FossilActive(0), !c.closeFossilLinked) << "deinitialised at exit only when asked";
        }
        if (c.driver == CommDriverKind::kInternalUart) {
            EXPECT_EQ(serialLink.commStatusText, " Internal Comm Active");
        }
        if (c.driver == CommDriverKind::kNone) {
            EXPECT_EQ(ExitProc(), nullptr);
        }
    }
}

TEST_F(SerialLink, FossilIdentLongerThan78IsCut) {
    std::string ident;
    for (int i = 0; i < 100; ++i) ident += static_cast<char>('A' + i % 26);
    SetFossilIdent(ident);
    ASSERT_EQ(SelectCommDriver(), CommOpenResult::kOpen);
    // One leading blank plus the first 78 of the 100 characters gives 79.
    EXPECT_EQ(serialLink.commStatusText.size(), 79u);
    EXPECT_EQ(std::string(serialLink.commStatusText.view()), " " + ident.substr(0, 78));
}

TEST_F(SerialLink, SendCharReachesTheCallerThroughEitherDriver) {
    for (std::uint8_t options : {std::uint8_t{0}, CommOption::kInternalUart}) {
        SCOPED_TRACE(options);
        TearDown();
        SetUp();
        session.commOptions = options;
        ASSERT_EQ(SelectCommDriver(), CommOpenResult::kOpen);
        for (char c : std::string("Hello\r\n\x07\xff")) SendChar(c);
        EXPECT_EQ(CallerGot(9), std::string("Hello\r\n\x07\xff"));
        EXPECT_EQ(clockUnit.idleTicks.load(), 1);
        EXPECT_TRUE(CarrierDetect());
    }
}

TEST_F(SerialLink, LocalSessionSendsNothingAndAlwaysHasCarrier) {
    session.localMode = true;
    // The count starts far from 1, so finding 1 afterwards shows that SendChar restarts it even
    // when nothing is sent.
    clockUnit.idleTicks.store(500);
    SendChar('x');
    EXPECT_EQ(clockUnit.idleTicks.load(), 1);
    close(caller_);
    caller_ = -1;
    EXPECT_TRUE(CarrierDetect());
    EXPECT_FALSE(serialLink.carrierLost);
}

// The tick stands still in-process; the time-slice hook moves it on, a lot
// at a time, so the minute passes at once.
void TimePasses() { clockUnit.idleTicks.fetch_add(300); }

TEST_F(SerialLink, PortThatTakesNothingForAMinuteEndsTheRun) {
    struct Case {
        const char* what;
        std::uint8_t options;
        bool hangUp;
        bool carrierWatch;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"FOSSIL, caller stopped reading", 0, false, true, "No input for 2 minutes.\r\n"},
        {"UART, caller stopped reading", CommOption::kInternalUart, false, true, "No input for 2 minutes.\r\n"},
        {"FOSSIL, caller hung up", 0, true, true, "Carrier Dropped.\r\n"},
        {"UART, caller hung up", CommOption::kInternalUart, true, true, "Carrier Dropped.\r\n"},
        // With /K the carrier always reads present: the minute runs out.
        {"UART, hung up, carrier watch off", CommOption::kInternalUart, true, false, "No input for 2 minutes.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        session.commOptions = c.options;
        session.carrierWatch = c.carrierWatch;
        environment.timeSliceHook = TimePasses;
        ASSERT_EQ(SelectCommDriver(), CommOpenResult::kOpen);
        // The line is filled while the caller is still connected, since sending to a closed peer
        // fails and by default raises SIGPIPE. The full queue is what makes SendChar wait.
        FillLine();
        if (c.hangUp) {
            close(caller_);
            caller_ = -1;
            // The hang-up may take a while to show, so carrier is polled up to 2500 times, 2 ms
            // apart, which is at least five seconds before giving up.
            for (int i = 0; i < 2500 && LineCarrier(0); ++i) usleep(2000);
        }
        int exitCode = -1;
        // The end of the run reaches the test as a ProgramEnd exception. If neither send throws,
        // exitCode keeps its -1, so the check for 0 also proves that the run ended.
        try {
            SendChar('x');
            SendChar('y');
        } catch (const ProgramEnd& end) {
            exitCode = end.exitCode;
        }
        EXPECT_EQ(exitCode, 0);
        EXPECT_EQ(Screen(), "Program timeout.  " + c.said + "Returning control to BBS.\r\n");
        // Both conditions are needed: in the last case the caller has hung up, but with the watch
        // off carrierLost must stay false.
        EXPECT_EQ(serialLink.carrierLost, c.hangUp && c.carrierWatch);
        // A dropped carrier can end the wait before the minute is over, so the tick count is
        // checked only where the caller stayed.
        if (!c.hangUp) {
            // FOSSIL gives up one tick later than the internal driver.
            EXPECT_GE(clockUnit.idleTicks.load(), kSendTimeoutTicks + (c.options == 0 ? 1 : 0));
        }
    }
}

TEST_F(SerialLink, RingBufferTakes1024AndDropsThe1025th) {
    session.commOptions = CommOption::kInternalUart;
    // IRQ 4 arrives at vector 0x08 + 4 = 0x0C. The old vector is kept to prove at the end that the
    // exit chain puts it back.
    FarPointer before = GetIntVec(0x0C);
    ASSERT_EQ(SelectCommDriver(), CommOpenResult::kOpen);
    EXPECT_EQ(GetIntVec(0x0C), CodeAddressOf(UartInterrupt));
    // 0xEF has only bit 4 clear, so the mask opens IRQ 4 and leaves the other bits as the BIOS set
    // them.
    EXPECT_EQ(PortIn(Pic::kMasterData), Pic::kBiosMasterMask & 0xEF) << "IRQ 4 open";
    EXPECT_EQ(PortIn(Pic::kSlaveData), Pic::kBiosSlaveMask) << "the slave is not touched";
    EXPECT_EQ(uart.rxBuffer[0], ' ');

    std::string bytes;
    // The pattern repeats every 251 bytes, which does not divide 1024. The 1025th byte is 1024 %
    // 251 = 20 while the first is 0, so writing it over the oldest slot would show in the
    // comparison below.
    for (int i = 0; i < 1025; ++i) bytes += static_cast<char>(i % 251);
    FeedLine(0, bytes);
    EXPECT_EQ(uart.rxCount.load(), 1024);
    // The indexes count from 1. After 1024 bytes the head is back at 1 and equals the tail, so a
    // full buffer can be told from an empty one only by rxCount.
    EXPECT_EQ(uart.rxHead.load(), 1) << "wrapped from 1024";
    EXPECT_EQ(uart.rxTail, 1);
    EXPECT_EQ(std::string(uart.rxBuffer.begin(), uart.rxBuffer.end()), bytes.substr(0, 1024));
    EXPECT_EQ(LineReceived(0), 0u) << "the 1025th was taken off the chip as well";
    EXPECT_EQ(PortIn(0x3F8 + UartRegister::LineStatus) & LineStatus::DataReady, 0);

    RunExitChain();
    EXPECT_EQ(GetIntVec(0x0C), before);
    // 0x0B is DTR (1) + RTS (2) + OUT2 (8). Dropping DTR here could make a modem hang up on the
    // caller.
    EXPECT_EQ(PortIn(0x3F8 + UartRegister::ModemControl), 0x0B) << "DTR and RTS stay up for the BBS";
    EXPECT_EQ(PortIn(0x3F8 + UartRegister::InterruptEnable), InterruptEnable::ReceivedData);
}

TEST_F(SerialLink, TelnetLineDoubles255AndKeepsNegotiationOutOfTheRingBuffer) {
    for (std::uint8_t options : {std::uint8_t{0}, CommOption::kInternalUart}) {
        SCOPED_TRACE(options);
        TearDown();
        Start(PcSettings{}, LineProtocol::kTelnet);
        session.commOptions = options;
        ASSERT_EQ(SelectCommDriver(), CommOpenResult::kOpen);
        for (char c : std::string("x\xffy")) SendChar(c);
        // Three characters become four bytes, because telnet uses 255 as its command byte and a
        // literal one must be sent twice.
        EXPECT_EQ(CallerGot(4), "x\xff\xffy");
        if (options != CommOption::kInternalUart) continue;
        // A window-size report and an answer to the BBS amid the keys.
        FeedLine(0, std::string("a\377\375\001b\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0\xff\xff\r\x00", 18));
        // Of the 18 bytes fed, the three-byte answer and the nine-byte window report vanish, the
        // doubled 255 becomes one, and the NUL after CR is dropped. That leaves a, b, 255 and CR.
        // The explicit length is needed because the data contains NULs.
        EXPECT_EQ(uart.rxCount.load(), 4);
        EXPECT_EQ(std::string(uart.rxBuffer.begin(), uart.rxBuffer.begin() + 4), "ab\xff\r");
    }
}

TEST_F(SerialLink, IrqOnTheSlaveControllerEndsTheInterruptOnBoth) {
    // /I:A:02E8 - IRQ 10 through the cascade.
    session.commOptions = CommOption::kInternalUart;
    // IRQ 10 is input 2 of the slave, hence vector 0x70 + 2 = 0x72 and a slave mask with bit 2
    // clear. The master mask clears bit 2 as well, since the slave reports through IRQ 2.
    session.uartBase = 0x2E8;
    session.irqNumber = 10;
    session.irqVector = 0x72;
    session.picMasterMask = 0xFB;
    session.picSlaveMask = 0xFB;
    session.irqOnSlave = true;
    // The chip is moved to the new address and IRQ before the driver is selected, so that the
    // driver finds it where the session says.
    DetachUarts();
    AttachUart(0, 0x2E8, 10);
    ASSERT_EQ(SelectCommDriver(), CommOpenResult::kOpen);
    EXPECT_EQ(PortIn(Pic::kMasterData), Pic::kBiosMasterMask & 0xFB);
    EXPECT_EQ(PortIn(Pic::kSlaveData), Pic::kBiosSlaveMask & 0xFB);
    FeedLine(0, "abc");
    EXPECT_EQ(uart.rxCount.load(), 3);
    EXPECT_EQ(std::string(uart.rxBuffer.begin(), uart.rxBuffer.begin() + 3), "abc");
    // Nothing left in service on either controller.
    PortOut(Pic::kMasterCommand, Pic::kReadInService);
    PortOut(Pic::kSlaveCommand, Pic::kReadInService);
    // After the read-in-service command the port returns the in-service register. A missing
    // end-of-interrupt would leave bit 2, value 4, set on that controller.
    EXPECT_EQ(PortIn(Pic::kMasterCommand), 0);
    EXPECT_EQ(PortIn(Pic::kSlaveCommand), 0);
}

TEST_F(SerialLink, CriticalSectionHooksBracketTheHandler) {
    // Lambdas without captures can reach the trail only because it is static. It therefore
    // outlives the test and is cleared first.
    static std::string trail;
    trail.clear();
    environment.criticalHooksOn = true;
    environment.enterCriticalHook = [] { trail += '('; };
    environment.leaveCriticalHook = [] { trail += ')'; };
    session.commOptions = CommOption::kInternalUart;
    ASSERT_EQ(SelectCommDriver(), CommOpenResult::kOpen);
    FeedLine(0, "xy");
    // Two bytes cause two interrupts, each entering and leaving once. Nested or shared sections
    // would give another pattern, such as "(())" or "()".
    EXPECT_EQ(trail, "()()");
}

TEST_F(SerialLink, Com5WithoutAnAddressIsRefusedByTheInternalDriver) {
    // Index 4 is COM5, counting from 0, and a base of 0 stands for no address. The refusal must
    // leave the exit chain empty, as there is nothing to undo.
    session.portIndex = 4;
    session.uartBase = 0;
    session.commOptions = CommOption::kInternalUart;
    EXPECT_EQ(SelectCommDriver(), CommOpenResult::kNoUartAddress);
    EXPECT_EQ(serialLink.commDriver, CommDriverKind::kNone);
    EXPECT_EQ(ExitProc(), nullptr);
}

}  // namespace
