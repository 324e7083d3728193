#include "multitask/clock.h"

#include "multitask/environment.h"
#include "platform/dos/files.h"
#include "platform/pc/pc.h"
#include "platform/pc/services.h"
#include "platform/pc/vectors.h"
#include "platform/process.h"
#include "session/session.h"

ClockUnit clockUnit;

namespace {
constexpr std::size_t kProgramPathLength = 79;
}  // namespace

void StartClockService() {
    clockUnit.savedExitProc = platform::ExitProc();
    platform::ExitProc() = RestoreTimerVector;

    // The saved vector is in place before the first tick can reach TimerTick.
    clockUnit.savedTimerVector = platform::GetIntVec(platform::Vector::kClockTick);
    platform::SetIntVec(platform::Vector::kClockTick, platform::CodeAddressOf(TimerTick));

    platform::Registers regs;
    regs.SetAh(platform::DosFunction::kGetDate);
    platform::CallInterrupt(platform::Vector::kDos, regs);
    clockUnit.startYear = regs.cx;
    clockUnit.startMonth = regs.dh();
    clockUnit.startDay = regs.dl();
    regs = platform::Registers{};
    regs.SetAh(platform::DosFunction::kGetTime);
    platform::CallInterrupt(platform::Vector::kDos, regs);
    clockUnit.startHour = regs.ch();
    clockUnit.startMinute = regs.cl();
    clockUnit.startSecond = regs.dh();

    std::string path = platform::FExpand(platform::ProgramFileName());
    if (path.size() > kProgramPathLength) path.resize(kProgramPathLength);
    std::string dir, name, ext;
    platform::FSplit(path, dir, name, ext);
    if (dir.size() > kProgramDirLength) dir.resize(kProgramDirLength);
    clockUnit.programDir = dir;

    LocateInDosFlag();

    if (!DetectDesqview() && !DetectWindows()) DetectDosVersion();
}

// Entered with interrupts disabled; the interrupt return enables them again.
// Each counter is one atomic step, so the main line never sees half of one.
void TimerTick(platform::Registers&) {
    session.timeLeftTicks.fetch_sub(1);
    clockUnit.idleTicks.fetch_add(1);
    clockUnit.tickCount.fetch_add(1);
    // The previous handler ends the interrupt at the controller and keeps the
    // BIOS clock going.
    CallOldHandler(clockUnit.savedTimerVector);
}

void CallOldHandler(platform::FarPointer handler) {
    platform::Registers regs;
    platform::CallFarHandler(handler, regs);
}

void RestoreTimerVector() {
    platform::ExitProc() = clockUnit.savedExitProc;
    platform::SetIntVec(platform::Vector::kClockTick, clockUnit.savedTimerVector);
}

void LocateInDosFlag() {
    platform::Registers regs;
    regs.SetAh(platform::DosFunction::kGetInDosFlag);
    platform::CallInterrupt(platform::Vector::kDos, regs);
    clockUnit.inDosFlag = {regs.es, regs.bx};
}

bool DosIsIdle() { return clockUnit.inDosFlag.IsNull() || platform::PeekByte(clockUnit.inDosFlag) == 0; }
