#include "platform/dos/failure.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/names.h"
#include "platform/dos/read_only.h"
#include "platform/host/console.h"

namespace platform {
namespace {

FileOperation* current = nullptr;
std::uint64_t lastSerial = 0;

// The number of the newest operation: the file operations' own and the
// screen's writes, each of which is an operation too. A failure is the news
// only while its number is the newest.
std::uint64_t Newest() { return lastSerial + console::ScreenOperations(); }

std::uint64_t NextSerial() {
    ++lastSerial;
    return Newest();
}
FileFailure last;
// Working out the line resolves names itself; that records nothing.
bool explaining = false;

const char* Verb(FileStep step) {
    switch (step) {
        case FileStep::kOpen: return "open";
        case FileStep::kCreate: return "create";
        case FileStep::kAppend: return "append to";
        case FileStep::kRead: return "read";
        case FileStep::kWrite: return "write";
        case FileStep::kClose: return "close";
        case FileStep::kSeek: return "seek in";
        case FileStep::kSize: return "read the size of";
        case FileStep::kGetTime: return "read the time stamp of";
        case FileStep::kSetTime: return "set the time stamp of";
        case FileStep::kCommit: return "sync";
        case FileStep::kCut: return "cut";
        case FileStep::kErase: return "erase";
        case FileStep::kReplace: return "replace";
        case FileStep::kGetAttributes: return "read the attributes of";
        case FileStep::kSetAttributes: return "set the attributes of";
        case FileStep::kChangeDir: return "change to";
        case FileStep::kSearch: return "search";
        case FileStep::kCommitDirectory: return "sync the directory of";
        case FileStep::kLockDirectory: return "lock the directory";
    }
    return "use";
}

// The host path of an open descriptor, as the kernel knows it now.
std::string PathOfDescriptor(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::array<char, PATH_MAX> target;
    ssize_t n = readlink(link, target.data(), target.size() - 1);
    if (n <= 0) return {};
    return std::string(target.data(), static_cast<std::size_t>(n));
}

// Where a DOS name lies on the host: resolved when its directories exist,
// else the drive's root and the name as written, which is as far as the
// sysop needs to look.
std::string HostPathFor(const std::string& dosName) {
    std::string path = HostPathOf(dosName);
    if (!path.empty()) return path;
    host::ParsedPath p = host::Parse(dosName);
    if (!p.valid || !host::IsMappedDrive(p.drive)) return {};
    path = host::DriveRoot(p.drive);
    for (const std::string& c : p.components) path = host::JoinHost(path, c);
    return path;
}

std::string UserName(uid_t uid) {
    struct passwd pw;
    struct passwd* found = nullptr;
    std::array<char, 4096> buf;
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found) return found->pw_name;
    return "uid " + std::to_string(uid);
}

// A permission refused by a file (or, for a new file, by its directory)
// that another user owns says so: that is the usual cause after a run as
// root. Root itself is refused by no owner, so it gets no hint.
std::string OwnerHint(const std::string& hostPath) {
    uid_t me = geteuid();
    if (me == 0 || hostPath.empty()) return {};
    struct stat st;
    std::string what = "owned by ";
    if (lstat(hostPath.c_str(), &st) != 0) {
        std::size_t slash = hostPath.find_last_of('/');
        std::string dir = slash == 0 ? "/" : hostPath.substr(0, slash);
        if (slash == std::string::npos || stat(dir.c_str(), &st) != 0) return {};
        what = "its directory is owned by ";
    }
    if (st.st_uid == me) return {};
    return " (" + what + UserName(st.st_uid) + ", this run is " + UserName(me) + ")";
}

std::string Reason(const FileFailure& f, const std::string& hostPath) {
    if (f.hostError == 0) return f.why;
    std::string text = std::strerror(f.hostError);
    // The host says "Permission denied"; inside the line it reads lower case.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    if (f.hostError == EACCES || f.hostError == EPERM) text += OwnerHint(hostPath);
    return text;
}

void Record(std::uint16_t code, int hostError, std::string_view why) {
    if (current == nullptr || explaining || current->dosName.empty()) return;
    FileFailure f;
    f.step = current->step;
    f.dosName = std::string(current->dosName);
    f.otherName = std::string(current->otherName);
    if (current->fd >= 0) f.hostPath = PathOfDescriptor(current->fd);
    f.hostError = hostError;
    f.why = std::string(why);
    f.code = code;
    f.serial = current->serial;
    last = std::move(f);
}

}  // namespace

FileOperation::FileOperation(FileStep doing, std::string_view name, int descriptor, std::string_view other)
    : step(doing), dosName(name), fd(descriptor), otherName(other), serial(NextSerial()), outer(current) {
    if (StepChangesFiles(step)) RefuseInReadOnlyRun(Verb(step), dosName);
    current = this;
}

FileOperation::~FileOperation() { current = outer; }

std::uint16_t FailedWithErrno(int hostError, std::uint16_t code) {
    Record(code, hostError, {});
    return code;
}

std::uint16_t FailedBecause(std::string_view why, std::uint16_t code) {
    Record(code, 0, why);
    return code;
}

std::uint16_t FailedNotOpen() {
    constexpr std::uint16_t kFileNotOpen = 103;
    bool opening = last.step == FileStep::kOpen || last.step == FileStep::kCreate || last.step == FileStep::kAppend;
    // Only the very operation before this one: anything in between, and the
    // open's failure is no longer what this is about.
    if (current != nullptr && opening && last.serial != 0 && last.serial + 1 == current->serial &&
        last.dosName == current->dosName) {
        last.code = kFileNotOpen;
        last.serial = current->serial;
    }
    return kFileNotOpen;
}

void FailureTold() {
    if (current != nullptr && last.serial == current->serial) last.told = true;
}

void NoteReadOnlyFile(FileStep step, std::string_view dosName) {
    constexpr std::uint16_t kAccessDenied = 5;
    FileOperation op(step, dosName);
    std::string hostPath = HostPathOf(dosName);
    struct stat st;
    if (hostPath.empty() || stat(hostPath.c_str(), &st) != 0) return;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        FailedBecause("it is read-only", kAccessDenied);
    else if (access(hostPath.c_str(), W_OK) != 0)
        FailedWithErrno(errno, kAccessDenied);
}

// Only the news is worth keeping: an older failure put back later would be
// blamed for something it did not do.
FileFailure LastFileFailure() { return last.serial != 0 && last.serial == Newest() ? last : FileFailure{}; }

void RecallFileFailure(const FileFailure& failure) {
    last = failure;
    last.serial = failure.code != 0 ? Newest() : 0;
}

void ForgetFileFailure() { last.serial = 0; }

std::string RunErrorExplanation(int code) {
    if (last.serial == 0 || last.serial != Newest() || last.code != code || last.told) return {};
    explaining = true;
    std::string hostPath = last.hostPath.empty() ? HostPathFor(last.dosName) : last.hostPath;
    std::string text =
        "run-time error " + std::to_string(code) + ": cannot " + Verb(last.step) + " " + FExpand(last.dosName);
    if (!last.otherName.empty()) text += " with " + FExpand(last.otherName);
    if (!hostPath.empty()) text += " (" + hostPath + ")";
    std::string why = Reason(last, hostPath);
    explaining = false;
    if (!why.empty()) text += ": " + why;
    last.told = true;
    return text;
}

}  // namespace platform
