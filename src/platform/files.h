// The DOS file services of the virtual PC, over the host's POSIX file system.
//
// Drive letters map to host directories (TALLYMERE_DRIVE_C ... _Z; C: is "/"
// unless set). The current drive is the mapped drive whose root holds the
// host's working directory, and its current directory is the rest of that
// path. Names are matched case-insensitively, component by component (an exact
// match first); new files are created with the name as written. "\" and "/"
// both separate; "." and ".." resolve inside the drive and never climb above
// its root.
//
// Long host names (anything that is not a DOS 8.3 name) can be named in a
// path and are opened, read and rewritten under their own name, but the
// directory search does not show them: DOS has no way to hold such a name, so
// the disk search passes them by.
//
// Every operation answers with a DOS result number: 0 for success, else the
// DOS error code (2 file not found, 3 path not found, 5 access denied, ...) or
// the runtime's I/O numbers (100 read error, 101 write error, 103 file not
// open, 104/105 not open for input/output). errno never leaves this layer.
//
// DOS sharing modes are kept with open-file-description locks, so another
// process (another node, another copy of the program) holding a file with a
// deny mode is refused with 5, as DOS with SHARE would refuse it (a
// compatibility-mode open or a create meets a sharing-mode open as a sharing
// violation, 163). Where the host cannot lock (some network mounts) the file
// is opened without sharing enforcement instead of failing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace platform {

namespace DosError {
constexpr std::uint16_t kNone = 0;
constexpr std::uint16_t kFileNotFound = 2;
constexpr std::uint16_t kPathNotFound = 3;
constexpr std::uint16_t kTooManyOpenFiles = 4;
constexpr std::uint16_t kAccessDenied = 5;
constexpr std::uint16_t kInvalidHandle = 6;
constexpr std::uint16_t kInvalidDrive = 15;
constexpr std::uint16_t kNoMoreFiles = 18;
constexpr std::uint16_t kDiskReadError = 100;
constexpr std::uint16_t kDiskWriteError = 101;
constexpr std::uint16_t kFileNotOpen = 103;
constexpr std::uint16_t kFileNotOpenForInput = 104;
constexpr std::uint16_t kFileNotOpenForOutput = 105;
// 150 + the critical error "sharing violation".
constexpr std::uint16_t kSharingViolation = 163;
}  // namespace DosError

// Attribute bits of a directory entry.
namespace Attr {
constexpr std::uint8_t kReadOnly = 0x01;
constexpr std::uint8_t kHidden = 0x02;
constexpr std::uint8_t kSystem = 0x04;
constexpr std::uint8_t kVolumeId = 0x08;
constexpr std::uint8_t kDirectory = 0x10;
constexpr std::uint8_t kArchive = 0x20;
constexpr std::uint8_t kAnyFile = 0x3F;
}  // namespace Attr

// The process-wide open mode used whenever a record file is opened with
// Reset: bits 0-2 access (0 read, 1 write, 2 both), bits 4-6 sharing (0
// compatibility, 1 deny all, 2 deny write, 3 deny read, 4 deny none).
std::uint8_t& FileMode();

// Reads the drive mapping from the environment and the current drive and
// directory from the host's working directory. Called once at program start;
// tests call it again after changing either. Returns false, with a message in
// `problem`, when the working directory lies on no mapped drive.
bool InitFileSystem(std::string* problem = nullptr);

// A file of fixed-size records (or of bytes, record size 1), bound to a name.
struct RecordFile {
    std::string name;
    std::uint16_t recordSize = 128;
    int fd = -1;
    bool writable = false;
    bool readable = false;
};

void Assign(RecordFile& f, std::string_view name);
// Opens an existing file with FileMode() and the given record size.
std::uint16_t Reset(RecordFile& f, std::uint16_t recordSize);
// Creates the file (an existing one is truncated), open for reading and
// writing in compatibility mode.
std::uint16_t Rewrite(RecordFile& f, std::uint16_t recordSize);
std::uint16_t Close(RecordFile& f);
std::uint16_t Seek(RecordFile& f, std::int64_t record);
std::uint16_t FileSize(RecordFile& f, std::int64_t& records);
// Reads or writes `count` records; `done` is the number moved. Reading fewer
// than asked is not an error (end of file); writing fewer is.
std::uint16_t BlockRead(RecordFile& f, void* buffer, std::size_t count, std::size_t& done);
std::uint16_t BlockWrite(RecordFile& f, const void* buffer, std::size_t count, std::size_t& done);
// Date and time stamp in DOS packed form (date in the high word).
std::uint16_t GetFTime(RecordFile& f, std::uint32_t& stamp);
std::uint16_t SetFTime(RecordFile& f, std::uint32_t stamp);

