// The counter's file services: the disk search for a missing file, the copy
// that puts a rewritten listing in place, and the rotation of the download
// log into OLDDLS.TXT.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "platform/dos/files.h"

inline constexpr std::string_view kTempFileName = "TEMP.FIL";

// The night's own files (TEMP.FIL, TALM.DAT, the journal, OLDDLS.TXT and
// the scratch copies) are never used through a link.
void KeepNightFilesUnlinked();
// The same for the archives of TALM.CFG's LOG= lines, once it is read.
void KeepFurtherArchivesUnlinked();

// Searches the drive for DOWNLOAD.TXT. With config.diskSearchTakes the log
// found becomes downloadLogPath; without, downloadLogPath stays as TALM.CFG
// has it, the screen is that of a search that found nothing, and the path
// found is returned (empty when nothing was found or it was taken).
std::string FindDownloadLog();
// Searches the current drive for `name`; when found, `name` becomes the found
// path and the answer is true.
bool SearchDisk(PathText& name);

std::uint8_t DriveOfPath(std::string_view path);

// The copy beside a listing that takes its place when it is rewritten; one
// name for each listing of TALM.CFG (1-based), TALMCOPY.$$$ for others.
std::string ScratchBeside(std::string_view listingPath, int listingIndex = 0);
// Puts a complete copy beside a listing in the listing's place in one step
// and forces that to the disk, so the listing is only ever replaced whole,
// never lost or half written. The copy must be on the disk already: every
// copy the night renames was committed when it was made. With a known
// `read`, the listing must still be the file that was read (5 otherwise).
// `afterRename` runs as soon as the copy has the name, before the directory
// is forced.
void ReplaceListing(std::string_view scratch, std::string_view listingPath, platform::FileId read = {},
                    const std::function<void()>& afterRename = {});
// Copies the bytes of `from` after its first `skip` to a new file `to`; with
// `commit` they are forced to the disk before it is closed.
void CopyBytes(std::string_view from, std::string_view to, std::int64_t skip = 0, bool commit = false);

// Appends the night's log to OLDDLS.TXT at its real end, then erases
// TALM.DAT, puts back at the log's name the lines written into the moved log
// after the import, erases the moved log and the night's journal. Lines are
// archived whole, however long.
void RotateDownloadLog();
// The end of the rotation; `archive` false when a stopped run of a night
// counted in place had already archived the log.
void FinishRotation(bool archive);
// Where a log counted in place waits to be erased once archived, beside it.
std::string MovedLogBeside(std::string_view logPath);
// Where the night moves the log aside before reading it, beside it.
std::string NightLogBeside(std::string_view logPath);
// Where a log the BBS rewrote whole during the night waits, beside it.
std::string RewrittenLogBeside(std::string_view logPath);
// Whether the file under `path` is the one the night counts (by identity).
bool HoldsNightsLog(std::string_view path);
// Whether the night's journal has the log moved aside.
bool NightTookLog();
// Moves the log at journal.logPath aside before the night reads it, with the
// journal written before and after; false (journal written) when it is to be
// counted in place: read-only, or held by another program.
bool TakeLogAside();
// After a run stopped before its archive began: the moved log goes back to
// its name, when nothing took that meanwhile.
void PutNightLogBack();
// Where appending to OLDDLS.TXT starts: its end, or the first Ctrl-Z within
// its last 128 bytes.
std::int64_t ArchiveAppendPosition();
