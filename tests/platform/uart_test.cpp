// The emulated 8250/16450: its register logic on its own, then the device on
// the port bus wired to a real line (a socket pair), reached only through
// port reads and writes as the program reaches it.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/host/lines.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/pc.h"
#include "platform/pc/uart_chip.h"
#include "platform/pc/vectors.h"

using namespace platform;

namespace {

TEST(UartLogic, InterruptIdentificationInTheChipsPriority) {
    struct Case {
        const char* what;
        std::uint8_t enable;
        std::uint8_t lineStatus;
        std::uint8_t modemStatus;
        bool transmitArmed;
        std::uint8_t id;
    };
    const std::uint8_t all = 0x0F;
    const std::uint8_t thre = LineStatus::TransmitHoldingEmpty;
    const std::vector<Case> cases = {
        {"nothing enabled", 0, LineStatus::DataReady | LineStatus::OverrunError, ModemStatus::DeltaCarrierDetect, true,
         InterruptId::NoInterruptPending},
        {"line status first", all, LineStatus::DataReady | LineStatus::OverrunError, ModemStatus::DeltaCarrierDetect,
         true, InterruptId::ReceiverLineStatus},
        {"then received data", all, LineStatus::DataReady, ModemStatus::DeltaCarrierDetect, true,
         InterruptId::ReceivedData},
        {"then the transmitter", all, thre, ModemStatus::DeltaCarrierDetect, true, InterruptId::TransmitHoldingEmpty},
        {"then the modem", all, thre, ModemStatus::DeltaClearToSend, false, InterruptId::ModemStatus},
        {"received data only enabled", InterruptEnable::ReceivedData, LineStatus::OverrunError | thre,
         ModemStatus::DeltaCarrierDetect, true, InterruptId::NoInterruptPending},
        {"a modem line that is on but did not change", all, thre, ModemStatus::CarrierDetect, false,
         InterruptId::NoInterruptPending},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Uart8250 u;
        u.interruptEnable = c.enable;
        u.lineStatus = c.lineStatus;
        u.modemStatus = c.modemStatus;
        u.transmitInterruptArmed = c.transmitArmed;
        EXPECT_EQ(UartInterruptId(u), c.id);
        u.modemControl = 0;
        EXPECT_FALSE(UartInterruptOutput(u)) << "OUT2 off keeps the interrupt off the bus";
        u.modemControl = ModemControl::Out2;
        EXPECT_EQ(UartInterruptOutput(u), c.id != InterruptId::NoInterruptPending);
    }
}

TEST(UartLogic, ReadsClearWhatTheDatasheetSaysTheyClear) {
    Uart8250 u;
    u.interruptEnable = 0x0F;
    UartReceive(u, 'A');
    UartReceive(u, 'B');
    EXPECT_EQ(UartRead(u, UartRegister::LineStatus), LineStatus::DataReady | LineStatus::OverrunError |
                                                         LineStatus::TransmitHoldingEmpty |
                                                         LineStatus::TransmitterEmpty);
    EXPECT_EQ(u.lineStatus & LineStatus::OverrunError, 0) << "reading the status clears its errors";
    EXPECT_EQ(UartRead(u, UartRegister::ReceiveBuffer), 'B');
    EXPECT_EQ(u.lineStatus & LineStatus::DataReady, 0);

    // Writing the transmit holding register empties it of nothing yet: the
    // byte is the device's to hand on.
    EXPECT_EQ(UartWrite(u, UartRegister::TransmitHolding, 'x'), std::optional<std::uint8_t>('x'));
    EXPECT_EQ(u.lineStatus & LineStatus::TransmitHoldingEmpty, 0);
    UartSetTransmitEmpty(u, true);
    EXPECT_EQ(UartRead(u, UartRegister::InterruptId), InterruptId::TransmitHoldingEmpty);
    EXPECT_EQ(UartRead(u, UartRegister::InterruptId), InterruptId::NoInterruptPending)
        << "reporting the transmitter's interrupt clears it";

    UartSetModemInputs(u, true, true, true);
    EXPECT_EQ(UartRead(u, UartRegister::ModemStatus),
              ModemStatus::CarrierDetect | ModemStatus::ClearToSend | ModemStatus::DataSetReady |
                  ModemStatus::DeltaCarrierDetect | ModemStatus::DeltaClearToSend | ModemStatus::DeltaDataSetReady);
    EXPECT_EQ(UartRead(u, UartRegister::ModemStatus),
              ModemStatus::CarrierDetect | ModemStatus::ClearToSend | ModemStatus::DataSetReady);

    // The divisor latch shares offsets 0 and 1.
    UartWrite(u, UartRegister::LineControl, LineControl::DivisorLatchAccess | 0x03);
    UartWrite(u, UartRegister::DivisorLow, 0x0C);
    UartWrite(u, UartRegister::DivisorHigh, 0x00);
    EXPECT_EQ(UartRead(u, UartRegister::DivisorLow), 0x0C);
    EXPECT_EQ(u.interruptEnable, 0x0F);
    UartWrite(u, UartRegister::LineControl, 0x03);
    EXPECT_EQ(UartRead(u, UartRegister::InterruptEnable), 0x0F);
    UartWrite(u, UartRegister::Scratch, 0x5A);
    EXPECT_EQ(UartRead(u, UartRegister::Scratch), 0x5A);
}

constexpr std::uint16_t kBase = 0x3F8;
constexpr int kIrq = 4;

int handlerRuns = 0;
std::string handlerBytes;
void ReceiveHandler(Registers&) {
    ++handlerRuns;
    std::uint8_t id = PortIn(kBase + UartRegister::InterruptId);
    if ((id & InterruptId::IdMask) == InterruptId::ReceivedData)
        handlerBytes += static_cast<char>(PortIn(kBase + UartRegister::ReceiveBuffer));
    PortOut(Pic::kMasterCommand, Pic::kNonSpecificEoi);
}

// COM1's UART at 3F8h on IRQ 4, on a socket pair whose other end is the
// caller.
class UartDevice : public ::testing::Test {
protected:
    void SetUp() override {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        program_ = sv[0];
        caller_ = sv[1];
        StartVirtualPc();
        ASSERT_TRUE(AttachLine(0, program_, program_));
        AttachUart(0, kBase, kIrq);
        handlerRuns = 0;
        handlerBytes.clear();
    }
    void TearDown() override {
        DetachUarts();
        CloseLines();
        close(program_);
        if (caller_ >= 0) close(caller_);
    }
    std::uint8_t In(std::uint16_t offset) { return PortIn(static_cast<std::uint16_t>(kBase + offset)); }
    void Out(std::uint16_t offset, std::uint8_t v) { PortOut(static_cast<std::uint16_t>(kBase + offset), v); }
    // Fills the line until the host takes no more, then the queue behind the
    // transmit register through the register; how many bytes that was.
    std::size_t FillLineAndQueue() {
        std::size_t filled = 0;
        char block[4096] = {};
        for (;;) {
            ssize_t n = send(program_, block, sizeof block, MSG_DONTWAIT);
            if (n <= 0) break;
            filled += static_cast<std::size_t>(n);
        }
        while (LineTransmitRoom(0) > 0) {
            Out(UartRegister::TransmitHolding, 0);
            ++filled;
        }
        return filled;
    }