// A text file bound to a name, read and written by lines with DOS rules.
struct TextFile {
    enum class Mode { kClosed, kInput, kOutput };
    std::string name;
    Mode mode = Mode::kClosed;
    int fd = -1;
    std::vector<char> buffer;
    std::size_t bufferPos = 0;
    std::size_t bufferEnd = 0;
    bool hitEnd = false;  // the host file has no more bytes to give
};

void Assign(TextFile& f, std::string_view name);
std::uint16_t ResetText(TextFile& f);    // open for reading
std::uint16_t RewriteText(TextFile& f);  // create or truncate for writing
// Opens for writing at the end; a Ctrl-Z within the last 128 bytes is dropped
// together with everything after it.
std::uint16_t AppendText(TextFile& f);
std::uint16_t CloseText(TextFile& f);
// End of file: nothing left, or a Ctrl-Z is next.
std::uint16_t EofText(TextFile& f, bool& atEnd);
// Reads one line: CR LF, CR alone and LF alone end it; the first 255
// characters are kept and the rest of the line is skipped; Ctrl-Z ends the
// file.
std::uint16_t ReadLine(TextFile& f, LineText& line);
std::uint16_t WriteText(TextFile& f, std::string_view text);
// Writes the text and CR LF.
std::uint16_t WriteLine(TextFile& f, std::string_view text);

// Directory and name services.
std::uint16_t Erase(std::string_view name);
std::uint16_t GetFAttr(std::string_view name, std::uint8_t& attr);
std::uint16_t SetFAttr(std::string_view name, std::uint8_t attr);
std::uint16_t ChDir(std::string_view path);
// Current directory of a drive (0 current, 1 A:, ...), as "C:\BBS\FILES".
std::uint16_t GetDir(std::uint8_t drive, std::string& dir);
// Free bytes on a drive (0 current, 1 A:, ...); -1 when the drive cannot tell.
std::int64_t DiskFree(std::uint8_t drive);
// Makes DiskFree report a fixed figure for a drive (tests of the room check);
// a value below -1 removes it.
void OverrideDiskFree(std::uint8_t drive, std::int64_t bytes);

// Full upper-case path: drive, colon, directory from the root, name, with "."
// and ".." resolved. Textual only; the disk is not consulted.
std::string FExpand(std::string_view path);
// Splits a path into directory (with its trailing "\" or ":"), name and
// extension (with its dot).
void FSplit(std::string_view path, std::string& dir, std::string& name, std::string& ext);

struct SearchRec {
    std::string name;  // DOS name, at most 12 characters
    std::uint8_t attr = 0;
    std::uint32_t time = 0;
    std::int64_t size = 0;
    // Search state.
    std::vector<std::string> candidates;
    std::size_t next = 0;
    std::string hostDir;
    std::string pattern;
    std::uint8_t mask = 0;
};

// Directory search with "*" and "?" in the last component and an attribute
// mask. Ordinary files are always returned; hidden, system and directory
// entries only when the mask asks for them.
std::uint16_t FindFirst(std::string_view pattern, std::uint8_t mask, SearchRec& rec);
std::uint16_t FindNext(SearchRec& rec);

// Whether a DOS name (no path) matches a DOS pattern with "*" and "?".
bool MatchesDosPattern(std::string_view name, std::string_view pattern);

// The host path behind a DOS path, resolved case-insensitively; empty when a
// directory on the way does not exist. For the program's own diagnostics and
// for tests.
std::string HostPathOf(std::string_view dosPath);

// Puts `scratch` in the place of `destination` in one step (a rename over
// it), so that a reader sees either the old or the new content and never
// neither. The new file keeps the destination's host permissions. Both must
// be on the same drive directory tree of the host.
std::uint16_t ReplaceFile(std::string_view scratch, std::string_view destination);

}  // namespace platform
