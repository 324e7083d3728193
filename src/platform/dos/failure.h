// The last file operation that failed: what was tried, on which file (its DOS
// name and the host path behind it) and the host's reason. A run-time error
// that this failure caused tells the sysop all of it on standard error, so a
// "Runtime error 005" on the screen is never the only trace of a file the
// run could not use.
//
// A failure belongs to a run-time error only while it is the news: it is
// recorded inside one file operation (FileOperation marks each), and it is
// stale as soon as another operation starts or a result is checked as a
// success. A stale failure is never blamed; a run-time error then says what
// it said before.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// What a file operation was doing, as the sysop's line says it.
enum class FileStep : std::uint8_t {
    kOpen,
    kCreate,
    kAppend,
    kRead,
    kWrite,
    kClose,
    kSeek,
    kSize,
    kGetTime,
    kSetTime,
    kCommit,
    kCut,
    kErase,
    kReplace,
    kGetAttributes,
    kSetAttributes,
    kChangeDir,
    kSearch,
    kCommitDirectory,
    kLockDirectory,
};

// Marks one file operation under way, from its start to its return: the
// failures recorded meanwhile are its own. `fd` is the open file's host
// descriptor (its host path is read from it), -1 for an operation by name;
// `otherName` the second file of a replacement. Operations nest (an open
// inside an append): the innermost one is the one recorded. An operation
// without a name records nothing; it only makes what came before stale, as
// a write to the screen does.
class FileOperation {
public:
    FileOperation(FileStep step, std::string_view dosName, int fd = -1, std::string_view otherName = {});
    ~FileOperation();
    FileOperation(const FileOperation&) = delete;
    FileOperation& operator=(const FileOperation&) = delete;

    FileStep step;
    std::string_view dosName;
    int fd;
    std::string_view otherName;
    std::uint64_t serial;
    FileOperation* outer;
};

struct FileFailure {
    FileStep step = FileStep::kOpen;
    std::string dosName;
    std::string otherName;
    std::string hostPath;  // empty: worked out from dosName when told
    int hostError = 0;     // the host's errno; 0 when `why` says it
    std::string why;
    std::uint16_t code = 0;  // the DOS result the operation gave
    std::uint64_t serial = 0;
    bool told = false;  // the sysop has been told about it already
};

// Recorded where the file layer turns a host failure into a DOS result;
// each returns `code`, so it sits in the return statement. Outside every
// FileOperation they record nothing.
std::uint16_t FailedWithErrno(int hostError, std::uint16_t code);
std::uint16_t FailedBecause(std::string_view why, std::uint16_t code);
// "File not open" (103) for an operation on a file whose open failed just
// before it: that failure is the reason, and the line says it.
std::uint16_t FailedNotOpen();
// The failure of the operation under way has been told the sysop in a line
// of its own: the run-time error adds nothing to it.
void FailureTold();

// A check above the file layer that refuses a file records its reason the
// same way, for the run-time error that follows: a file it found read-only
// (access denied; no write bit, or the host's answer for this user).
void NoteReadOnlyFile(FileStep step, std::string_view dosName);

// The failure of the operation just made (code 0 when it did not fail, or
// anything has happened since), and putting a kept one back
// as the news: for a failure whose run-time error comes only after other
// operations have run.
FileFailure LastFileFailure();
void RecallFileFailure(const FileFailure& failure);
// A result checked as a success: what failed before it is not the news.
void ForgetFileFailure();

// The sysop's text for run-time error `code` ("run-time error 5: cannot
// create C:\BBS\OLDDLS.TXT (/srv/bbs/BBS/OLDDLS.TXT): permission denied"),
// or empty when no fresh, untold failure with that code belongs to it.
std::string RunErrorExplanation(int code);

}  // namespace platform
