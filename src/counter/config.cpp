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

}  // namespace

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
    BulletinSettingsStart();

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
        } else if (!ReadBulletinSetting(lineNumber, line.view())) {
            ReportUnreadSetting(lineNumber, line);
        }
    }
    platform::CheckIo(platform::CloseText(cfg));
    if (tooMany) EndWith("More than 100 DIR= lines in TALM.CFG!");
    if (!overlong.empty()) RefuseOverlong(overlong);
    CheckBulletinSettings();

    config.downloadLogPath = UpperCase(config.downloadLogPath);
    for (int i = 0; i < config.listingCount; ++i)
        config.listingPaths[static_cast<std::size_t>(i)] = UpperCase(config.listingPaths[static_cast<std::size_t>(i)]);
}
