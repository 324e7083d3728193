// The whole program's state back to what a new run of the program starts
// with: every unit, so a test cannot leave one from the test before. A test
// that needs a unit otherwise sets its fields after this.
#pragma once

#include "counter/bulletins.h"
#include "counter/config.h"
#include "counter/driver.h"
#include "counter/files.h"
#include "counter/halloffame.h"
#include "counter/journal.h"
#include "counter/report.h"
#include "counter/temp_copy.h"
#include "door/cmdline.h"
#include "door/dropfiles.h"
#include "door/errors.h"
#include "multitask/clock.h"
#include "multitask/environment.h"
#include "platform/dos/files.h"
#include "serial/link.h"
#include "serial/uart_driver.h"
#include "session/session.h"
#include "terminal/console.h"
#include "terminal/identity.h"
#include "terminal/output.h"
#include "terminal/shared_files.h"

namespace testing_support {

inline void FreshProgramState() {
    session = SessionRecord{};
    environment = EnvironmentUnit{};
    clockUnit = ClockUnit{};
    serialLink = SerialLinkUnit{};
    uart = UartUnit{};
    terminal = TerminalUnit{};
    output = OutputUnit{};
    identity = IdentityUnit{};
    sharedFiles = SharedFilesUnit{};
    commandLine = CommandLineUnit{};
    dropFiles = DropFilesUnit{};
    errorReport = ErrorReportUnit{};
    config = ConfigUnit{};
    driver = DriverUnit{};
    journal = JournalUnit{};
    report = ReportUnit{};
    hallOfFame = HallOfFameUnit{};
    tempCopy = TempCopyUnit{};
    bulletins = BulletinUnit{};
    platform::FileMode() = platform::OpenMode{};
}

}  // namespace testing_support
