// TALM.CFG: where the download log is and which listings to annotate.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/text.h"

constexpr int kMaxListings = 100;

struct ConfigUnit {
    PathText downloadLogPath = "DOWNLOAD.TXT";
    std::array<PathText, kMaxListings> listingPaths{};  // entries 0..listingCount-1 valid
    std::int16_t listingCount = 0;
    // The TALM.CFG line of each listing and of the DLST setting in force (0:
    // none), so the sysop is told which line to change.
    std::array<int, kMaxListings> listingLines{};
    int downloadLogLine = 0;
    // TALLYMERE_DISK_SEARCH=use: a log or listing the disk search finds
    // elsewhere is used. By default the search only reports it: on a drive
    // shared with other programs the first file of that name may well be
    // theirs.
    bool diskSearchTakes = false;
};
extern ConfigUnit config;

// Reads TALLYMERE_DISK_SEARCH ("report" or "use", any case; unset or empty
// is report). Any other value ends the program with exit code 1 and one line
// on standard error, as the other host settings do.
void DiskSearchStart();

// Reads TALM.CFG from the current directory, or ends the program when it is
// missing (or names more listings than the table holds). A DIR= or DLST path
// longer than a path can hold would name another file: the run then ends
// through the run-time error path (path not found) before anything is
// touched, with a line on standard error for each.
void ReadConfiguration();

LineText UpperCase(std::string_view text);
