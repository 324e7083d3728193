#include "counter/driver.h"

#include <string>

#include "counter/annotate.h"
#include "counter/config.h"
#include "counter/files.h"
#include "counter/halloffame.h"
#include "counter/import.h"
#include "counter/journal.h"
#include "counter/report.h"
#include "platform/durable.h"
#include "platform/files.h"
#include "platform/process.h"
#include "terminal/output.h"
#include "terminal/shared_files.h"

DriverUnit driver;

void PrintBanner() {
    PrintText("", true);
    PrintText("Tallymere Version 1.3 ", true);
    PrintText("A download counter for BBS file listings", true);
    PrintText("", true);
}

namespace {

// How long a second copy on the same tree waits for the first.
constexpr unsigned kLockWaitMs = 60000;

// Whether the journal's night was archived: its TALM.DAT is erased only
// after that, and a night without records is done once its log is gone.
bool NightArchived() {
    if (!journal.present) return false;
    if (!journal.tailScratch.empty()) return true;
    if (journal.records > 0) return !OnDisk(kCountFileName);
    return !OnDisk(journal.logPath);
}

struct RunLock {
    ~RunLock() { platform::UnlockDirectory(); }
};

}  // namespace

void RunCounter() {
    PrintBanner();
    SetLocalDisplay(2);
    RunCountingNight();
    ReportRunEnd();
    platform::Halt(0);
}

// The night from TALM.CFG to OLDDLS.TXT.
void CountTheNight();

void RunCountingNight() {
    try {
        CountTheNight();
    } catch (const platform::ProgramEnd& end) {
        // A run-time error in the middle of the night (a full disk, a file
        // that could not be written) leaves the night's work in place.
        if (end.runtimeError != 0 && journal.present)
            TellSysop("the night stopped with run-time error " + std::to_string(end.runtimeError) +
                      "; nothing is lost: the next run finishes it, counting each download once");
        throw;
    }
}

void CountTheNight() {
    // One copy at a time on a tree: a second one waits for the first and so
    // finds the night counted and the log gone. The lock comes before
    // TALM.CFG is read: the first copy's opens of it would otherwise meet
    // the second's, and DOS refuses a compatibility open of a file another
    // program holds in a sharing mode.
    RunLock held;
    platform::DirectoryLock locked = platform::LockCurrentDirectory(0);
    if (locked == platform::DirectoryLock::kBusy) {
        TellSysop("another copy of the program is running in this directory; waiting for it to end");
        locked = platform::LockCurrentDirectory(kLockWaitMs);
    }
    if (locked == platform::DirectoryLock::kUnavailable) {
        // The night also syncs this directory's entries to disk, which takes
        // the same open: better to stop before anything is changed.
        TellSysop(
            "this directory cannot be opened for reading (its permissions?); the run stops without "
            "touching anything");
        platform::RunError(platform::DosError::kAccessDenied);
    }
    if (locked == platform::DirectoryLock::kBusy) {
        TellSysop(
            "another copy of the program has been running in this directory for a minute; this one stops "
            "without touching anything");
        platform::RunError(platform::DosError::kAccessDenied);
    }
    KeepNightFilesUnlinked();
    ReadConfiguration();
    LoadJournal();
    if (NightArchived()) {
        TellSysop("finishing a night that an earlier run had archived but not cleaned up");
        FinishRotation(false);
    } else if (journal.present) {
        TellSysop("going on with a night that an earlier run left unfinished; nothing is counted twice");
        SettleIntent();
    }

    PathText configuredLog = config.downloadLogPath;
    bool logSearched = !FileExists(config.downloadLogPath);
    if (logSearched) {
        FindDownloadLog();
        ReportDiskSearched();
    }
    if (!FileExists(config.downloadLogPath)) {
        PrintText("", true);
        PrintText("Unable to find any new downloads!", true);
        PrintText("", true);
        platform::Halt(0);
    }
    if (logSearched) ReportLogFoundBySearch(configuredLog, config.downloadLogPath);

    ImportDownloadLog();
    PrintText("", true);

    for (driver.listingIndex = 1; driver.listingIndex <= config.listingCount; ++driver.listingIndex) {
        const PathText& configured = config.listingPaths[static_cast<std::size_t>(driver.listingIndex - 1)];
        driver.listingPath = configured;
        bool searched = !FileExists(driver.listingPath);
        if (searched) {
            // A listing that is there but held by another program must not
            // be passed by: its downloads would be archived uncounted. One
            // that is no file at all ends the night the same way; the open
            // that refused it has told the sysop what it is.
            if (!driver.listingPath.empty() && OnDisk(driver.listingPath)) {
                if (!platform::IsNoFile(driver.listingPath))
                    TellSysop(Concat({driver.listingPath,
                                      " cannot be opened now (another program holds it); "
                                      "the night's downloads are kept for the next run"})
                                  .view());
                platform::RunError(platform::DosError::kAccessDenied);
            }
            SearchDisk(driver.listingPath);
            if (!driver.listingPath.empty()) ReportDiskSearched();
        }
        if (FileExists(driver.listingPath)) {
            if (searched) ReportListingFoundBySearch(configured, driver.listingPath);
            AnnotateListing(driver.listingPath, driver.listingIndex);
            NoteHallOfFameListing(driver.listingPath);
        } else {
            ReportListingNotFound(configured);
        }
    }

    RotateDownloadLog();
    // Still under the lock: a second copy must not write the bulletin's
    // scratch file while this one renames it.
    WriteHallOfFame();
}
