/*
 * Collects a run's figures in the global `report` and tells the sysop about settings, files and
 * names that need attention. ReportStart resets the figures, so it comes before the other calls.
 * ReportDownloadRecorded enters the names read from the log, ReportListingChecked sets the listing
 * that later ReportCountRaised calls are booked to, and ReportRunEnd adds everything up. Messages
 * go through Line, which is silent when the report is off, except the one about a bad report
 * setting.
 */
#include "counter/report.h"

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "platform/dos/files.h"
#include "platform/host/sysop.h"
#include "platform/process.h"

// nameDownloads and nameCounted are indexed by the ids of `names`, so they have to grow together
// with it.
ReportUnit report;

namespace {

constexpr std::string_view kSettingName = "TALLYMERE_REPORT";

void Line(std::string_view text) {
    if (report.enabled) platform::TellSysop(text);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Used both when a name is recorded and when it is looked up, so that blanks a log fills a name
// with do not make two names of one.
std::string_view WithoutTrailingBlanks(std::string_view name) {
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    return name;
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

void ReportStart() {
    report = ReportUnit{};
    std::string value = AsciiUpper(platform::GetEnv(kSettingName));
    // An empty value works like "ON", and the case of the letters does not matter.
    if (value.empty() || value == "ON") return;
    if (value == "OFF") {
        report.enabled = false;
        return;
    }
    // Goes straight to TellSysop, not through Line. Any other value, such as "yes", stops the run
    // with exit code 1 instead of being taken as one or the other.
    platform::TellSysop(std::string(kSettingName) + " is \"" + platform::GetEnv(kSettingName) + "\"; give on or off");
    platform::Halt(1);
}

// Says why a line that looks like a setting is not read as one; empty when there is nothing to
// tell. For " dir =X" it gives: blank before the key, key not in upper case, blank before "=".
std::string UnreadSettingReason(std::string_view line) {
    if (line.empty() || line[0] == ';') return {};
    // These stand at the line's start in upper case, as a setting is read, so there is nothing to
    // report.
    if (line.substr(0, 4) == "DIR=" || line.substr(0, 4) == "DLST") return {};
    std::size_t start = 0;
    while (start < line.size() && IsBlank(line[start])) ++start;
    std::string_view key = line.substr(start);
    std::string upper = AsciiUpper(key.substr(0, 4));

    std::vector<std::string> reasons;
    if (start > 0) reasons.emplace_back("blank before the key");
    if (upper == "DLST") {
        if (key.substr(0, 4) != "DLST") reasons.emplace_back("key not in upper case");
    } else if (upper.substr(0, 3) == "DIR") {
        // DIR, then blanks or nothing, then "=".
        std::size_t at = 3;
        while (at < key.size() && IsBlank(key[at])) ++at;
        // Without "=" after the key it is some other text: "DIRECTORY=X" stops at the "E" and is
        // passed over.
        if (at >= key.size() || key[at] != '=') return {};
        if (key.substr(0, 3) != "DIR") reasons.emplace_back("key not in upper case");
        if (at > 3) reasons.emplace_back("blank before \"=\"");
    } else {
        return {};
    }
    std::string joined;
    for (const auto& r : reasons) joined += (joined.empty() ? "" : ", ") + r;
    return joined;
}

void ReportUnreadSetting(int lineNumber, std::string_view line) {
    std::string why = UnreadSettingReason(line);
    if (why.empty()) return;
    Line("TALM.CFG line " + std::to_string(lineNumber) + " is not read (" + why + "): " + Quoted(line));
}

void ReportDiskSearched() {
    // Told once a run, however many searches there are.
    if (report.wholeHostTold) return;
    std::string root = platform::HostPathOf("\\");
    // Only a root that maps to "/" means the whole host was walked; a drive set to a tree of its
    // own needs no notice.
    if (root != "/") return;
    report.wholeHostTold = true;
    // The first two characters of the expanded root are the drive, such as "C:"; its letter alone
    // completes the variable's name in the message.
    std::string drive = platform::FExpand("\\").substr(0, 2);
    Line("the disk search walked the host's whole file system: drive " + drive + " is \"/\"; set TALLYMERE_DRIVE_" +
         drive.substr(0, 1) + " to the BBS's own tree");
}

void ReportLogFoundBySearch(std::string_view configuredPath, std::string_view foundPath) {
    Line("download log not at " + std::string(configuredPath) + "; the disk search took " + std::string(foundPath));
}

void ReportListingFoundBySearch(std::string_view configuredPath, std::string_view foundPath) {
    Line("listing not at " + std::string(configuredPath) + "; the disk search took " + std::string(foundPath));
}

void ReportListingNotFound(int lineNumber, std::string_view configuredPath) {
    const std::string where = "TALM.CFG line " + std::to_string(lineNumber);
    if (configuredPath.empty())
        Line("listing not found: " + where + " is a DIR= line with no path");
    else
        Line("listing not found: " + Quoted(configuredPath) + " (" + where + "); its downloads go uncounted tonight");
}

std::string LogLeftAloneText(int dlstLine, std::string_view configuredPath, std::string_view foundPath) {
    // The three characters after DLST are skipped: " = " is the usual way.
    const std::string setting = Quoted("DLST = " + std::string(foundPath));
    if (dlstLine == 0)
        return "the download log is not at " + platform::FExpand(configuredPath) +
               ", where it is looked for when TALM.CFG has no DLST line; the disk search found " +
               std::string(foundPath) + " and left it alone. To count it, add the line " + setting + " to TALM.CFG.";
    return "the download log is not at " + Quoted(configuredPath) + ", where TALM.CFG line " +
           std::to_string(dlstLine) + " has it; the disk search found " + std::string(foundPath) +
           " and left it alone. To count it, make that line " + setting + ".";
}

std::string ListingLeftAloneText(int lineNumber, std::string_view configuredPath, std::string_view foundPath) {
    return "the listing " + Quoted(configuredPath) + " of TALM.CFG line " + std::to_string(lineNumber) +
           " is not there; the disk search found " + std::string(foundPath) +
           " and left it alone. To count into it, make that line " + Quoted("DIR=" + std::string(foundPath)) + ".";
}

void ReportLogLeftAlone(int dlstLine, std::string_view configuredPath, std::string_view foundPath) {
    Line(LogLeftAloneText(dlstLine, configuredPath, foundPath));
}

void ReportListingLeftAlone(int lineNumber, std::string_view configuredPath, std::string_view foundPath) {
    Line(ListingLeftAloneText(lineNumber, configuredPath, foundPath));
}

void ReportLogLineRead() { ++report.logLinesRead; }

void ReportDownloadRecorded(std::string_view name) {
    if (!report.enabled) return;
    std::uint32_t id = report.names.Add(WithoutTrailingBlanks(name));
    // A name too long for the table gets no id and is left out of the figures by name.
    if (id == NameTable::kNone) return;
    // A new name's id equals the current size, so one push to each vector keeps both in step with
    // the table.
    if (id == report.nameDownloads.size()) {
        report.nameDownloads.push_back(0);
        report.nameCounted.push_back(false);
    }
    ++report.nameDownloads[id];
}

// Has to come before the raises of that listing, since ReportCountRaised is not told which listing
// it is for.
void ReportListingChecked(std::string_view listingPath) { report.currentListing = platform::FExpand(listingPath); }

void ReportStoppedNight(std::int64_t records) {
    report.stoppedNightRecords = records;
    // A negative number of records means no stopped night; it is brought up to 0 here because the
    // cast would make a huge size of it.
    report.stoppedNightCounted.assign(static_cast<std::size_t>(std::max<std::int64_t>(records, 0)), false);
    report.stoppedNightCountedNow = 0;
}

void ReportCountRaised(std::string_view name, std::int64_t record) {
    if (!report.enabled) return;
    report.listingsChanged.insert(report.currentListing);
    // A download of the stopped night was not read from the log in this
    // run: it has figures of its own, each download once however many
    // listings it is counted in.
    if (record >= 0 && record < report.stoppedNightRecords) {
        // This is a reference to the bit in the vector, not a copy. With a plain bool the mark
        // would be lost, and the download counted again for the next listing.
        std::vector<bool>::reference counted = report.stoppedNightCounted[static_cast<std::size_t>(record)];
        if (!counted) {
            counted = true;
            ++report.stoppedNightCountedNow;
        }
        return;
    }
    // Looked up, not added: a raise must not enter a name the log did not give in this run. One
    // raise marks the whole name, so three downloads of GAME.ZIP all count as matched in
    // ReportRunEnd.
    std::uint32_t id = report.names.Find(WithoutTrailingBlanks(name));
    if (id != NameTable::kNone) report.nameCounted[id] = true;
}

std::size_t ReportHeldBytes() {
    // The flags are packed eight to a byte, hence the division.
    return report.names.Bytes() + report.nameDownloads.size() * sizeof(std::int64_t) + report.nameCounted.size() / 8;
}

void ReportRunEnd() {
    if (!report.enabled) return;
    std::int64_t counted = 0, unmatched = 0;
    std::vector<std::uint32_t> missed;  // in the order the log first named them
    // A name's downloads go to one side as a whole, so `counted` and `unmatched` together make up
    // all downloads recorded by name.
    for (std::uint32_t id = 0; id < report.nameDownloads.size(); ++id) {
        if (report.nameCounted[id]) {
            counted += report.nameDownloads[id];
        } else {
            unmatched += report.nameDownloads[id];
            missed.push_back(id);
        }
    }
    // Only the first kReportUnmatchedNames names get a line each; the rest are told as a number,
    // while `unmatched` still includes their downloads.
    for (std::size_t i = 0; i < missed.size() && i < kReportUnmatchedNames; ++i)
        Line("matched no entry: " + Quoted(report.names.NameOf(missed[i])) +
             " (downloads: " + std::to_string(report.nameDownloads[missed[i]]) + ")");
    if (missed.size() > kReportUnmatchedNames)
        Line("matched no entry: more names not shown: " + std::to_string(missed.size() - kReportUnmatchedNames));
    std::string stopped;
    // Shown even when the figure is 0, so a stopped night that added nothing is still told.
    if (report.stoppedNightRecords >= 0)
        stopped = ", downloads of the stopped night counted now: " + std::to_string(report.stoppedNightCountedNow);
    Line("log lines read: " + std::to_string(report.logLinesRead) + ", downloads counted: " + std::to_string(counted) +
         stopped + ", listings changed: " + std::to_string(report.listingsChanged.size()) +
         ", downloads matched no entry: " + std::to_string(unmatched));
}
