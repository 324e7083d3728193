#include "counter/driver.h"

#include <algorithm>
#include <array>
#include <string>

#include "counter/annotate.h"
#include "counter/bulletins.h"
#include "counter/config.h"
#include "counter/files.h"
#include "counter/halloffame.h"
#include "counter/import.h"
#include "counter/journal.h"
#include "counter/report.h"
#include "counter/temp_copy.h"
#include "platform/dos/durable.h"
#include "platform/dos/files.h"
#include "platform/process.h"
#include "terminal/console.h"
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

}  // namespace

// An earlier version's journal says so by its TALM.DAT, which is erased only
// after the archive; a night without records is done once its log is gone.
bool NightArchived() {
    if (!journal.present) return false;
    if (journal.archiveBegun || !journal.tailScratch.empty()) return true;
    if (NightTookLog()) return false;
    if (journal.records > 0) return !OnDisk(kCountFileName);
    return !OnDisk(journal.logPath);
}

namespace {

struct RunLock {
    ~RunLock() { platform::UnlockDirectory(); }
};

// The disk search for a listing that is not where TALM.CFG says, run at
// most once a night for each: before the import, to know whether the night
// can count at all, and its result used again when the listing's turn comes.
struct ListingSearch {
    bool done = false;
    bool found = false;
    PathText path;  // the found path when `found`
};
using ListingSearches = std::array<ListingSearch, kMaxListings>;

const PathText& ConfiguredListing(int index) { return config.listingPaths[static_cast<std::size_t>(index - 1)]; }
int ListingLine(int index) { return config.listingLines[static_cast<std::size_t>(index - 1)]; }

ListingSearch& SearchForListing(ListingSearches& searches, int index) {
    ListingSearch& s = searches[static_cast<std::size_t>(index - 1)];
    if (s.done) return s;
    s.done = true;
    s.path = ConfiguredListing(index);
    s.found = SearchDisk(s.path);
    ReportDiskSearched();
    return s;
}

// Whether TALM.CFG's listing `index` can be counted into tonight: it is at
// its place (or held there by another program, which the listing's turn
// deals with), or the disk search found it and its finds are taken.
bool ListingUsable(ListingSearches& searches, int index) {
    const PathText& path = ConfiguredListing(index);
    if (path.empty()) return false;
    if (OnDisk(path) || FileExists(path)) return true;
    return SearchForListing(searches, index).found && config.diskSearchTakes;
}

// A night whose listings are all missing would archive every download
// uncounted and erase the log: it is kept whole instead, before the import,
// and the sysop told what each DIR= line lacks.
void KeepNightWithoutListings(ListingSearches& searches) {
    if (config.listingCount == 0) return;
    bool any = false;
    for (int i = 1; i <= config.listingCount; ++i) any = ListingUsable(searches, i) || any;
    if (any) return;
    for (int i = 1; i <= config.listingCount; ++i) {
        const PathText& path = ConfiguredListing(i);
        const std::string line = "TALM.CFG line " + std::to_string(ListingLine(i));
        const ListingSearch& s = searches[static_cast<std::size_t>(i - 1)];
        if (path.empty())
            TellSysop(line + " is a DIR= line with no path");
        else if (s.found)
            TellSysop(ListingLeftAloneText(ListingLine(i), path.view(), s.path.view()));
        else
            TellSysop(line + ": the listing \"" + path.str() + "\" is not there, and the disk search found none");
    }
    TellSysop(
        "no listing of TALM.CFG is where it says, so nothing could be counted: the night is kept (nothing imported, "
        "archived or erased) for a run after TALM.CFG is put right");
    platform::RunError(platform::DosError::kPathNotFound);
}

// Where the night stood when a dead line ended the run. The screen says
// only that the line went, and the exit code is that of an orderly end.
std::string NightLeftText() {
    if (!journal.present) return "before the night began: nothing was counted, archived or erased";
    if (journal.phase == JournalPhase::kImport)
        return "while the download log was read: none of the night's downloads is counted yet";
    // Only the screen's lines can meet the dead line, and a listing's are
    // shown before its copy is named in the journal (nothing of it is done
    // yet) or after it took the listing's place.
    int listings = config.listingCount;
    int done = 0;
    if (driver.listingIndex >= 1)
        done = driver.listingIndex - 1 + (journal.intentListing == driver.listingIndex ? 1 : 0);
    done = std::min(done, listings);
    if (done == listings)
        return "with all " + std::to_string(listings) + " listings counted: the log's archive into " +
               config.archivePath.str() + " is left undone";
    return "with " + std::to_string(done) + " of " + std::to_string(listings) +
           " listings counted: the other listings and the log's archive into " + config.archivePath.str() +
           " are left undone";
}

void TellNightLeft() {
    const std::string why = terminal.timeoutCause == TimeoutCause::kCarrierDropped
                                ? "the caller's carrier dropped "
                                : "the caller's line took nothing for a minute and the run gave up ";
    // Before the night began there is nothing to finish.
    std::string tail = journal.present ? "; the next run finishes the night, counting each download once" : "";
    TellSysop(why + NightLeftText() + tail);
}

}  // namespace

