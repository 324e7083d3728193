#include "counter/config.h"

#include <string>
#include <vector>

#include "counter/bulletins.h"
#include "counter/journal.h"
#include "counter/report.h"
#include "counter/textlines.h"

#include "platform/dos/files.h"
#include "platform/host/sysop.h"
#include "platform/process.h"
#include "terminal/output.h"
#include "terminal/shared_files.h"

ConfigUnit config;

namespace {

void EndWith(std::string_view message) {
    PrintText("", true);
    PrintText(message, true);
    PrintText("Program Terminated!", true);
    PrintText("", true);
    platform::Halt(0);
}

constexpr std::string_view kDiskSearchSetting = "TALLYMERE_DISK_SEARCH";

// A path value of TALM.CFG that does not fit a path variable.
struct OverlongPath {
    int lineNumber;
    std::string key;
    std::string value;  // as read: the line's first 255 characters at most
};

void RefuseOverlong(const std::vector<OverlongPath>& paths) {
    for (const OverlongPath& p : paths) {
        // A line cut at 255 characters may have gone on further.
        std::string length = (p.value.size() + (p.key == "DIR=" ? 4 : 7) >= LineText::capacity ? "at least " : "") +
                             std::to_string(p.value.size());
        TellSysop("TALM.CFG line " + std::to_string(p.lineNumber) + ": the " + p.key + " path \"" + p.value + "\" is " +
                  length + " characters long, more than the " + std::to_string(PathText::capacity) +
                  " a path can hold; the night is kept (nothing counted, archived or erased) until it is shortened");
    }
    platform::RunError(platform::DosError::kPathNotFound);
}

// A run started in the wrong directory (a cron line without its cd) ends
// with exit code 0, and the sysop is told why. One that is there but
// cannot be used has had its own line from the open.
void TellConfigurationMissing() {
    std::uint8_t attr = 0;
    bool directory = platform::GetFAttr("TALM.CFG", attr) == 0 && (attr & platform::Attr::kDirectory);
    if (OnDisk("TALM.CFG")) return;
    const std::string dir = platform::FExpand(".");
    const std::string host = platform::HostPathOf(dir);
    TellSysop(std::string(directory ? "TALM.CFG in " + dir + " is a directory, not the configuration"
                                    : "there is no TALM.CFG in " + dir) +
              " (host directory " + host +
              "), the directory the run started in, so nothing was counted and no file was touched; start the "
              "run in the directory that holds TALM.CFG");
}

// A LOG= line's field, the blanks around it dropped.
std::string_view TrimmedField(std::string_view field) {
    while (!field.empty() && (field.front() == ' ' || field.front() == '\t')) field.remove_prefix(1);
    while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.remove_suffix(1);
    return field;
}

std::string Quote(std::string_view text) { return "\"" + std::string(text) + "\""; }

// LOG=FORMAT,PATH[,ARCHIVE]; what is wrong with it goes to `problems`.
void ReadFurtherLog(int lineNumber, std::string_view value, std::vector<std::string>& problems) {
    const std::string where = "TALM.CFG line " + std::to_string(lineNumber) + ": ";
    std::vector<std::string_view> fields;
    for (;;) {
        std::size_t comma = value.find(',');
        fields.push_back(TrimmedField(value.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    if (fields.size() < 2 || fields.size() > 3 || fields[1].empty()) {
        problems.push_back(where + "a LOG= line is LOG=FORMAT,PATH or LOG=FORMAT,PATH,ARCHIVE");
        return;
    }
    const LogFormat* format = FindLogFormat(fields[0]);
    if (!format) {
        problems.push_back(where + "LOG= names the format " + Quote(fields[0]) +
                           "; give comma, dszlog, xferlog, proboard or maximus");
        return;
    }
    if (config.furtherLogCount == kMaxFurtherLogs) {
        problems.push_back(where + "more than " + std::to_string(kMaxFurtherLogs) + " LOG= lines");
        return;
    }
    std::string_view archive = fields.size() == 3 && !fields[2].empty() ? fields[2] : DefaultArchiveOf(*format);
    for (std::string_view path : {fields[1], archive})
        if (path.size() > PathText::capacity)
            problems.push_back(where + "the LOG= path " + Quote(path) + " is " + std::to_string(path.size()) +
                               " characters long, more than the " + std::to_string(PathText::capacity) +
                               " a path can hold");
    FurtherLog& log = config.furtherLogs[static_cast<std::size_t>(config.furtherLogCount++)];
    log.format = format;
    log.path = UpperCase(PathText::Cut(fields[1]).view());
    log.archive = UpperCase(PathText::Cut(archive).view());
    log.line = lineNumber;
}

// Each log is counted from, and each archive written by, one setting only:
// a file named twice would be counted twice or archived into itself.
void CheckFurtherLogs(std::vector<std::string>& problems) {
    auto placeOf = [](std::string_view path) { return AsciiUpper(platform::FExpand(path)); };
    const std::string olddls = placeOf("OLDDLS.TXT");
    // What the night reads, and what each of those is.
    std::vector<std::pair<std::string, std::string>> read = {{placeOf("TALM.CFG"), "TALM.CFG"},
                                                             {placeOf(config.downloadLogPath.view()), "DLST's log"},
                                                             {olddls, "OLDDLS.TXT"}};
    for (int i = 0; i < config.listingCount; ++i)
        read.emplace_back(placeOf(config.listingPaths[static_cast<std::size_t>(i)].view()), "a listing");
    // A bulletin is written whole over its file after the night.
    for (const BulletinSetting& b : bulletins.bulletins) read.emplace_back(placeOf(b.path.view()), "a bulletin");
    const std::size_t fixed = read.size();
    for (int i = 0; i < config.furtherLogCount; ++i) {
        const FurtherLog& log = config.furtherLogs[static_cast<std::size_t>(i)];
        read.emplace_back(placeOf(log.path.view()), "the log of line " + std::to_string(log.line));
    }
    auto tell = [&](const FurtherLog& log, std::string_view what, std::string_view path, const std::string& is) {
        std::string problem = "TALM.CFG line ";
        problem.append(std::to_string(log.line)).append(": the LOG= ").append(what).append(" ");
        problem.append(Quote(path)).append(" is ").append(is);
        problems.push_back(std::move(problem));
    };
    for (int i = 0; i < config.furtherLogCount; ++i) {
        const FurtherLog& log = config.furtherLogs[static_cast<std::size_t>(i)];
        const std::string place = placeOf(log.path.view());
        const std::string archive = placeOf(log.archive.view());
        for (std::size_t r = 0; r < read.size(); ++r) {
            const bool itself = r == fixed + static_cast<std::size_t>(i);
            // An earlier LOG= line of the same log is told at the later one.
            if (place == read[r].first && !itself && (r < fixed || r < fixed + static_cast<std::size_t>(i)))
                tell(log, "log", log.path.view(), read[r].second);
            // OLDDLS.TXT keeps comma lines only: the bulletins read it as such.
            const bool olddlsFits = read[r].first == olddls && log.format == &CommaLog();
            if (archive == read[r].first && !olddlsFits)
                tell(log, "archive", log.archive.view(), read[r].second + "; give it a file of its own");
        }
    }
}

}  // namespace

std::string_view DefaultArchiveOf(const LogFormat& format) {
    if (format.name == "dszlog") return "OLDDSZ.TXT";
    if (format.name == "xferlog") return "OLDXFER.TXT";
    if (format.name == "proboard") return "OLDPBDL.TXT";
    if (format.name == "maximus") return "OLDMAX.TXT";
    return "OLDDLS.TXT";
}

void CountLogNext(const FurtherLog* log) {
    config.countingFurtherLog = log != nullptr;
    config.downloadLogPath = log ? log->path : config.dlstLogPath;
    config.logFormat = log ? log->format : &CommaLog();
    config.archivePath = log ? log->archive : PathText("OLDDLS.TXT");
}

void DiskSearchStart() {
    config.diskSearchTakes = false;
    const std::string value = platform::GetEnv(kDiskSearchSetting);
    const std::string upper = AsciiUpper(value);
    if (upper == "USE") {
        config.diskSearchTakes = true;
    } else if (!value.empty() && upper != "REPORT") {
        platform::TellSysop(std::string(kDiskSearchSetting) + " is \"" + value + "\"; give report or use");
        platform::Halt(1);
    }
}

LineText UpperCase(std::string_view text) { return LineText(AsciiUpper(text)); }

void ReadConfiguration() {
    if (!FileExists("TALM.CFG")) {
        TellConfigurationMissing();
        EndWith("TALM.CFG Not Found!");
    }
    config.downloadLogPath = "DOWNLOAD.TXT";
    config.listingCount = 0;
    config.downloadLogLine = 0;
    config.furtherLogCount = 0;
    BulletinSettingsStart();
    std::vector<std::string> logProblems;

    platform::TextFile cfg;
    platform::Assign(cfg, "TALM.CFG");
    platform::CheckIo(platform::ResetText(cfg));
    bool tooMany = false;
    std::vector<OverlongPath> overlong;
    int lineNumber = 0;
    LineText line;
    while (NextLine(cfg, line)) {
        ++lineNumber;
        if (!line.empty() && line[0] == ';') continue;
        std::string_view key = line.view().substr(0, 4);
        if (key == "DIR=") {
            // A listing past the table's end would go uncounted while its
            // downloads are archived; refuse the whole run instead.
            if (config.listingCount == kMaxListings) {
                tooMany = true;
                break;
            }
            std::string_view value = line.view().substr(4);
            // An overlong path is kept cut, as the table holds it, and ends the
            // run once every line is read.
            if (value.size() > PathText::capacity) overlong.push_back({lineNumber, "DIR=", std::string(value)});
            config.listingPaths[static_cast<std::size_t>(config.listingCount)] = PathText::Cut(value);
            config.listingLines[static_cast<std::size_t>(config.listingCount)] = lineNumber;
            ++config.listingCount;
        } else if (key == "DLST") {
            std::string_view value = line.size() > 7 ? line.view().substr(7) : std::string_view();
            // Only the DLST line in force matters: a later one replaces it.
            std::erase_if(overlong, [](const OverlongPath& p) { return p.key == "DLST"; });
            if (value.size() > PathText::capacity) overlong.push_back({lineNumber, "DLST", std::string(value)});
            config.downloadLogPath = PathText::Cut(value);
            config.downloadLogLine = lineNumber;
        } else if (key == "LOG=") {
            ReadFurtherLog(lineNumber, line.view().substr(4), logProblems);
        } else if (!ReadBulletinSetting(lineNumber, line.view())) {
            ReportUnreadSetting(lineNumber, line);
        }
    }
    platform::CheckIo(platform::CloseText(cfg));
    if (tooMany) EndWith("More than 100 DIR= lines in TALM.CFG!");
    if (!overlong.empty()) RefuseOverlong(overlong);
    CheckBulletinSettings();

    config.downloadLogPath = UpperCase(config.downloadLogPath);
    if (logProblems.empty()) CheckFurtherLogs(logProblems);
    if (!logProblems.empty()) {
        for (const std::string& p : logProblems) TellSysop(p);
        TellSysop("the LOG= settings of TALM.CFG cannot be used; the run stops before it touches anything");
        platform::Halt(1);
    }
    config.dlstLogPath = config.downloadLogPath;
    CountLogNext(nullptr);
    for (int i = 0; i < config.listingCount; ++i)
        config.listingPaths[static_cast<std::size_t>(i)] = UpperCase(config.listingPaths[static_cast<std::size_t>(i)]);
}
