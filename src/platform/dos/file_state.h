// What identifies an open file and how far it has grown, for a file that
// another program may write to while this one reads it (a listing that a
// file tosser appends entries to), and the writes such a file needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/dos/files.h"

namespace platform {

struct FileState {
    FileId id;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;  // the last write's time, in nanoseconds

    bool SameFileAs(const FileState& other) const { return id == other.id; }
};

// The open file's state, by its descriptor.
[[nodiscard]] std::uint16_t StateOf(RecordFile& f, FileState& state);
// The state of the file the name leads to now (through a link); "file not
// found" when there is none.
[[nodiscard]] std::uint16_t StateAt(std::string_view dosPath, FileState& state);
// Reads up to `count` bytes at byte `at`, without moving the file position;
// fewer only at the end of the file.
[[nodiscard]] std::uint16_t ReadBytesAt(RecordFile& f, std::int64_t at, void* buffer, std::size_t count,
                                        std::size_t& done);
// From now on every write to the open file lands at its end as it stands at
// that moment, so bytes another program appends meanwhile are never written
// over.
[[nodiscard]] std::uint16_t WriteAtEnd(RecordFile& f);

// Whether any program (this one included) holds the file open for writing,
// asked through the read-only file `f`: kUnknown where the host will not
// tell (a file of another owner, a file system without leases).
enum class Writers { kNone, kSome, kUnknown };
Writers WritersOf(RecordFile& f);

}  // namespace platform
