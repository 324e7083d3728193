/*
 * Checks which multitasker the program believes it runs under, and which interrupt requests it
 * then makes to give up time or guard critical sections. StartOn puts recorders in front of the
 * emulated services at vectors 15h, 28h and 2Fh and only then starts the clock service, so the
 * requests made during detection are caught too. The detection tests compare the chosen kind and
 * hooks with a table. The hook tests move time by raising ticks by hand and read the recorded
 * requests, emptying the list between steps.
 */
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "multitask/clock.h"
#include "multitask/environment.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/pc.h"
#include "platform/pc/vectors.h"
#include "platform/process.h"
#include "session/session.h"
#include "support/program_state.h"

using namespace platform;

namespace {

// Every request the program makes of the multitaskers and DOS idle, as it
// reached the vector, before the emulated service answers it.
struct Request {
    std::uint8_t number;
    // A copy taken on entry, so answers the service later writes into the registers do not show
    // here.
    Registers regs;
};
std::vector<Request> requests;
// The emulated services' own vectors, saved by StartOn; each recorder needs its one to pass the
// request on.
FarPointer saved15, saved28, saved2F;
// An answer to int 2Fh AX=1600h other than the emulated one; 0 lets it answer.
std::uint8_t windowsProbeAnswer = 0;

void Record15(Registers& r) {
    requests.push_back({0x15, r});
    CallFarHandler(saved15, r);
}
void Record28(Registers& r) {
    requests.push_back({0x28, r});
    CallFarHandler(saved28, r);
}
// The time-slice release under test lasts one clock tick.
bool tickDuringRelease = false;

// Can also play two special parts: a release that takes a tick, and a Windows probe with a chosen
// answer.
void Record2F(Registers& r) {
    requests.push_back({0x2F, r});
    // The tick arrives inside the release call, so tickCount has already moved on when the caller
    // gets control back.
    if (r.ax == 0x1680 && tickDuringRelease) RaiseIrq(0);
    if (r.ax == 0x1600 && windowsProbeAnswer != 0) {
        r.SetAl(windowsProbeAnswer);
        // Returns without chaining, since the emulated service would otherwise give its own answer
        // to the probe.
        return;
    }
    CallFarHandler(saved2F, r);
}

void Tick(int n = 1) { RaiseIrq(0, static_cast<std::uint32_t>(n)); }

// Starts the program's clock unit on a virtual PC with these settings, the
// requests recorded from the start.
void StartOn(PcSettings settings, std::uint8_t probeAnswer = 0) {
    StartVirtualPc(settings);
    saved15 = GetIntVec(0x15);
    saved28 = GetIntVec(0x28);
    saved2F = GetIntVec(0x2F);
    SetIntVec(0x15, CodeAddressOf(Record15));
    SetIntVec(0x28, CodeAddressOf(Record28));
    SetIntVec(0x2F, CodeAddressOf(Record2F));
    windowsProbeAnswer = probeAnswer;
    requests.clear();
    testing_support::FreshProgramState();
    ExitProc() = nullptr;
    StartClockService();
}

// Lists the requests since the last call and empties the record, so each check sees only its own
// step. Int 28h carries no function number and is shown as 0x2800; the others are shown by AX
// alone, whichever vector they used.
std::vector<std::uint16_t> RequestsMade() {
    std::vector<std::uint16_t> made;
    for (const auto& r : requests) made.push_back(r.number == 0x28 ? 0x2800 : r.regs.ax);
    requests.clear();
    return made;
}

struct DetectionCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    PcSettings settings;
    // Passed to StartOn as the forced reply to the Windows probe; 0 leaves the reply to the
    // emulated service.
    std::uint8_t probeAnswer;
    EnvironmentKind envKind;
    HookProcedure timeSlice, enter, leave;
    bool criticalHooksOn;
    // Whether the AX=1600h probe is expected at all: it is not made once DESQview has been found.
    bool windowsAsked;
};

class Detection : public ::testing::TestWithParam<DetectionCase> {
protected:
    void TearDown() override { ExitProc() = nullptr; }
};

TEST_P(Detection, SetsTheKindAndInstallsItsHooks) {
    const DetectionCase& c = GetParam();
    StartOn(c.settings, c.probeAnswer);
    EXPECT_EQ(environment.envKind, c.envKind);
    EXPECT_EQ(environment.timeSliceHook, c.timeSlice);
    EXPECT_EQ(environment.enterCriticalHook, c.enter);
    EXPECT_EQ(environment.leaveCriticalHook, c.leave);
    EXPECT_EQ(environment.criticalHooksOn, c.criticalHooksOn);
    // Searches everything recorded since the start, as the probe may stand among other requests.
    bool asked = false;
    for (const auto& r : requests) asked = asked || (r.number == 0x2F && r.regs.ax == 0x1600);
    EXPECT_EQ(asked, c.windowsAsked);
}

