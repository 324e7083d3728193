// What a run needs to survive being stopped at any instant: files forced to
// the disk (DOS's commit-file service), a file cut at its current position,
// a directory's entries forced to the disk, and one copy of the program at a
// time in a directory.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dos/files.h"

namespace platform {

// Forces the file's data and size to the disk.
[[nodiscard]] std::uint16_t CommitFile(RecordFile& f);
// Starts writing the file's data out to the disk without waiting for it, so
// that a CommitFile later finds most of it there already. Whatever fails
// shows at that commit.
void StartWriteOut(RecordFile& f);
// Cuts the file at its current position.
[[nodiscard]] std::uint16_t TruncateFile(RecordFile& f);
// Forces the entries of the directory that holds `dosPath` (creations,
// renames, erasures) to the disk.
[[nodiscard]] std::uint16_t CommitDirectory(std::string_view dosPath);

// Takes the run lock of the current directory: another process that holds
// it makes this wait up to `waitMs` milliseconds. kBusy when it stayed
// held; kUnavailable when this directory cannot carry the lock at all (it
// cannot be opened, e.g. without read permission). The lock goes with the
// process, or with UnlockDirectory.
enum class DirectoryLock { kHeld, kBusy, kUnavailable };
DirectoryLock LockCurrentDirectory(unsigned waitMs);
void UnlockDirectory();

}  // namespace platform
