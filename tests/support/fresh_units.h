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
#include "platform/files.h"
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
    platform::FileMode() = platform::OpenMode{};
}

}  // namespace testing_support
