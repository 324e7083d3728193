// Every unit back to its initial values, so each night a test or fuzz input
// runs starts as a new program would. The sysop's report is off: its lines
// are no part of what these runs compare.
#pragma once

#include "counter/driver.h"
#include "platform/process.h"
#include "support/program_state.h"

namespace testing_support {

inline void FreshCountingUnits() {
    FreshProgramState();
    report.enabled = false;
}

// One whole counting night with every unit fresh, as the next run of the
// program would have it: 0 for a normal end, else the run-time error it
// ended with.
inline int FreshNight() {
    FreshCountingUnits();
    try {
        RunCountingNight();
    } catch (const platform::ProgramEnd& end) {
        return end.runtimeError;
    }
    return 0;
}

}  // namespace testing_support