    int program_ = -1, caller_ = -1;
};

TEST_F(UartDevice, StatusComesFromTheLine) {
    EXPECT_EQ(In(UartRegister::LineStatus), LineStatus::TransmitHoldingEmpty | LineStatus::TransmitterEmpty);
    EXPECT_EQ(In(UartRegister::ModemStatus),
              ModemStatus::CarrierDetect | ModemStatus::ClearToSend | ModemStatus::DataSetReady);
    EXPECT_EQ(In(UartRegister::InterruptId), InterruptId::NoInterruptPending);

    Out(UartRegister::TransmitHolding, 'H');
    Out(UartRegister::TransmitHolding, 'i');
    char got[2] = {};
    ASSERT_EQ(recv(caller_, got, 2, MSG_WAITALL), 2);
    EXPECT_EQ(std::string(got, 2), "Hi");

    // The caller hangs up: DCD and CTS drop, with their delta bits.
    close(caller_);
    caller_ = -1;
    for (int i = 0; i < 2500 && LineCarrier(0); ++i) usleep(2000);
    EXPECT_EQ(In(UartRegister::ModemStatus),
              ModemStatus::DataSetReady | ModemStatus::DeltaCarrierDetect | ModemStatus::DeltaClearToSend);
    // A dead line takes nothing: the byte stays in the register.
    Out(UartRegister::TransmitHolding, '!');
    EXPECT_EQ(In(UartRegister::LineStatus) & LineStatus::TransmitHoldingEmpty, 0);
}

TEST_F(UartDevice, FullLineHoldsTheTransmitRegisterUntilTheCallerReads) {
    std::size_t filled = FillLineAndQueue();
    Out(UartRegister::TransmitHolding, 'Z');
    EXPECT_EQ(In(UartRegister::LineStatus) & LineStatus::TransmitHoldingEmpty, 0);
    // The caller reads everything; the waiting byte goes out last.
    std::string got;
    char buf[65536];
    while (got.size() < filled + 1) {
        ssize_t n = recv(caller_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            got.append(buf, static_cast<std::size_t>(n));
        } else {
            In(UartRegister::LineStatus);  // the status read hands the waiting byte on
        }
    }
    EXPECT_EQ(got.back(), 'Z');
}

// A byte the line could not take yet when the program ends still reaches
// the caller, as a real chip would shift it out after the program.
TEST_F(UartDevice, ByteHeldAtTheEndIsSentOnceTheLineTakesIt) {
    std::size_t filled = FillLineAndQueue();
    Out(UartRegister::TransmitHolding, 'Z');
    ASSERT_EQ(UartStateOf(0).lineStatus & LineStatus::TransmitHoldingEmpty, 0);
    // The caller takes what the line holds; nothing reads the status again.
    std::vector<char> buf(filled);
    ASSERT_EQ(recv(caller_, buf.data(), filled, MSG_WAITALL), static_cast<ssize_t>(filled));

    SendHeldTransmits(5000);
    char last = 0;
    ASSERT_EQ(recv(caller_, &last, 1, MSG_WAITALL), 1);
    EXPECT_EQ(last, 'Z');
    EXPECT_NE(UartStateOf(0).lineStatus & LineStatus::TransmitHoldingEmpty, 0);
}

TEST_F(UartDevice, ReceiveInterruptOnlyWhileEnableOut2AndBothMasksAllow) {
    struct Case {
        const char* what;
        std::uint8_t enable;
        std::uint8_t modemControl;
        bool unmaskMaster;
        bool delivered;
    };
    const std::vector<Case> cases = {
        {"all open", InterruptEnable::ReceivedData, ModemControl::Out2, true, true},
        {"received data interrupt not enabled", 0, ModemControl::Out2, true, false},
        {"OUT2 off", InterruptEnable::ReceivedData, ModemControl::DataTerminalReady | ModemControl::RequestToSend, true,
         false},
        {"masked at the controller", InterruptEnable::ReceivedData, ModemControl::Out2, false, false},
    };
    SetIntVec(IrqVector(kIrq), CodeAddressOf(ReceiveHandler));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        SetIntVec(IrqVector(kIrq), CodeAddressOf(ReceiveHandler));
        std::uint8_t mask = Pic::kBiosMasterMask;
        if (c.unmaskMaster) mask = static_cast<std::uint8_t>(mask & ~(1u << kIrq));
        PortOut(Pic::kMasterData, mask);
        Out(UartRegister::InterruptEnable, c.enable);
        Out(UartRegister::ModemControl, c.modemControl);
        ASSERT_EQ(send(caller_, "ab", 2, 0), 2);
        // Both bytes are off the socket: one in the chip, one waiting behind it,
        // unless the handler took them.
        for (int i = 0; i < 2500 && handlerBytes.size() < 2 && LineReceived(0) == 0; ++i) usleep(2000);
        if (c.delivered) {
            EXPECT_EQ(handlerBytes, "ab") << "one interrupt a byte, from the line's own signal";
            EXPECT_EQ(handlerRuns, 2);
        } else {
            EXPECT_EQ(handlerRuns, 0);
            EXPECT_EQ(In(UartRegister::ReceiveBuffer), 'a') << "the byte waits in the chip";
        }
    }
}

TEST(UartBus, PortWithoutALineHasNoUart) {
    StartVirtualPc();
    AttachUart(1, 0x2F8, 3);
    EXPECT_EQ(PortIn(0x2F8 + UartRegister::LineStatus), 0xFF) << "an empty bus";
}

}  // namespace
