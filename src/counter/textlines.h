// Text files read and written in large blocks with DOS text rules, whole
// lines at a time: the counter decides what to do with a line from its first
// 255 characters, but what it writes back is the line as it stood, however
// long. Line ends are CR LF, CR alone or LF alone, and each line read says
// which it had; a Ctrl-Z ends the text, and the bytes from it on can be
// taken as they are. Written lines end with CR LF unless told otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "platform/dos/files.h"

// A cheap running hash of a stream of bytes: the same value however the
// bytes come in pieces. It tells whether a file still begins with what was
// read of it; it is no defence against anyone who means harm.
class RunningHash {
public:
    void Add(const char* data, std::size_t size);
    std::uint64_t Value() const;

private:
    static constexpr std::size_t kLanes = 4;
    static void Mix(std::uint64_t& lane, std::uint64_t word);
    void Mix(std::uint64_t word);

    std::uint64_t lanes_[kLanes] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull,
                                    0x082EFA98EC4E6C89ull};
    std::uint64_t words_ = 0;  // whole words mixed in so far
    std::uint64_t word_ = 0;   // the bytes of a word not yet mixed in
    unsigned wordBytes_ = 0;
    std::uint64_t bytes_ = 0;
};

struct LineReader {
    platform::RecordFile file;
    std::vector<char> block;
    std::size_t pos = 0;
    std::size_t end = 0;
    bool hitEnd = false;      // the host file has no more bytes
    std::int64_t offset = 0;  // bytes of the file taken so far
    // The last line read ended where the host file ends, before its line
    // end was known whole: none yet, or a CR whose LF may still come.
    bool lastLineOpen = false;
    // The last line's own end: "\r\n", "\n", "\r", or empty where the
    // file or its text ended first.
    std::string_view lineEnd;
    std::int64_t filled = 0;    // where the next read from the host starts
    std::int64_t furthest = 0;  // how far into the file anything was read
    // With `keepHash` set before the first line, `hash` is that of the
    // file's bytes [0, furthest) (for a reader opened at the start).
    bool keepHash = false;
    RunningHash hash;
};

// Opens for reading in the process-wide open mode; starts `from` bytes in.
std::uint16_t OpenLines(LineReader& r, std::string_view path, std::int64_t from = 0);
// Goes on reading at byte `at` of the file, past its end as it stood before
// when the file has grown since.
void ReadLinesFrom(LineReader& r, std::int64_t at);
// The next line, or false at the end of the file (or a Ctrl-Z). Read
// failures end the program through the run-time error path.
bool NextLine(LineReader& r, std::string& line);
// The same as a view: into the reader's block when the whole line lies in
// it (no copy), otherwise into `spill`. Valid until the next read.
bool NextLine(LineReader& r, std::string& spill, std::string_view& line);
// The next line when it lies whole in the block already read, its end
// included, as a view into the block (the end follows it there); false,
// leaving the reader where it was, when it does not or a Ctrl-Z is next.
// Never reads from the file, so the views it gave stay valid until the
// next call that does.
bool NextLineInBlock(LineReader& r, std::string_view& line);
// The next line of a text file opened with ResetText, its first 255
// characters; false at the end of the file (or a Ctrl-Z). Read failures end
// the program through the run-time error path.
bool NextLine(platform::TextFile& f, LineText& line);
// Whether no line follows: the end of the file, or a Ctrl-Z next.
bool AtEndOfLines(LineReader& r);
// Whether a Ctrl-Z is next: the text ended before the file did.
bool AtEndOfText(LineReader& r);
// The bytes from the reader's place on, as they lie, a block at a time;
// false at the end of the file. Valid until the next read.
bool NextBytes(LineReader& r, std::string_view& bytes);
void CloseLines(LineReader& r);

// The part of a line the run decides on: its first 255 characters.
inline std::string_view Decided(std::string_view line) { return line.substr(0, LineText::capacity); }

struct LineWriter {
    platform::RecordFile file;
    std::vector<char> buffer;
    std::size_t used = 0;  // bytes of the buffer that wait to be written
    std::int64_t written = 0;
    // For a file that is committed when it is finished: each block starts
    // going to the disk as soon as it is written, while the next is made.
    bool writeBehind = false;
};

// Creates (or truncates) the file.
std::uint16_t CreateLines(LineWriter& w, std::string_view path);
// Opens an existing file for writing at byte `at`, cutting what follows.
std::uint16_t ReopenLinesAt(LineWriter& w, std::string_view path, std::int64_t at);
void PutLine(LineWriter& w, std::string_view text, std::string_view end = "\r\n");
void PutBytes(LineWriter& w, std::string_view bytes);
// Writes what is buffered; `commit` forces it to the disk as well.
void FinishLines(LineWriter& w, bool commit);
