// The counter's file services: the disk search for a missing file, the copy
// that puts a rewritten listing in place, and the rotation of the download
// log into OLDDLS.TXT.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/text.h"

inline constexpr std::string_view kTempFileName = "TEMP.FIL";

struct FilesUnit {
    bool searchFound = false;
};
extern FilesUnit files;

// The night's own files (TEMP.FIL, TALM.DAT, the journal, OLDDLS.TXT and
// the scratch copies) are never used through a link.
void KeepNightFilesUnlinked();

void FindDownloadLog();
// Searches the current drive for `name`; when found, `name` becomes the found
// path. Sets files.searchFound.
void SearchDisk(PathText& name);

std::uint8_t DriveOfPath(std::string_view path);

// The copy beside a listing that takes its place when it is rewritten; one
// name for each listing of TALM.CFG (1-based), TALMCOPY.$$$ for others.
std::string ScratchBeside(std::string_view listingPath, int listingIndex = 0);
// Puts a complete copy beside a listing in the listing's place in one step
// and forces that to the disk, so the listing is only ever replaced whole,
// never lost or half written. The copy must be on the disk already: every
// copy the night renames was committed when it was made. With a known
// `read`, the listing must still be the file that was read (5 otherwise).
void ReplaceListing(std::string_view scratch, std::string_view listingPath, platform::FileId read = {});
// Copies the bytes of `from` after its first `skip` to a new file `to`; with
// `commit` they are forced to the disk before it is closed.
void CopyBytes(std::string_view from, std::string_view to, std::int64_t skip = 0, bool commit = false);

// Appends the log to OLDDLS.TXT, then erases TALM.DAT, the log and the
// night's journal. Lines are archived whole, however long.
void RotateDownloadLog();
// The end of the rotation; `archive` false when a stopped run had already
// archived the log.
void FinishRotation(bool archive);
// Where an archived log waits to be erased, beside it.
std::string MovedLogBeside(std::string_view logPath);
// Where appending to OLDDLS.TXT starts: its end, or the first Ctrl-Z within
// its last 128 bytes.
std::int64_t ArchiveAppendPosition();
