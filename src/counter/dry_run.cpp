#include "counter/dry_run.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/text.h"
#include "counter/annotate.h"
#include "counter/config.h"
#include "counter/driver.h"
#include "counter/files.h"
#include "counter/import.h"
#include "counter/journal.h"
#include "counter/listing_entries.h"
#include "counter/textlines.h"
#include "platform/dos/durable.h"
#include "platform/dos/files.h"
#include "platform/host/console.h"
#include "platform/process.h"
#include "terminal/shared_files.h"

namespace {

// As long as a night would wait for another copy's.
constexpr unsigned kLockWaitMs = 60000;

struct RunLock {
    ~RunLock() { platform::UnlockDirectory(); }
};

// The dry run is read in a shell, not shown to a caller: host line ends.
void Say(const std::string& text) { platform::CheckIo(platform::console::WriteStdout(text + "\n")); }

[[noreturn]] void End() {
    platform::CheckIo(platform::console::Flush());
    platform::Halt(0);
}

std::string Plural(std::int64_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// A name on its own column, as the screen fills names to 13.
std::string Column(std::string_view name) {
    std::string s(name);
    s.resize(std::max<std::size_t>(s.size() + 2, 14), ' ');
    return s;
}

// One download of the night, in the order the night would count it.
struct Download {
    std::string name;  // as the log gives it; empty when it names no file
    bool cut = false;  // too long for a record: it counts nowhere
};

// The name a download counts under, as the night's records give it.
std::string CountedName(const Download& d) { return d.cut ? std::string() : d.name; }

Download OfRecord(const CountRecord& r) { return {std::string(LogName(r.fileName.view())), r.nameCut}; }

std::int64_t CountFileRecords() {
    if (!OnDisk(kCountFileName)) return 0;
    platform::RecordFile dat;
    platform::Assign(dat, kCountFileName);
    platform::CheckIo(
        platform::ResetIn(dat, kCountRecordBytes, {platform::Access::kRead, platform::Sharing::kDenyNone}));
    std::int64_t records = 0;
    platform::CheckIo(platform::FileSize(dat, records));
    platform::CheckIo(platform::Close(dat));
    return records;
}

void ReadCountFile(std::int64_t records, std::vector<Download>& downloads) {
    if (records <= 0) return;
    platform::RecordFile dat;
    platform::Assign(dat, kCountFileName);
    platform::CheckIo(
        platform::ResetIn(dat, kCountRecordBytes, {platform::Access::kRead, platform::Sharing::kDenyNone}));
    std::vector<std::uint8_t> bytes(kCountRecordBytes);
    for (std::int64_t i = 0; i < records; ++i) {
        std::size_t done = 0;
        platform::CheckIo(platform::BlockRead(dat, bytes.data(), 1, done));
        if (done != 1) platform::RunError(platform::DosError::kDiskReadError);
        downloads.push_back(OfRecord(DecodeCountRecord(bytes.data())));
    }
    platform::CheckIo(platform::Close(dat));
}

// The log's lines: all of them go to the archive; the download lines that
// start at byte `from` or later are imported.
struct LogRead {
    std::int64_t lines = 0;
    std::int64_t linesAfter = 0;  // those that start at `from` or later
    std::int64_t newDownloads = 0;
    std::int64_t malformed = 0;  // reported by the night, not counted
};

LogRead ReadLog(const std::string& path, std::int64_t from, const LogFormat& format, std::vector<Download>& downloads) {
    LogRead read;
    LineReader log;
    platform::CheckIo(OpenLines(log, path));
    std::int64_t size = 0;
    platform::CheckIo(platform::FileSize(log.file, size));
    // As the night does: a log shorter than what was taken is all new.
    if (size < from) from = 0;
    std::string spill;
    std::string_view line;
    for (;;) {
        std::int64_t start = log.offset;
        if (!NextLine(log, spill, line)) break;
        ++read.lines;
        if (start < from) continue;
        ++read.linesAfter;
        LogLine logged = format.read(Decided(line));
        if (logged.kind == LogLineKind::kMalformed) ++read.malformed;
        if (logged.kind != LogLineKind::kDownload) continue;
        downloads.push_back(OfRecord(RecordOfDownload(logged)));
        ++read.newDownloads;
    }
    CloseLines(log);
    return read;
}

// How a download is named in the list of those that match nothing.
std::string ShownName(const Download& d) {
    if (d.cut) return d.name.substr(0, kRecordNameChars) + "... (too long a name to count)";
    return d.name.empty() ? "(no file name in the log line)" : d.name;
}

// The names of the downloads with how often each was downloaded from
// download `from` on, in the order they first come; names that differ only
// in case are one. The names of earlier downloads come too, with what they
// add from `from` on: whether they match an entry is still to be seen.
std::vector<std::pair<std::string, std::int64_t>> Tally(const std::vector<Download>& downloads, std::size_t from,
                                                        std::string (*nameOf)(const Download&)) {
    std::vector<std::pair<std::string, std::int64_t>> names;
    std::unordered_map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < downloads.size(); ++i) {
        std::string name = nameOf(downloads[i]);
        auto [place, added] = at.try_emplace(AsciiUpper(name), names.size());
        if (added) names.emplace_back(name, 0);
        if (i >= from) ++names[place->second].second;
    }
    return names;
}

// Where the night would find the listing: its path, the path of the copy a
// stopped run left to take its place, or nothing.
struct ListingPlan {
    bool usable = false;
    bool stops = false;  // there, but cannot be read: the night ends on it
    PathText path;
    std::string note;
};

ListingPlan PlanListing(int index) {
    ListingPlan plan;
    const PathText& configured = config.listingPaths[static_cast<std::size_t>(index - 1)];
    plan.path = configured;
    if (configured.empty()) {
        plan.note = "a DIR= line with no path: the night shows \"Required parameter missing\" and goes on";
        return plan;
    }
    if (FileExists(configured)) {
        plan.usable = true;
        return plan;
    }
    if (OnDisk(configured)) {
        plan.stops = true;
        plan.note =
            "there, but it cannot be opened now (another program holds it, or it is no file): the night would stop "
            "here and keep its downloads for the next run";
        return plan;
    }
    PathText found = configured;
    bool foundIt = SearchDisk(found);
    std::string drive = platform::FExpand("\\").substr(0, 2);
    std::string searched = "not there; the night would search drive " + drive + " for it: ";
    if (!foundIt) {
        plan.note = searched + "none found, so the night skips it";
    } else if (config.diskSearchTakes) {
        plan.usable = true;
        plan.path = found;
        plan.note = searched + "it would count " + found.str() + " (TALLYMERE_DISK_SEARCH=use)";
    } else {
        plan.note = searched + "it finds " + found.str() +
                    " but leaves it alone (TALLYMERE_DISK_SEARCH=use would count it), so the night skips it";
    }
    return plan;
}

// Where a stopped night's listing `index` stands for the finishing run, as
// the journal tells: how many of the night's downloads it has counted, and
// the file the finishing run counts the rest into. A replacement the
// stopped run had begun is settled first, as SettleIntent does: its copy
// takes the listing's place, or was renamed already, or (when either file
// is not the one the journal names) the listing is counted afresh.
struct Settled {
    std::int64_t counted = 0;
    std::string readPath;  // empty: the listing itself
    std::string note;
};

Settled SettledListing(int index) {
    Settled s;
    s.counted = journal.applied[static_cast<std::size_t>(index - 1)];
    if (journal.intentListing != index) return s;
    bool copyThere = OnDisk(journal.intentScratch);
    bool ours = copyThere, replaced = !copyThere;
    if (journal.intentScratchId.Known() && journal.intentTargetId.Known()) {
        replaced = platform::StillTheFile(journal.intentTarget, journal.intentScratchId);
        ours = !replaced && copyThere && platform::StillTheFile(journal.intentScratch, journal.intentScratchId);
        bool asRead = platform::StillTheFile(journal.intentTarget, journal.intentTargetId);
        if (!replaced && ours != asRead) {
            s.note = "the stopped run's copy of it cannot take its place: the next run counts it afresh";
            return s;
        }
    }
    s.counted = journal.intentRecords;
    if (ours) {
        s.readPath = journal.intentScratch;
        s.note =
            "the next run first puts " + journal.intentScratch + ", the stopped run's new copy of it, in its place";
    }
    return s;
}

std::string CountText(const ForeseenCount& c) {
    switch (c.kind) {
        case ForeseenCount::Kind::kBracket: return c.oldBracket + " -> " + c.newBracket;
        case ForeseenCount::Kind::kCountLine:
            return "Times Downloaded: " + std::to_string(c.oldCount) + " -> " + std::to_string(c.newCount);
        case ForeseenCount::Kind::kNewCountLine: break;
    }
    return "Times Downloaded: " + std::to_string(c.newCount) + " (a new count line)";
}

// What the dry run has found of the night so far.
struct DryNight {
    std::vector<Download> downloads;  // TALM.DAT's records first, then the log's
    bool archived = false;
    bool stopped = false;
    std::string logPath;  // empty: a stopped night's log that is gone
    std::int64_t logFrom = 0;
    bool moved = false;
    LogRead log;
};

// A night under way in this directory would be read half done: the dry
// run waits for it as a second night would.
void WaitForTheLock() {
    platform::DirectoryLock locked = platform::LockCurrentDirectory(0);
    if (locked == platform::DirectoryLock::kBusy) {
        TellSysop("another copy of the program is running in this directory; the dry run waits for it to end");
        locked = platform::LockCurrentDirectory(kLockWaitMs);
    }
    if (locked != platform::DirectoryLock::kHeld) {
        Say(locked == platform::DirectoryLock::kBusy
                ? "Another copy of the program has been running in this directory for a minute: a night would "
                  "stop without touching anything, and so does the dry run."
                : "This directory cannot be opened for reading (its permissions?): a night would stop without "
                  "touching anything.");
        End();
    }
}

// TALM.DAT and the journal: a stopped or archived night, or records left
// by an earlier version.
void SayCountFile(DryNight& night) {
    std::int64_t datRecords = CountFileRecords();
    night.archived = NightArchived();
    night.stopped = journal.present && !night.archived;
    if (night.archived) {
        Say("A stopped night: TALM.JNL is here. That night had archived its log; the next run first finishes "
            "its clean-up (TALM.DAT, the journal and the files beside the log are erased), then counts a new "
            "night as below.");
        Say("");
    } else if (night.stopped) {
        std::int64_t records = std::min(journal.records, datRecords);
        ReadCountFile(records, night.downloads);
        std::string line =
            "A stopped night: TALM.JNL is here, an earlier run ended before its night was done. The "
            "next run finishes it first, counting each download once: TALM.DAT holds " +
            Plural(records, "download", "downloads") + " of it";
        line += journal.phase == JournalPhase::kImport ? " (its import had not ended)" : "";
        Say(line + ".");
        for (int i = 1; i <= config.listingCount; ++i)
            if (std::int64_t n = std::min(SettledListing(i).counted, records))
                Say("  listing " + std::to_string(i) + " has the first " + std::to_string(n) +
                    " of them counted already");
        Say("");
    } else if (datRecords > 0) {
        ReadCountFile(datRecords, night.downloads);
        Say("TALM.DAT holds " + Plural(datRecords, "download", "downloads") +
            " but there is no journal (an earlier version's night): the night counts them too.");
        Say("");
    }
}

// The logs of LOG= lines, read as their nights would read them: each is a
// night of its own after DLST's.
void SayFurtherLogs() {
    for (int i = 0; i < config.furtherLogCount; ++i) {
        const FurtherLog& further = config.furtherLogs[static_cast<std::size_t>(i)];
        std::string line = "Further log (TALM.CFG line " + std::to_string(further.line) +
                           "): " + platform::FExpand(further.path.view()) + ", " + std::string(further.format->name);
        if (!FileExists(further.path)) {
            Say(line + ": not there, so no night for it.");
            continue;
        }
        std::int64_t lines = 0, downloads = 0, malformed = 0, unmapped = 0;
        LineReader log;
        platform::CheckIo(OpenLines(log, further.path));
        std::string spill;
        std::string_view text;
        while (NextLine(log, spill, text)) {
            ++lines;
            LogLine logged = further.format->read(Decided(text));
            if (logged.kind == LogLineKind::kMalformed) ++malformed;
            if (logged.kind != LogLineKind::kDownload) continue;
            if (LoggedPathCounts(logged.path))
                ++downloads;
            else
                ++unmapped;
        }
        CloseLines(log);
        line +=
            ", " + Plural(lines, "line", "lines") + ", " + Plural(downloads, "download", "downloads") + " to import";
        if (malformed > 0) line += " (and " + Plural(malformed, "line", "lines") + " it cannot read)";
        if (unmapped > 0)
            line += " (and " + Plural(unmapped, "download", "downloads") + " of host paths on no mapped drive)";
        Say(line + ": its night would count them into the listings and append its lines to " +
            platform::FExpand(further.archive.view()) + ", then erase it.");
    }
    if (config.furtherLogCount > 0) Say("");
}

// The log TALM.CFG names, or the one the disk search would take; ends the
// dry run where the night would find none.
PathText FindConfiguredLog() {
    PathText log = config.downloadLogPath;
    if (FileExists(log)) return log;
    PathText search = "DOWNLOAD.TXT";
    bool foundIt = SearchDisk(search);
    std::string drive = platform::FExpand("\\").substr(0, 2);
    std::string line =
        "Download log: " + log.str() + " is not there; the night would search drive " + drive + " for DOWNLOAD.TXT: ";
    if (!foundIt) {
        Say(line + "none found.");
    } else if (config.diskSearchTakes) {
        Say(line + "it would count " + search.str() + " (TALLYMERE_DISK_SEARCH=use).");
        return search;
    } else {
        Say(line + "it finds " + search.str() + " but leaves it alone (TALLYMERE_DISK_SEARCH=use would count it).");
    }
    if (config.furtherLogCount > 0) {
        Say("The night would show \"Unable to find any new downloads!\" and go on with the further logs.");
        Say("");
        SayFurtherLogs();
        End();
    }
    Say("The night would show \"Unable to find any new downloads!\" and end" +
        std::string(journal.present ? "." : ", changing nothing."));
    End();
}

// The log: a stopped night's, moved aside, or the one TALM.CFG names.
void FindLog(DryNight& night) {
    if (night.stopped && NightTookLog()) {
        night.moved = true;
        if (HoldsNightsLog(journal.movedPath))
            night.logPath = journal.movedPath;
        else if (HoldsNightsLog(journal.logPath))
            night.logPath = journal.logPath;
        night.logFrom = journal.logBytes;
        return;
    }
    night.logPath = platform::FExpand(FindConfiguredLog());
    // A night counted in place has the first logBytes of the log; once
    // archived, the lines after them are the next night's.
    bool inPlace = journal.present && !NightTookLog() && night.logPath == journal.logPath;
    if (inPlace && (night.stopped || journal.tailScratch.empty())) night.logFrom = journal.logBytes;
}

void SayLog(DryNight& night) {
    if (night.logPath.empty()) {
        Say("Download log: the stopped night's log is gone; what was counted from it stays counted.");
        Say("");
        return;
    }
    LogRead& log = night.log;
    log = ReadLog(night.logPath, night.logFrom, CommaLog(), night.downloads);
    if (night.archived && night.logFrom > 0 && log.linesAfter == 0) {
        Say("Download log: " + night.logPath +
            " holds only what the stopped night archived: once it is cleaned up, the night would show "
            "\"Unable to find any new downloads!\" and end.");
        End();
    }
    std::string line = "Download log: " + night.logPath + ", " + Plural(log.lines, "line", "lines") + ", " +
                       Plural(log.newDownloads, "download", "downloads") + " to import";
    if (log.malformed > 0)
        line += " (and " + Plural(log.malformed, "line", "lines") + " it cannot read, which the night would report)";
    if (night.moved) line += " (where the stopped run moved it aside)";
    if (night.logFrom > 0)
        line += ", after the " + std::to_string(night.logFrom) + " bytes the stopped night " +
                (night.archived ? "archived" : "read");
    Say(line + ".");
    Say("");
}

// Where the night would find each listing; ends the dry run where it would
// find none.
std::vector<ListingPlan> PlanListings() {
    std::vector<ListingPlan> plans;
    bool anyUsable = false;
    for (int i = 1; i <= config.listingCount; ++i) {
        plans.push_back(PlanListing(i));
        anyUsable = anyUsable || plans.back().usable || plans.back().stops;
    }
    if (config.listingCount == 0) Say("TALM.CFG names no listing (no DIR= line).");
    if (config.listingCount > 0 && !anyUsable) {
        for (int i = 1; i <= config.listingCount; ++i)
            Say("Listing " + std::to_string(i) + ": " + config.listingPaths[static_cast<std::size_t>(i - 1)].str() +
                ": " + plans[static_cast<std::size_t>(i - 1)].note + ".");
        Say("");
        Say("No listing of TALM.CFG is where it says: the night would count nothing and keep the log as it is "
            "(nothing imported, archived or erased).");
        End();
    }
    return plans;
}

// Listing `index` as the night would count it; marks the downloads that
// match one of its entries.
void SayListing(const DryNight& night, int index, const ListingPlan& plan, std::vector<bool>& matched) {
    const std::vector<Download>& downloads = night.downloads;
    std::size_t at = static_cast<std::size_t>(index - 1);
    Say("Listing " + std::to_string(index) + " (TALM.CFG line " + std::to_string(config.listingLines[at]) +
        "): " + config.listingPaths[at].str());
    if (!plan.note.empty()) Say("  " + plan.note);
    if (plan.stops) {
        Say("");
        Say("The night would stop at this listing: nothing after it is shown.");
        End();
    }
    if (!plan.usable) {
        Say("");
        return;
    }
    std::string readPath = plan.path.str();
    std::size_t from = 0;
    if (night.stopped) {
        Settled settled = SettledListing(index);
        from = static_cast<std::size_t>(std::max<std::int64_t>(0, settled.counted));
        if (!settled.readPath.empty()) readPath = settled.readPath;
        if (!settled.note.empty()) Say("  " + settled.note);
    }
    from = std::min(from, downloads.size());
    std::string changed;
    std::vector<ForeseenCount> counts = ForeseeListing(readPath, Tally(downloads, from, CountedName), changed);
    if (!changed.empty()) {
        Say("  it changed while it was read (" + changed +
            "): the night would leave it alone and keep the downloads for the next run");
        Say("");
        return;
    }
    std::unordered_set<std::string> counted;
    bool any = false;
    for (const ForeseenCount& c : counts) {
        counted.insert(AsciiUpper(c.entryName));
        // Counted there already by the stopped run.
        if (c.downloads == 0) continue;
        Say("  " + Column(c.entryName) + CountText(c));
        any = true;
    }
    for (std::size_t k = 0; k < downloads.size(); ++k)
        if (!downloads[k].cut && counted.count(AsciiUpper(downloads[k].name))) matched[k] = true;
    if (!any) Say("  nothing in it would be counted");
    Say("");
}

void SayUnmatched(const std::vector<Download>& downloads, const std::vector<bool>& matched) {
    Say("Downloads that match no entry in any listing:");
    std::vector<Download> missed;
    for (std::size_t k = 0; k < downloads.size(); ++k)
        if (!matched[k]) missed.push_back(downloads[k]);
    for (const auto& [name, count] : Tally(missed, 0, ShownName)) Say("  " + Column(name) + std::to_string(count));
    if (missed.empty()) Say("  none");
    Say("");
}

void SayArchive(const DryNight& night) {
    std::string archive = platform::FExpand("OLDDLS.TXT");
    if (night.logPath.empty()) {
        Say("Archive: nothing; TALM.DAT would be erased.");
        return;
    }
    std::int64_t lines = night.archived ? night.log.linesAfter : night.log.lines;
    Say("Archive: the " + Plural(lines, "line", "lines") + " of " + night.logPath + " would be appended to " + archive +
        (OnDisk("OLDDLS.TXT") ? "" : " (made then)") + ", then the log and TALM.DAT erased.");
}

}  // namespace