// The settings give the DOS major and minor version, then whether DESQview and Windows are
// present. DESQview wins over Windows, and Windows over the DOS version. The probe answers 80h,
// 01h and FFh do not count as Windows, so the version decides: 5.0 with 80h is still kDos5, and
// 6.22 with FFh is still kDos. Major versions 10 and 20 mean OS/2.
INSTANTIATE_TEST_SUITE_P(
    Rows, Detection,
    ::testing::Values(
        DetectionCase{"Desqview",
                      {6, 22, true, false},
                      0,
                      EnvironmentKind::kDesqview,
                      DesqviewPause,
                      DesqviewEnterCritical,
                      DesqviewLeaveCritical,
                      true,
                      false},
        DetectionCase{"DesqviewWinsOverWindows",
                      {6, 22, true, true},
                      0,
                      EnvironmentKind::kDesqview,
                      DesqviewPause,
                      DesqviewEnterCritical,
                      DesqviewLeaveCritical,
                      true,
                      false},
        DetectionCase{"Windows",
                      {6, 22, false, true},
                      0,
                      EnvironmentKind::kWindows,
                      MultiplexReleaseSlice,
                      MultiplexEnterCritical,
                      MultiplexLeaveCritical,
                      true,
                      true},
        DetectionCase{"Answer80IsNotWindows",
                      {5, 0, false, false},
                      0x80,
                      EnvironmentKind::kDos5,
                      MultiplexReleaseSlice,
                      NoHook,
                      NoHook,
                      false,
                      true},
        DetectionCase{"Answer01IsNotWindows",
                      {6, 22, false, false},
                      0x01,
                      EnvironmentKind::kDos,
                      DosIdle,
                      NoHook,
                      NoHook,
                      false,
                      true},
        DetectionCase{"AnswerFFIsNotWindows",
                      {6, 22, false, false},
                      0xFF,
                      EnvironmentKind::kDos,
                      DosIdle,
                      NoHook,
                      NoHook,
                      false,
                      true},
        DetectionCase{"Os2Version10",
                      {10, 0, false, false},
                      0,
                      EnvironmentKind::kOs2,
                      MultiplexReleaseSlice,
                      NoHook,
                      NoHook,
                      false,
                      true},
        DetectionCase{"Os2Version20",
                      {20, 30, false, false},
                      0,
                      EnvironmentKind::kOs2,
                      MultiplexReleaseSlice,
                      NoHook,
                      NoHook,
                      false,
                      true},
        DetectionCase{"Dos5",
                      {5, 0, false, false},
                      0,
                      EnvironmentKind::kDos5,
                      MultiplexReleaseSlice,
                      NoHook,
                      NoHook,
                      false,
                      true},
        DetectionCase{"Dos6", {6, 22, false, false}, 0, EnvironmentKind::kDos, DosIdle, NoHook, NoHook, false, true},
        DetectionCase{"Dos3", {3, 30, false, false}, 0, EnvironmentKind::kDos, DosIdle, NoHook, NoHook, false, true}),
    [](const ::testing::TestParamInfo<DetectionCase>& info) { return std::string(info.param.name); });

class Hooks : public ::testing::Test {
protected:
    void TearDown() override { ExitProc() = nullptr; }
};

TEST_F(Hooks, PacedReleaseComesAtMostOnceEveryFourTicks) {
    StartOn({5, 0, false, false});
    // Discards the requests made by detection, which would otherwise be counted as releases.
    requests.clear();
    for (int t = 0; t < 4; ++t) {
        GiveTimeSlice();
        // No tick follows the fourth call, so the calls come at ticks 0, 1, 2 and 3, and the next
        // tick is the fourth.
        if (t < 3) Tick();
    }
    EXPECT_TRUE(RequestsMade().empty()) << "no release before tick 4";
    Tick();  // tick 4
    GiveTimeSlice();
    // This second call in the same tick is held back, because the release just made has restarted
    // the wait.
    GiveTimeSlice();
    EXPECT_EQ(RequestsMade(), (std::vector<std::uint16_t>{0x1680}));
    Tick(3);
    GiveTimeSlice();
    EXPECT_TRUE(RequestsMade().empty()) << "3 ticks after the last release";
    Tick();
    GiveTimeSlice();
    EXPECT_EQ(RequestsMade(), (std::vector<std::uint16_t>{0x1680}));
}

