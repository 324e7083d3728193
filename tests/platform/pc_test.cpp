/*
 * Drives the emulated PC through its software interrupts and its low memory, and checks the
 * answers a DOS program would get. The settings test reads environment variables into a
 * PcSettings, while the DOS test hands such structs straight to StartVirtualPc, so it doesn't
 * depend on the environment. The tests that call interrupts or raise IRQs start the virtual PC
 * first, because the calls act on its shared vectors and memory.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <unistd.h>

#include "platform/dos/files.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/pc.h"
#include "platform/pc/vectors.h"
#include "support/bbs_tree.h"

using namespace platform;

namespace {

Registers Call(std::uint8_t number, std::uint16_t ax, std::uint16_t cx = 0, std::uint16_t dx = 0) {
    Registers r;
    r.ax = ax;
    r.cx = cx;
    r.dx = dx;
    CallInterrupt(number, r);
    return r;
}

// A null string means the variable is unset, which differs from an empty one. The expected values
// after valid are compared only when valid is true.
struct SettingsCase {
    const char* version;
    const char* multitasker;
    bool valid;
    int major, minor;
    bool desqview, windows;
};

TEST(PcSettings, ComeFromTheEnvironmentWithDefaultsAndClearErrors) {
    // A single minor digit counts as tenths, so "3.3" is 3.30, and a missing minor is 0. A
    // trailing dot, a third minor digit, version 1.0 or a trailing comma is refused.
    const std::vector<SettingsCase> cases = {
        {nullptr, nullptr, true, 6, 22, false, false}, {"5.0", "none", true, 5, 0, false, false},
        {"3.3", "", true, 3, 30, false, false},        {"20.30", "Windows", true, 20, 30, false, true},
        {"10", "desqview", true, 10, 0, true, false},  {"6.22", "DESQview, windows", true, 6, 22, true, true},
        {"six", nullptr, false, 0, 0, false, false},   {"6.", nullptr, false, 0, 0, false, false},
        {"1.0", nullptr, false, 0, 0, false, false},   {"6.222", nullptr, false, 0, 0, false, false},
        {nullptr, "os2", false, 0, 0, false, false},   {nullptr, "windows,", false, 0, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version ? c.version : "(unset)") + " / " +
                     (c.multitasker ? c.multitasker : "(unset)"));
        // Unsetting matters as much as setting: otherwise a null case would read the value of the
        // case before it.
        if (c.version)
            setenv("TALLYMERE_DOS_VERSION", c.version, 1);
        else
            unsetenv("TALLYMERE_DOS_VERSION");
        if (c.multitasker)
            setenv("TALLYMERE_MULTITASKER", c.multitasker, 1);
        else
            unsetenv("TALLYMERE_MULTITASKER");
        PcSettings s;
        std::string problem;
        ASSERT_EQ(ReadPcSettings(s, &problem), c.valid);
        if (!c.valid) {
            EXPECT_NE(problem.find("TALLYMERE_"), std::string::npos) << problem;
            continue;
        }
        EXPECT_EQ(s.dosMajor, c.major);
        EXPECT_EQ(s.dosMinor, c.minor);
        EXPECT_EQ(s.desqview, c.desqview);
        EXPECT_EQ(s.windows, c.windows);
    }
    unsetenv("TALLYMERE_DOS_VERSION");
    unsetenv("TALLYMERE_MULTITASKER");
}

TEST(EmulatedDos, DateAndTimeAreTheHostsLocalTime) {
    StartVirtualPc();
    std::time_t before = std::time(nullptr);
    Registers date = Call(0x21, 0x2A00);
    Registers time = Call(0x21, 0x2C00);
    std::tm t{};
    // DOS reports the full year and months from 1; std::tm counts years from 1900 and months from
    // 0.
    t.tm_year = date.cx - 1900;
    t.tm_mon = date.dh() - 1;
    t.tm_mday = date.dl();
    t.tm_hour = time.ch();
    t.tm_min = time.cl();
    t.tm_sec = time.dh();
    // A negative value lets mktime work out whether daylight saving applies.
    t.tm_isdst = -1;
    std::time_t reported = std::mktime(&t);
    EXPECT_LE(std::abs(static_cast<long>(reported - before)), 2L);
    EXPECT_LT(time.dl(), 100);
}

TEST(EmulatedDos, VersionBusyFlagAndTheDesqviewProbe) {
    StartVirtualPc(PcSettings{20, 30, false, false});
    Registers v = Call(0x21, 0x3001);
    EXPECT_EQ(v.al(), 20);
    EXPECT_EQ(v.ah(), 30);

    Registers busy = Call(0x21, 0x3400);
    EXPECT_EQ((FarPointer{busy.es, busy.bx}), kInDosFlag);
    EXPECT_EQ(PeekByte(kInDosFlag), 0) << "DOS is idle between calls";

    // CX and DX spell "DESQ" in ASCII. Taken as a date, DH is month 0x53, or 83, so a plain DOS
    // must refuse it.
    EXPECT_EQ(Call(0x21, 0x2B01, 0x4445, 0x5351).al(), 0xFF) << "no DESQview: set date refuses the bad date";
    EXPECT_EQ(Call(0x2F, 0x1600).al(), 0x00) << "no Windows";
    Registers bios = Call(0x15, 0x1000);
    EXPECT_TRUE(bios.flags & Flag::kCarry) << "the BIOS knows no pause call";

    StartVirtualPc(PcSettings{6, 22, true, true});
    Registers dv = Call(0x21, 0x2B01, 0x4445, 0x5351);
    EXPECT_NE(dv.al(), 0xFF);
    EXPECT_EQ(dv.bx, kDesqviewVersion);
    // AL holds the major version and AH the minor: 3 and 0x0A, which is 10.
    EXPECT_EQ(Call(0x2F, 0x1600).ax, 0x0A03) << "Windows 3.10 in enhanced mode";
    EXPECT_EQ(Call(0x2F, 0x1680).al(), 0x00) << "the release is supported";
    EXPECT_FALSE(Call(0x15, 0x1000).flags & Flag::kCarry);
}

TEST(EmulatedBios, ClockTickCountsTheTimeOfDayAndEndsTheInterrupt) {
    StartVirtualPc();
    auto biosTicks = [] { return PeekWord(kBiosTickCount) | (std::uint32_t{PeekWord({0x40, 0x6E})} << 16); };
    std::uint32_t start = biosTicks();
    RaiseIrq(0, 5);
    EXPECT_EQ(biosTicks(), start + 5) << "each tick ended its interrupt, so the next one came";
    EXPECT_EQ(PendingIrqs(0), 0u);

    // Midnight wraps the count and raises the flag.
    PokeWord(kBiosTickCount, 0x00AF);
    // The count is now 0x1800AF, or 1573039, the last tick of a day of 1573040, so one more tick
    // must give 0.
    PokeWord({0x40, 0x6E}, 0x0018);
    RaiseIrq(0);
    EXPECT_EQ(biosTicks(), 0u);
    EXPECT_EQ(PeekByte(kBiosMidnightFlag), 1);
}

}  // namespace
