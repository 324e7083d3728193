// The sysop's report: what a counting run could not do, or did differently
// from what TALM.CFG says, and a closing line with its figures. It goes to
// the host's standard error, one fact a line, each line starting with
// "tallymere: ", and never to the screen, which stays exactly the program's
// own. TALLYMERE_REPORT=off silences it.
//
// The run's units tell the report what happened through the operations
// below; the report decides what is worth a line. Writing the report can
// never end or change the run: a standard error that cannot be written is
// ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "counter/night_names.h"

struct ReportUnit {
    bool enabled = true;
    std::int64_t logLinesRead = 0;
    // The download names of this run's log without trailing blanks (names
    // are matched filled with blanks to 12 columns, so those blanks never
    // matter), by their first appearance: each name's download lines, and
    // whether it raised a count in some listing. Held compactly: a big
    // night has a million names.
    NameTable names{true};
    std::vector<std::int64_t> nameDownloads;
    std::vector<bool> nameCounted;
    // Full paths of the listings in which some count rose.
    std::unordered_set<std::string> listingsChanged;
    std::string currentListing;
    bool wholeHostTold = false;
    // A night an earlier run left unfinished, which this run goes on with:
    // its records in TALM.DAT (the first ones; -1 when there is none), and
    // which of them raised a count in this run.
    std::int64_t stoppedNightRecords = -1;
    std::vector<bool> stoppedNightCounted;
    std::int64_t stoppedNightCountedNow = 0;
};
extern ReportUnit report;

// At most this many names are shown of the downloads that matched no entry.
inline constexpr std::size_t kReportUnmatchedNames = 20;

// Reads TALLYMERE_REPORT ("on" or "off", any case; unset or empty is on).
// Any other value ends the program with exit code 1 and one line on
// standard error, as the other host settings do.
void ReportStart();

// The reason a TALM.CFG line that the configuration does not read looks
// like a setting all the same ("blank before the key", "key not in upper
// case", "blank before \"=\"", joined by ", "); empty when it does not.
std::string UnreadSettingReason(std::string_view line);

// Configuration: line `lineNumber` (from 1) of TALM.CFG is neither a comment
// nor read as a DIR= or DLST setting.
void ReportUnreadSetting(int lineNumber, std::string_view line);
// Driver: a disk search of the current drive has just run. When that drive
// is the host's whole file system (C: left at "/"), says so once a run:
// the search may then take another BBS tree's file.
void ReportDiskSearched();
// Driver: the log was not at `configuredPath`; the disk search gave `foundPath`.
void ReportLogFoundBySearch(std::string_view configuredPath, std::string_view foundPath);
// Driver: the listing of a DIR= line was not at `configuredPath`; the disk
// search gave `foundPath`, which is annotated instead.
void ReportListingFoundBySearch(std::string_view configuredPath, std::string_view foundPath);
// Driver: the listing of the DIR= line on TALM.CFG line `lineNumber` is
// neither where it says nor found by the disk search (an empty path
// included), so it is skipped.
void ReportListingNotFound(int lineNumber, std::string_view configuredPath);
// Driver: the log is not at `configuredPath` (set by the DLST line on
// TALM.CFG line `dlstLine`, 0 when there is none); the disk search found
// `foundPath` and left it alone. Says what line would count it.
void ReportLogLeftAlone(int dlstLine, std::string_view configuredPath, std::string_view foundPath);
// Driver: the same for the listing of the DIR= line on TALM.CFG line
// `lineNumber`.
void ReportListingLeftAlone(int lineNumber, std::string_view configuredPath, std::string_view foundPath);
// The words of the two lines above, also used when the night is kept.
std::string LogLeftAloneText(int dlstLine, std::string_view configuredPath, std::string_view foundPath);
std::string ListingLeftAloneText(int lineNumber, std::string_view configuredPath, std::string_view foundPath);
// Import: one line of the download log was read, download line or not.
void ReportLogLineRead();
// Import: a download line of the log became a record for `name`.
void ReportDownloadRecorded(std::string_view name);
// Annotation: counting into the listing at `listingPath` begins (the
// "Checking" line).
void ReportListingChecked(std::string_view listingPath);
// Driver: this run goes on with a night an earlier run left unfinished,
// whose first `records` records of TALM.DAT it did not read from the log.
// The closing line then says how many of them it counted.
void ReportStoppedNight(std::int64_t records);
// Annotation: the count of an entry of the listing last checked rose for a
// download of `name`, record `record` of TALM.DAT (one call per count shown
// on the screen).
void ReportCountRaised(std::string_view name, std::int64_t record);
// What the report holds in memory for the log's names, in bytes: a night
// keeps it within the same budget as its own names.
std::size_t ReportHeldBytes();
// Driver: the run has ended normally (after the log's rotation). Writes the
// names that matched no entry and the closing line.
void ReportRunEnd();