TEST_F(Hooks, PacingCountsFromTheEndOfTheLastRelease) {
    // A release that lasts a tick: the next one is 4 ticks after it ended.
    StartOn({6, 22, false, true});
    Tick(4);
    requests.clear();
    tickDuringRelease = true;
    GiveTimeSlice();
    // Nothing in StartOn resets this flag, so left on it would add a tick to later releases, here
    // and in other tests.
    tickDuringRelease = false;
    EXPECT_EQ(RequestsMade(), (std::vector<std::uint16_t>{0x1680}));
    EXPECT_EQ(clockUnit.tickCount.load(), 5);
    // The release began at tick 4 and ended at 5. Three ticks later the count is 8: four since it
    // began, which would allow a release, but only three since it ended, so none comes until tick
    // 9.
    EXPECT_EQ(environment.lastSliceTick, 5);
    Tick(3);
    GiveTimeSlice();
    EXPECT_TRUE(RequestsMade().empty()) << "3 ticks after the release ended";
    Tick();
    GiveTimeSlice();
    EXPECT_EQ(RequestsMade(), (std::vector<std::uint16_t>{0x1680}));
}

TEST_F(Hooks, RequestsCarryOnlyTheirFunctionWhateverCameBack) {
    StartOn({6, 22, true, false});
    // Lets enough ticks pass that pacing could not hold the pause back.
    Tick(4);
    requests.clear();
    environment.enterCriticalHook();
    DesqviewPause();
    environment.leaveCriticalHook();
    ASSERT_EQ(requests.size(), 3u);
    // In the order of the calls above: enter critical, pause, leave critical.
    const std::uint16_t expected[] = {0xDE1C, 0x1000, 0x101C};
    for (std::size_t i = 0; i < 3; ++i) {
        const Registers& r = requests[i].regs;
        EXPECT_EQ(requests[i].number, 0x15);
        EXPECT_EQ(r.ax, expected[i]);
        // The OR is zero only if every register in it is zero, so a value left over from an
        // earlier request's answer would show up here.
        EXPECT_EQ(r.bx | r.cx | r.dx | r.bp | r.si | r.di | r.ds | r.es | r.flags, 0);
    }
}

TEST_F(Hooks, UnderWindowsTheRequestsGoOnHoweverLongTheProgramRuns) {
    StartOn({6, 22, false, true});
    // Near the end of the 32-bit count and past it, the pacing still holds.
    clockUnit.tickCount = INT32_MAX - 5;
    // Set equal to tickCount, so the first release is due four ticks on, as after a fresh one.
    environment.lastSliceTick = INT32_MAX - 5;
    std::vector<std::uint16_t> made;
    for (int t = 0; t < 12; ++t) {
        environment.enterCriticalHook();
        GiveTimeSlice();
        environment.leaveCriticalHook();
        // Gathered on every pass, because RequestsMade empties the record each time.
        for (auto ax : RequestsMade()) made.push_back(ax);
        Tick();
    }
    int releases = 0, enters = 0, leaves = 0;
    for (auto ax : made) {
        releases += ax == 0x1680;
        enters += ax == 0x1681;
        leaves += ax == 0x1682;
    }
    EXPECT_EQ(enters, 12);
    EXPECT_EQ(leaves, 12);
    // The releases come at INT32_MAX - 1 and, four ticks later, at INT32_MIN + 2. The pacing has
    // to work on the distance between the two counts; comparing their sizes would stop the
    // releases once the count turned negative.
    EXPECT_EQ(releases, 2) << "at 4 and 8 ticks on, across the wrap of tickCount";
    EXPECT_LT(clockUnit.tickCount.load(), 0);
}

TEST_F(Hooks, DosIdleOnEveryCallWithoutPacing) {
    StartOn({6, 22, false, false});
    requests.clear();
    // No tick passes between the three calls, yet each makes its int 28h request.
    for (int i = 0; i < 3; ++i) GiveTimeSlice();
    EXPECT_EQ(RequestsMade(), (std::vector<std::uint16_t>{0x2800, 0x2800, 0x2800}));
    // Without a multitasker these hooks are NoHook, so they can be called without a check and make
    // no request.
    environment.enterCriticalHook();
    environment.leaveCriticalHook();
    EXPECT_TRUE(RequestsMade().empty());
}

}  // namespace
