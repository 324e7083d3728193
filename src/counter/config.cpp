#include "counter/config.h"

#include "counter/report.h"
#include "counter/textlines.h"

#include "platform/files.h"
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

}  // namespace

LineText UpperCase(std::string_view text) { return LineText(AsciiUpper(text)); }

void ReadConfiguration() {
    if (!FileExists("TALM.CFG")) EndWith("TALM.CFG Not Found!");
    config.downloadLogPath = "DOWNLOAD.TXT";
    config.listingCount = 0;

    platform::TextFile cfg;
    platform::Assign(cfg, "TALM.CFG");
    platform::CheckIo(platform::ResetText(cfg));
    bool tooMany = false;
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
            config.listingPaths[static_cast<std::size_t>(config.listingCount)] = line.view().substr(4);
            ++config.listingCount;
        } else if (key == "DLST") {
            config.downloadLogPath = line.size() > 7 ? line.view().substr(7) : std::string_view();
        } else {
            ReportUnreadSetting(lineNumber, line);
        }
    }
    platform::CheckIo(platform::CloseText(cfg));
    if (tooMany) EndWith("More than 100 DIR= lines in TALM.CFG!");

    config.downloadLogPath = UpperCase(config.downloadLogPath);
    for (int i = 0; i < config.listingCount; ++i)
        config.listingPaths[static_cast<std::size_t>(i)] = UpperCase(config.listingPaths[static_cast<std::size_t>(i)]);
}
