// The DOS file services of the virtual PC, over the host's POSIX file system:
// record and text files, erase, attributes, time stamps and free space. This
// header also brings in the rest of the file layer (dos.h, names.h,
// search.h), so a unit that works with files includes only this one.
//
// Every operation answers with a DOS result number: 0 for success, else the
// DOS error code (2 file not found, 3 path not found, 5 access denied, ...) or
// the runtime's I/O numbers (100 read error, 101 write error, 103 file not
// open, 104/105 not open for input/output). errno never leaves this layer.
// Opens keep DOS's sharing rules against other processes (sharing.h).
//
// A file owns its host descriptor: it is move-only and closed when it goes,
// so an error that ends the program mid-way leaves nothing open or locked.
// Text written but not yet flushed is dropped then, as at any abnormal end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "platform/dos/dos.h"
#include "platform/dos/names.h"
#include "platform/dos/search.h"
#include "platform/host/descriptor.h"

namespace platform {

// The process-wide open mode used whenever a record file is opened with
// Reset (DOS's default: read and write, compatibility).
OpenMode& FileMode();

// A file of fixed-size records (or of bytes, record size 1), bound to a name.
struct RecordFile {
    std::string name;
    std::uint16_t recordSize = 128;
    host::Descriptor fd;
    bool writable = false;
    bool readable = false;
};

void Assign(RecordFile& f, std::string_view name);
// Opens an existing file with FileMode() and the given record size.
[[nodiscard]] std::uint16_t Reset(RecordFile& f, std::uint16_t recordSize);
// Reset with `mode` for this one open; FileMode() stays as it was.
[[nodiscard]] std::uint16_t ResetIn(RecordFile& f, std::uint16_t recordSize, OpenMode mode);
// Creates the file (an existing one is truncated), open for reading and
// writing in compatibility mode.
[[nodiscard]] std::uint16_t Rewrite(RecordFile& f, std::uint16_t recordSize);
[[nodiscard]] std::uint16_t Close(RecordFile& f);
[[nodiscard]] std::uint16_t Seek(RecordFile& f, std::int64_t record);
[[nodiscard]] std::uint16_t FileSize(RecordFile& f, std::int64_t& records);
// Reads or writes `count` records; `done` is the number moved. Reading fewer
// than asked is not an error (end of file); writing fewer is.
[[nodiscard]] std::uint16_t BlockRead(RecordFile& f, void* buffer, std::size_t count, std::size_t& done);
[[nodiscard]] std::uint16_t BlockWrite(RecordFile& f, const void* buffer, std::size_t count, std::size_t& done);
// Reads from the file position to the end of the file into `bytes`.
[[nodiscard]] std::uint16_t ReadToEnd(RecordFile& f, std::vector<char>& bytes);
// Date and time stamp in DOS packed form (date in the high word).
[[nodiscard]] std::uint16_t GetFTime(RecordFile& f, std::uint32_t& stamp);
[[nodiscard]] std::uint16_t SetFTime(RecordFile& f, std::uint32_t stamp);

// A text file bound to a name, read and written by lines with DOS rules.
struct TextFile {
    enum class Mode { kClosed, kInput, kOutput };
    std::string name;
    Mode mode = Mode::kClosed;
    host::Descriptor fd;
    std::vector<char> buffer;
    std::size_t bufferPos = 0;
    std::size_t bufferEnd = 0;
    bool hitEnd = false;  // the host file has no more bytes to give
};

void Assign(TextFile& f, std::string_view name);
[[nodiscard]] std::uint16_t ResetText(TextFile& f);    // open for reading
[[nodiscard]] std::uint16_t RewriteText(TextFile& f);  // create or truncate for writing
// Opens for writing at the end; a Ctrl-Z within the last 128 bytes is dropped
// together with everything after it.
[[nodiscard]] std::uint16_t AppendText(TextFile& f);
[[nodiscard]] std::uint16_t CloseText(TextFile& f);
// End of file: nothing left, or a Ctrl-Z is next.
[[nodiscard]] std::uint16_t EofText(TextFile& f, bool& atEnd);
// Reads one line: CR LF, CR alone and LF alone end it; the first 255
// characters are kept and the rest of the line is skipped; Ctrl-Z ends the
// file.
[[nodiscard]] std::uint16_t ReadLine(TextFile& f, LineText& line);
[[nodiscard]] std::uint16_t WriteText(TextFile& f, std::string_view text);
// Writes the text and CR LF.
[[nodiscard]] std::uint16_t WriteLine(TextFile& f, std::string_view text);

[[nodiscard]] std::uint16_t Erase(std::string_view name);
[[nodiscard]] std::uint16_t GetFAttr(std::string_view name, std::uint8_t& attr);
// An open refused because another program holds the file locked tells the
// sysop so on standard error. Between these two calls (an open being
// retried) that line waits: EndDeferredLockNotes gives it only when `tell`,
// once the refusal stands.
void DeferLockNotes();
void EndDeferredLockNotes(bool tell);
// Whether the name is on the disk as something that is neither a file nor a
// directory: a FIFO, a device, a socket, or a link that leads nowhere. Every
// open refuses it (and tells the sysop what it is); no other program holds it.
bool IsNoFile(std::string_view name);
[[nodiscard]] std::uint16_t SetFAttr(std::string_view name, std::uint8_t attr);
// Free bytes on a drive (0 current, 1 A:, ...); -1 when the drive cannot tell.
std::int64_t DiskFree(std::uint8_t drive);
// Makes DiskFree report a fixed figure for a drive (tests of the room check);
// a value below -1 removes it.
void OverrideDiskFree(std::uint8_t drive, std::int64_t bytes);

// Which file a name led to when it was opened: the host's device and inode.
struct FileId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    bool Known() const { return dev != 0 || ino != 0; }
    friend bool operator==(const FileId& a, const FileId& b) = default;
};
FileId IdOf(const RecordFile& f);

// The program's own files live in directories that callers and other
// programs may write too, so a name there may have been made in advance as
// a link to some other file. A name (the last component; "*" and "?" are
// wildcards) given here is never used through a symbolic link or a hard link:
// a create removes what stands under the name and makes the file afresh;
// an open of an existing one refuses a link with 5 and a line for the
// sysop. Every file a create makes is remembered, and a later open by name
// must find that very file.
void KeepOwnFilesUnlinked(std::string_view namePattern);
// What a create of this run made under the name; unknown when none.
FileId MadeIdOf(std::string_view name);
// Takes a file that an earlier run made (its identity kept by the caller)
// for one this run made: opens must find that very file.
bool AdoptMade(std::string_view name, FileId id);
// Whether the name (through a link, the file it leads to) is still the
// file `id` names; true when `id` is unknown.
bool StillTheFile(std::string_view name, FileId id);

// Rewrite without cutting first: an existing file with one name is written
// over from its start (the caller cuts it when done), anything else as
// Rewrite.
[[nodiscard]] std::uint16_t RewriteOver(RecordFile& f, std::uint16_t recordSize);

// Puts `scratch` in the place of `destination` in one step (a rename over
// it), so that a reader sees either the old or the new content and never
// neither. The new file keeps the destination's host permissions. Both must
// be on the same drive directory tree of the host. The scratch's data is
// forced to the disk first unless `commitFirst` is false: a caller that has
// committed it already (or will never need it) saves a sync. With a known
// `read`, the destination must still be that file (the one that was read to
// make the scratch) right before the rename; else nothing is replaced (5,
// with a line for the sysop).
[[nodiscard]] std::uint16_t ReplaceFile(std::string_view scratch, std::string_view destination, bool commitFirst = true,
                                        FileId read = {});

}  // namespace platform
