#include <gtest/gtest.h>

#include <vector>

#include "platform/pc/interrupts.h"
#include "platform/pc/pc.h"
#include "platform/pc/vectors.h"

using namespace platform;

namespace {

class VirtualPcTest : public ::testing::Test {
protected:
    void SetUp() override { StartVirtualPc(); }
};

bool enabledInside = true;
void FillRegisters(Registers& r) {
    enabledInside = InterruptsEnabled();
    r = Registers{0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x8888, 0x9999, Flag::kCarry};
}

TEST_F(VirtualPcTest, SoftwareInterruptRunsTheVectorsHandlerAndStoresAllTenRegistersBack) {
    SetIntVec(0x60, CodeAddressOf(FillRegisters));
    Registers r;
    CallInterrupt(0x60, r);
    EXPECT_EQ(r.ax, 0x1111);
    EXPECT_EQ(r.bp, 0x5555);
    EXPECT_EQ(r.es, 0x9999);
    EXPECT_EQ(r.flags, Flag::kCarry);
    EXPECT_FALSE(enabledInside) << "the processor disables interrupts on entry";
    EXPECT_TRUE(InterruptsEnabled()) << "and the interrupt return restores the flag";

    // A vector that points at no code is a bare interrupt return.
    SetIntVec(0x61, {0x1234, 0x5678});
    Registers untouched{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    CallInterrupt(0x61, untouched);
    EXPECT_EQ(untouched.ax, 1);
    EXPECT_EQ(untouched.flags, 10);
}

TEST_F(VirtualPcTest, VectorsAreFarPointersInTheTableAtAddressZero) {
    FarPointer handler = CodeAddressOf(FillRegisters);
    EXPECT_EQ(CodeAddressOf(FillRegisters), handler) << "one handler, one address";
    SetIntVec(0x60, handler);
    EXPECT_EQ(PeekWord({0, 0x180}), handler.offset);
    EXPECT_EQ(PeekWord({0, 0x182}), handler.segment);
    EXPECT_EQ(GetIntVec(0x60), handler);
    EXPECT_EQ(GetIntVec(0x08), kBiosClockEntry);
    EXPECT_EQ(PortIn(0x3F8), 0xFF) << "nothing attached to COM1's ports";
}

// A device handler that records the order of events and ends the interrupt
// only when told to.
std::vector<int> events;
bool sendEoi = true;
void Irq0Handler(Registers&) {
    events.push_back(0);
    PortOut(0x20, 0x20);
}
void Irq4Handler(Registers&) {
    events.push_back(4);
    if (sendEoi) PortOut(0x20, 0x20);
}

TEST_F(VirtualPcTest, HardwareInterruptsWaitWhileDisabledMaskedOrOutrankedAndAreNotLost) {
    events.clear();
    sendEoi = true;
    SetIntVec(0x08, CodeAddressOf(Irq0Handler));
    SetIntVec(0x0C, CodeAddressOf(Irq4Handler));

    DisableInterrupts();
    RaiseIrq(0, 3);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(PendingIrqs(0), 3u);
    EnableInterrupts();
    EXPECT_EQ(events, (std::vector<int>{0, 0, 0}));

    // IRQ 4 is masked after the BIOS start-up; it waits for the unmask.
    events.clear();
    RaiseIrq(4);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(PortIn(0x20) & 0x10, 0x10) << "the request shows in the IRR";
    PortOut(0x21, static_cast<std::uint8_t>(PortIn(0x21) & ~0x10));
    EXPECT_EQ(events, (std::vector<int>{4}));

    // Without its end of interrupt IRQ 4 stays in service: another IRQ 4
    // waits, the timer (higher priority) still gets through.
    events.clear();
    sendEoi = false;
    RaiseIrq(4);
    RaiseIrq(4);
    RaiseIrq(0);
    EXPECT_EQ(events, (std::vector<int>{4, 0}));
    PortOut(0x20, 0x0B);
    EXPECT_EQ(PortIn(0x20), 0x10) << "IRQ 4 in service";
    sendEoi = true;
    PortOut(0x20, 0x20);
    EXPECT_EQ(events, (std::vector<int>{4, 0, 4}));
    EXPECT_EQ(PortIn(0x20), 0x00);
}

}  // namespace
