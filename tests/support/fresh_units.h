// Every unit a counting night reads, back to its documented initial values, so
// each night a test or fuzz input runs starts as a new program would. The
// sysop's report is off: its lines are no part of what these runs compare.
#pragma once

#include "counter/config.h"
#include "counter/driver.h"
#include "counter/files.h"
#include "counter/halloffame.h"
#include "counter/journal.h"
#include "counter/report.h"
#include "counter/temp_copy.h"
#include "platform/dos/files.h"
#include "platform/process.h"
#include "session/session.h"
#include "terminal/output.h"

namespace testing_support {

inline void FreshCountingUnits() {
    config = ConfigUnit{};
    files = FilesUnit{};
    driver = DriverUnit{};
    journal = JournalUnit{};
    session = SessionRecord{};
    output = OutputUnit{};
    report = ReportUnit{};
    report.enabled = false;
    hallOfFame = HallOfFameUnit{};
    tempCopy = TempCopyUnit{};
    platform::FileMode() = platform::OpenMode{};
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