void RunDryRun() {
    Say("Tallymere dry run: what a night run now would do. No file is changed.");
    Say("");
    if (!FileExists("TALM.CFG")) {
        Say("TALM.CFG is not in the current directory: the night would show \"TALM.CFG Not Found!\" and end, "
            "changing nothing.");
        End();
    }
    RunLock held;
    WaitForTheLock();
    // The night's own files are read under the night's rules: never through
    // a link.
    KeepNightFilesUnlinked();
    ReadConfiguration();
    LoadJournal();
    if (!journal.furtherFormat.empty()) {
        // Its journal is that log's, not DLST's: what follows could not be
        // told from it.
        Say("A stopped night of " + journal.logPath + " (" + journal.furtherFormat +
            ", a LOG= line's log) would be finished first, and the nights of the logs after it; run the night, "
            "then ask again.");
        End();
    }

    DryNight night;
    SayCountFile(night);
    FindLog(night);
    SayLog(night);
    std::vector<ListingPlan> plans = PlanListings();
    std::vector<bool> matched(night.downloads.size(), false);
    for (int i = 1; i <= config.listingCount; ++i)
        SayListing(night, i, plans[static_cast<std::size_t>(i - 1)], matched);
    SayUnmatched(night.downloads, matched);
    SayArchive(night);
    if (config.furtherLogCount > 0) {
        Say("");
        SayFurtherLogs();
    }
    End();
}
