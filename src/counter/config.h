// TALM.CFG: where the download log is and which listings to annotate.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "counter/log_reader.h"

constexpr int kMaxListings = 100;
constexpr int kMaxFurtherLogs = 16;

// A log of another program beside DLST's (a protocol driver's, an FTP
// server's), named by a LOG= line: LOG=FORMAT,PATH[,ARCHIVE].
struct FurtherLog {
    const LogFormat* format = nullptr;
    PathText path;
    // Where its lines go once counted; by default a file of the format's
    // own beside OLDDLS.TXT, never OLDDLS.TXT itself (whose lines are DLST's).
    PathText archive;
    int line = 0;  // its TALM.CFG line
};

// The archive a further log of `format` goes to when its LOG= line names
// none.
std::string_view DefaultArchiveOf(const LogFormat& format);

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
    std::array<FurtherLog, kMaxFurtherLogs> furtherLogs{};  // entries 0..furtherLogCount-1 valid
    int furtherLogCount = 0;
    // The log the night counts now: DLST's (downloadLogPath, read as the
    // comma log, archived into OLDDLS.TXT) or a further one, whose path
    // downloadLogPath then holds.
    const LogFormat* logFormat = &CommaLog();
    PathText archivePath = "OLDDLS.TXT";
    bool countingFurtherLog = false;
    PathText dlstLogPath = "DOWNLOAD.TXT";  // as TALM.CFG names it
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

// Makes `log` the one the night counts now; null for DLST's.
void CountLogNext(const FurtherLog* log);

LineText UpperCase(std::string_view text);
