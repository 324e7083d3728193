#include "multitask/clock.h"

#include "platform/process.h"

ClockUnit clockUnit;

namespace {
platform::ExitProcedure savedExitProcClock = nullptr;
}

void StartClockService() {
    savedExitProcClock = platform::ExitProc();
    platform::ExitProc() = RestoreTimerVector;
}

void RestoreTimerVector() {
    platform::ExitProc() = savedExitProcClock;
}

bool DosIsIdle() { return clockUnit.inDosFlag == nullptr || *clockUnit.inDosFlag == 0; }