void RunCounter() {
    try {
        PrintBanner();
        SetLocalDisplay(LocalDisplay::kStandardOutput);
        RunCountingNight();
    } catch (const platform::ProgramEnd& end) {
        if (end.runtimeError == 0 && terminal.timeoutCause != TimeoutCause::kNone) TellNightLeft();
        throw;
    }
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
        // TEMP.FIL as a night that wrote it at every listing would leave it.
        WriteTempFileAtStop();
        // The log moved aside goes back to its name, where the BBS and the
        // sysop look for it, unless the BBS has started a new one.
        PutNightLogBack();
        throw;
    }
}

namespace {

// One copy at a time on a tree: a second one waits for the first and so
// finds the night counted and the log gone. The lock comes before TALM.CFG
// is read: the first copy's opens of it would otherwise meet the second's,
// and DOS refuses a compatibility open of a file another program holds in a
// sharing mode.
void LockTheTree() {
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
}

// A night an earlier run left: finished, or gone on with.
void TakeUpStoppedNight() {
    if (NightArchived()) {
        TellSysop("finishing a night that an earlier run had archived but not cleaned up");
        FinishRotation(false);
    } else if (journal.present) {
        TellSysop("going on with a night that an earlier run left unfinished; nothing is counted twice");
        ReportStoppedNight(journal.records);
        SettleIntent();
    }
}

// The night's log, searched for when it is not where TALM.CFG says; the
// run ends here when there is none and no LOG= line follows. A LOG= line's
// log is not searched for: a protocol driver or an FTP server starts its
// log at its first transfer, so none there is no night for it.
bool FindTheNightsLog() {
    if (config.countingFurtherLog) return NightTookLog() || FileExists(config.downloadLogPath);
    PathText configuredLog = config.downloadLogPath;
    // A stopped night that moved its log aside has it still.
    bool logSearched = !NightTookLog() && !FileExists(config.downloadLogPath);
    std::string logLeftAlone;
    if (logSearched) {
        logLeftAlone = FindDownloadLog();
        ReportDiskSearched();
    }
    if (!NightTookLog() && !FileExists(config.downloadLogPath)) {
        if (!logLeftAlone.empty()) ReportLogLeftAlone(config.downloadLogLine, configuredLog.view(), logLeftAlone);
        PrintText("", true);
        PrintText("Unable to find any new downloads!", true);
        PrintText("", true);
        if (config.furtherLogCount == 0) platform::Halt(0);
        return false;
    }
    if (logSearched && config.diskSearchTakes) ReportLogFoundBySearch(configuredLog, config.downloadLogPath);
    return true;
}

// TALM.CFG's listing driver.listingIndex, at its place or where the disk
// search found it, counted from the night's names.
void CountConfiguredListing(ListingSearches& searches, NightNames& night) {
    const PathText& configured = ConfiguredListing(driver.listingIndex);
    driver.listingPath = configured;
    bool leftAlone = false;
    bool searched = !FileExists(driver.listingPath);
    if (searched) {
        // A listing that is there but held by another program must not be
        // passed by: its downloads would be archived uncounted. One that is
        // no file at all ends the night the same way; the open that refused
        // it has told the sysop what it is.
        if (!driver.listingPath.empty() && OnDisk(driver.listingPath)) {
            if (!platform::IsNoFile(driver.listingPath))
                TellSysop(Concat({driver.listingPath,
                                  " cannot be opened now (another program holds it); "
                                  "the night's downloads are kept for the next run"})
                              .view());
            platform::RunError(platform::DosError::kAccessDenied);
        }
        if (driver.listingPath.empty()) {
            (void)SearchDisk(driver.listingPath);  // says the parameter is missing
        } else {
            const ListingSearch& found = SearchForListing(searches, driver.listingIndex);
            if (found.found && config.diskSearchTakes) {
                driver.listingPath = found.path;
            } else if (found.found) {
                // Most areas' listings share one name: the first met on the
                // drive is likely another area's.
                ReportListingLeftAlone(ListingLine(driver.listingIndex), configured.view(), found.path.view());
                leftAlone = true;
            }
        }
    }
    if (!leftAlone && FileExists(driver.listingPath)) {
        if (searched) ReportListingFoundBySearch(configured, driver.listingPath);
        AnnotateListing(driver.listingPath, driver.listingIndex, FilesBbsLayout(), &night);
        // Once a run, however many logs count into it.
        bool& noted = driver.hallOfFameNoted[static_cast<std::size_t>(driver.listingIndex - 1)];
        if (!noted) NoteHallOfFameListing(driver.listingPath);
        noted = true;
    } else if (!leftAlone) {
        ReportListingNotFound(ListingLine(driver.listingIndex), configured.view());
    }
}

// The night of the log config names now, from a stopped run's journal to
// its archive.
void CountOneLog(ListingSearches& searches) {
    TakeUpStoppedNight();
    if (!FindTheNightsLog()) return;
    KeepNightWithoutListings(searches);

    ImportDownloadLog(*config.logFormat);
    PrintText("", true);

    // TALM.DAT is read once for all the listings.
    NightNames night;
    DeferTempFile();
    for (driver.listingIndex = 1; driver.listingIndex <= config.listingCount; ++driver.listingIndex)
        CountConfiguredListing(searches, night);

    WriteTempFile();
    RotateDownloadLog();
}

// A stopped night of a LOG= line's log is finished first, read and archived
// as it was begun. What its log holds at its name now is a night of its own,
// counted in its turn.
void FinishStoppedFurtherLog(ListingSearches& searches) {
    if (!journal.present || journal.furtherFormat.empty()) return;
    FurtherLog& stopped = driver.stoppedLog;
    stopped.format = FindLogFormat(journal.furtherFormat);
    stopped.path = PathText::Cut(journal.logPath);
    stopped.archive = PathText::Cut(journal.furtherArchive);
    stopped.line = 0;
    CountLogNext(&stopped);
    platform::KeepOwnFilesUnlinked(LeafOfPath(stopped.archive.view()));
    CountOneLog(searches);
}

}  // namespace

void CountTheNight() {
    RunLock held;
    LockTheTree();
    KeepNightFilesUnlinked();
    ReadConfiguration();
    KeepFurtherArchivesUnlinked();
    LoadJournal();
    driver.hallOfFameNoted = {};

    ListingSearches searches;
    FinishStoppedFurtherLog(searches);
    CountLogNext(nullptr);
    CountOneLog(searches);
    for (int i = 0; i < config.furtherLogCount; ++i) {
        CountLogNext(&config.furtherLogs[static_cast<std::size_t>(i)]);
        CountOneLog(searches);
    }
    CountLogNext(nullptr);

    // Still under the lock: a second copy must not write the bulletin's
    // scratch file while this one renames it.
    WriteHallOfFame();
    WriteBulletins();
}
