// The counter's file services: the disk search for a missing file, the copy
// that puts a rewritten listing in place, and the rotation of the download
// log into OLDDLS.TXT.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/text.h"

inline constexpr std::string_view kTempFileName = "TEMP.FIL";

struct FilesUnit {
    bool searchFound = false;
};
extern FilesUnit files;

void FindDownloadLog();
// Searches the current drive for `name`; when found, `name` becomes the found
// path. Sets files.searchFound.
void SearchDisk(PathText& name);

void CopyFiles(std::string_view source, std::string_view destination);
bool CopyOneFile(std::string_view source, std::string_view destination);
bool CanOpenFile(std::string_view path);
std::uint8_t DriveOfPath(std::string_view path);

// Puts TEMP.FIL's content in the listing's place. A read-only listing ends
// the program with run-time error 5, as its erase would; otherwise the
// listing is only ever replaced whole, never lost.
void ReplaceListing(std::string_view listingPath);

void RotateDownloadLog();
