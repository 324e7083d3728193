#include "platform/dos/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <random>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/dos/entries.h"
#include "platform/dos/failure.h"
#include "platform/dos/identity_switch.h"
#include "platform/dos/own_files.h"
#include "platform/dos/sharing.h"

namespace platform {

using namespace host;

namespace {

OpenMode fileMode;
std::map<int, std::int64_t> freeOverride;

// A read or write of the host that an arriving signal (the clock tick)
// interrupted is made again.
ssize_t ReadSome(int fd, char* data, std::size_t size) {
    ssize_t n;
    do {
        n = ::read(fd, data, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads as much as asked unless the file ends first.
ssize_t ReadFull(int fd, char* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ReadSome(fd, data + got, size - got);
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

constexpr std::size_t kTextBufferBytes = std::size_t{64} * 1024;
constexpr char kCtrlZ = 0x1A;

// The next byte of a text file being read, or -1 at the end of the host file.
int PeekByte(TextFile& f, std::uint16_t& error) {
    if (f.bufferPos < f.bufferEnd) return static_cast<unsigned char>(f.buffer[f.bufferPos]);
    if (f.hitEnd) return -1;
    if (f.buffer.size() < kTextBufferBytes) f.buffer.resize(kTextBufferBytes);
    ssize_t n = ReadSome(f.fd.get(), f.buffer.data(), f.buffer.size());
    if (n < 0) {
        error = FromErrno(errno, HostCall::kRead);
        return -1;
    }
    f.bufferPos = 0;
    f.bufferEnd = static_cast<std::size_t>(n);
    if (n == 0) {
        f.hitEnd = true;
        return -1;
    }
    return static_cast<unsigned char>(f.buffer[0]);
}

std::uint16_t FlushText(TextFile& f) {
    if (f.mode != TextFile::Mode::kOutput || f.bufferEnd == 0) return 0;
    bool ok = WriteAll(f.fd.get(), f.buffer.data(), f.bufferEnd);
    f.bufferEnd = 0;
    return ok ? 0 : FromErrno(errno, HostCall::kWrite);
}

// Opens the text file's descriptor for writing from its current position.
void StartOutput(TextFile& f, Descriptor fd) {
    f.fd = std::move(fd);
    f.mode = TextFile::Mode::kOutput;
    f.buffer.resize(kTextBufferBytes);
    f.bufferPos = f.bufferEnd = 0;
}

// Cuts a text file at a Ctrl-Z within its last 128 bytes and leaves the
// position at the end.
std::uint16_t SeekTextEnd(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return FromErrno(errno);
    off_t size = st.st_size;
    if (size > 0) {
        off_t tail = std::min<off_t>(size, 128);
        char block[128];
        ssize_t got = -1;
        if (lseek(fd, size - tail, SEEK_SET) < 0 || (got = ReadFull(fd, block, static_cast<std::size_t>(tail))) != tail)
            return got < 0 ? FromErrno(errno, HostCall::kRead)
                           : FailedBecause("it became shorter while it was read", DosError::kDiskReadError);
        for (off_t i = 0; i < tail; ++i) {
            if (block[i] == kCtrlZ) {
                size = size - tail + i;
                if (ftruncate(fd, size) != 0) return FromErrno(errno);
                break;
            }
        }
    }
    if (lseek(fd, size, SEEK_SET) < 0) return FromErrno(errno);
    return 0;
}

}  // namespace

OpenMode& FileMode() { return fileMode; }

void OverrideDiskFree(std::uint8_t drive, std::int64_t bytes) {
    int d = DriveIndex(drive);
    if (bytes < -1)
        freeOverride.erase(d);
    else
        freeOverride[d] = bytes;
}

// ---- record files ----

void Assign(RecordFile& f, std::string_view name) {
    f = RecordFile{};
    f.name = std::string(name);
}

std::uint16_t Reset(RecordFile& f, std::uint16_t recordSize) {
    FileOperation op(FileStep::kOpen, f.name);
    f.fd = Descriptor();
    if (std::uint16_t rc = OpenExisting(f.name, fileMode, f.fd)) return rc;
    f.recordSize = recordSize == 0 ? 128 : recordSize;
    f.readable = fileMode.access != Access::kWrite;
    f.writable = fileMode.access != Access::kRead;
    return 0;
}

std::uint16_t ResetIn(RecordFile& f, std::uint16_t recordSize, OpenMode mode) {
    OpenMode saved = fileMode;
    fileMode = mode;
    std::uint16_t rc = Reset(f, recordSize);
    fileMode = saved;
    return rc;
}

std::uint16_t Rewrite(RecordFile& f, std::uint16_t recordSize) {
    FileOperation op(FileStep::kCreate, f.name);
    f.fd = Descriptor();
    if (std::uint16_t rc = CreateFile(f.name, f.fd)) return rc;
    f.recordSize = recordSize == 0 ? 128 : recordSize;
    f.readable = f.writable = true;
    return 0;
}

std::uint16_t RewriteOver(RecordFile& f, std::uint16_t recordSize) {
    f.fd = Descriptor();
    if (std::uint16_t rc = CreateFile(f.name, f.fd, false)) return rc;
    f.recordSize = recordSize == 0 ? 128 : recordSize;
    f.readable = f.writable = true;
    return 0;
}

std::uint16_t Close(RecordFile& f) {
    FileOperation op(FileStep::kClose, f.name, f.fd.get());
    if (!f.fd.IsOpen()) return FailedNotOpen();
    return f.fd.Close() ? 0 : FromErrno(errno, HostCall::kClose);
}

std::uint16_t Seek(RecordFile& f, std::int64_t record) {
    FileOperation op(FileStep::kSeek, f.name, f.fd.get());
    if (!f.fd.IsOpen()) return FailedNotOpen();
    if (record < 0) return DosError::kDiskReadError;
    if (lseek(f.fd.get(), static_cast<off_t>(record) * f.recordSize, SEEK_SET) < 0) return FromErrno(errno);
    return 0;
}

std::uint16_t FileSize(RecordFile& f, std::int64_t& records) {
    FileOperation op(FileStep::kSize, f.name, f.fd.get());
    if (!f.fd.IsOpen()) return FailedNotOpen();
    struct stat st;
    if (fstat(f.fd.get(), &st) != 0) return FromErrno(errno);
    records = static_cast<std::int64_t>(st.st_size) / f.recordSize;
    return 0;
}

std::uint16_t BlockRead(RecordFile& f, void* buffer, std::size_t count, std::size_t& done) {
    FileOperation op(FileStep::kRead, f.name, f.fd.get());
    done = 0;
    if (!f.fd.IsOpen()) return FailedNotOpen();
    if (!f.readable) return DosError::kAccessDenied;
    std::size_t bytes = count * f.recordSize;
    ssize_t n = ReadFull(f.fd.get(), static_cast<char*>(buffer), bytes);
    if (n < 0) return FromErrno(errno, HostCall::kRead);
    done = static_cast<std::size_t>(n) / f.recordSize;
    return 0;
}

std::uint16_t BlockWrite(RecordFile& f, const void* buffer, std::size_t count, std::size_t& done) {
    FileOperation op(FileStep::kWrite, f.name, f.fd.get());
    done = 0;
    if (!f.fd.IsOpen()) return FailedNotOpen();
    if (!f.writable) return DosError::kAccessDenied;
    if (!WriteAll(f.fd.get(), static_cast<const char*>(buffer), count * f.recordSize))
        return FromErrno(errno, HostCall::kWrite);
    done = count;
    return 0;
}

std::uint16_t ReadToEnd(RecordFile& f, std::vector<char>& bytes) {
    FileOperation op(FileStep::kRead, f.name, f.fd.get());
    bytes.clear();
    if (!f.fd.IsOpen()) return FailedNotOpen();
    if (!f.readable) return DosError::kAccessDenied;
    struct stat st;
    if (fstat(f.fd.get(), &st) != 0) return FromErrno(errno);
    // The size is a first guess; a file that grows meanwhile is read on.
    bytes.resize(std::max<std::size_t>(static_cast<std::size_t>(st.st_size), 1) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) bytes.resize(bytes.size() * 2);
        ssize_t n = ReadSome(f.fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) return FromErrno(errno, HostCall::kRead);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return 0;
}

std::uint16_t GetFTime(RecordFile& f, std::uint32_t& stamp) {
    FileOperation op(FileStep::kGetTime, f.name, f.fd.get());
    if (!f.fd.IsOpen()) return FailedNotOpen();
    struct stat st;
    if (fstat(f.fd.get(), &st) != 0) return FromErrno(errno);
    stamp = PackDosTime(st.st_mtime);
    return 0;
}

std::uint16_t SetFTime(RecordFile& f, std::uint32_t stamp) {
    FileOperation op(FileStep::kSetTime, f.name, f.fd.get());
    if (!f.fd.IsOpen()) return FailedNotOpen();
    struct timespec times[2];
    times[0].tv_sec = time(nullptr);
    times[0].tv_nsec = 0;
    times[1].tv_sec = UnpackDosTime(stamp);
    times[1].tv_nsec = 0;
    if (futimens(f.fd.get(), times) != 0) return FromErrno(errno);
    return 0;
}

// ---- text files ----

void Assign(TextFile& f, std::string_view name) {
    f = TextFile{};
    f.name = std::string(name);
}

namespace {

// A text file opened again is closed first; what its close reports is not
// the new open's concern.
void CloseBeforeReopen(TextFile& f) {
    if (f.mode != TextFile::Mode::kClosed) (void)CloseText(f);
}

}  // namespace

std::uint16_t ResetText(TextFile& f) {
    FileOperation op(FileStep::kOpen, f.name);
    CloseBeforeReopen(f);
    if (std::uint16_t rc = OpenExisting(f.name, {Access::kRead, Sharing::kCompatibility}, f.fd)) return rc;
    f.mode = TextFile::Mode::kInput;
    f.bufferPos = f.bufferEnd = 0;
    f.hitEnd = false;
    return 0;
}

std::uint16_t RewriteText(TextFile& f) {
    FileOperation op(FileStep::kCreate, f.name);
    CloseBeforeReopen(f);
    Descriptor fd;
    if (std::uint16_t rc = CreateFile(f.name, fd)) return rc;
    StartOutput(f, std::move(fd));
    return 0;
}

std::uint16_t AppendText(TextFile& f) {
    FileOperation op(FileStep::kAppend, f.name);
    CloseBeforeReopen(f);
    Descriptor fd;
    if (std::uint16_t rc = OpenExisting(f.name, {Access::kReadWrite, Sharing::kCompatibility}, fd)) return rc;
    if (std::uint16_t rc = SeekTextEnd(fd.get())) return rc;
    StartOutput(f, std::move(fd));
    return 0;
}

std::uint16_t CloseText(TextFile& f) {
    FileOperation op(FileStep::kClose, f.name, f.fd.get());
    if (f.mode == TextFile::Mode::kClosed) return FailedNotOpen();
    std::uint16_t rc = FlushText(f);
    if (!f.fd.Close() && rc == 0) rc = FromErrno(errno, HostCall::kWrite);
    f.mode = TextFile::Mode::kClosed;
    f.bufferPos = f.bufferEnd = 0;
    return rc;
}

std::uint16_t EofText(TextFile& f, bool& atEnd) {
    FileOperation op(FileStep::kRead, f.name, f.fd.get());
    atEnd = true;
    if (f.mode == TextFile::Mode::kClosed) return FailedNotOpen();
    if (f.mode != TextFile::Mode::kInput) return DosError::kFileNotOpenForInput;
    std::uint16_t error = 0;
    int c = PeekByte(f, error);
    if (error) return error;
    atEnd = c < 0 || c == kCtrlZ;
    return 0;
}

std::uint16_t ReadLine(TextFile& f, LineText& line) {
    FileOperation op(FileStep::kRead, f.name, f.fd.get());
    line.clear();
    if (f.mode == TextFile::Mode::kClosed) return FailedNotOpen();
    if (f.mode != TextFile::Mode::kInput) return DosError::kFileNotOpenForInput;
    std::uint16_t error = 0;
    for (;;) {
        // Whole runs of ordinary characters go at once; the line keeps 255.
        if (f.bufferPos < f.bufferEnd) {
            const char* start = f.buffer.data() + f.bufferPos;
            std::size_t avail = f.bufferEnd - f.bufferPos, n = 0;
            while (n < avail && start[n] != '\r' && start[n] != '\n' && start[n] != kCtrlZ) ++n;
            if (n > 0) {
                line += std::string_view(start, n);
                f.bufferPos += n;
                continue;
            }
        }
        int c = PeekByte(f, error);
        if (error) return error;
        if (c < 0 || c == kCtrlZ) return 0;  // Ctrl-Z stays unread: the file has ended
        // A buffer just refilled with an ordinary character first: the run
        // above takes it, so no byte at a buffer boundary is lost.
        if (c != '\r' && c != '\n') continue;
        ++f.bufferPos;
        if (c == '\r') {
            int next = PeekByte(f, error);
            if (error) return error;
            if (next == '\n') ++f.bufferPos;
            return 0;
        }
        if (c == '\n') return 0;
    }
}

std::uint16_t WriteText(TextFile& f, std::string_view text) {
    FileOperation op(FileStep::kWrite, f.name, f.fd.get());
    if (f.mode == TextFile::Mode::kClosed) return FailedNotOpen();
    if (f.mode != TextFile::Mode::kOutput) return DosError::kFileNotOpenForOutput;
    if (f.bufferEnd + text.size() > f.buffer.size()) {
        if (std::uint16_t rc = FlushText(f)) return rc;
        if (text.size() > f.buffer.size())
            return WriteAll(f.fd.get(), text.data(), text.size()) ? 0 : FromErrno(errno, HostCall::kWrite);
    }
    std::memcpy(f.buffer.data() + f.bufferEnd, text.data(), text.size());
    f.bufferEnd += text.size();
    return 0;
}

std::uint16_t WriteLine(TextFile& f, std::string_view text) {
    if (std::uint16_t rc = WriteText(f, text)) return rc;
    return WriteText(f, "\r\n");
}

// ---- erase, attributes, free space, replacing ----

std::uint16_t Erase(std::string_view name) {
    FileOperation op(FileStep::kErase, name);
    Resolved r;
    if (std::uint16_t rc = ResolveExisting(name, r)) return rc;
    if (std::uint16_t rc = CheckFileForRoot(r.hostPath, std::string(name), false)) return rc;
    struct stat st;
    if (lstat(r.hostPath.c_str(), &st) != 0) return FromErrno(errno);
    if (S_ISDIR(st.st_mode)) return FailedBecause("it is a directory", DosError::kAccessDenied);
    if (S_ISREG(st.st_mode)) {
        if (IsReadOnly(st, r.hostPath)) return RefuseReadOnly(st);
        // An open file cannot be erased under SHARE, nor one another
        // program has locked.
        Descriptor fd(open(r.hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (fd.IsOpen() && LockedByAnotherProgram(fd.get())) {
            TellLockedByAnotherProgram(std::string(name));
            return DosError::kAccessDenied;
        }
        if (fd.IsOpen() && HeldByAnyone(fd.get()))
            return FailedBecause("another program has it open", DosError::kAccessDenied);
    }
    // The program's own names go from their directory, so a directory
    // swapped for a link meanwhile cannot lead the erasure elsewhere.
    if (IsOwnName(r)) {
        Descriptor dir;
        if (std::uint16_t rc = OpenParentBeneath(r, std::string(name), dir)) return rc;
        if (unlinkat(dir.get(), LeafOf(r).c_str(), 0) != 0) return FromErrno(errno);
    } else if (unlink(r.hostPath.c_str()) != 0) {
        return FromErrno(errno);
    }
    ForgetMade(r.hostPath);
    return 0;
}

namespace {

void TellSwapped(std::string_view destination) {
    std::string full = FExpand(destination);
    NoteForSysop(full,
                 full +
                     " was replaced by another file or a link after it was read; the copy made from it does not "
                     "take its place",
                 true);
}

bool Same(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// How often the copy is put in the destination's place again when someone
// keeps swapping the name it is renamed from.
constexpr int kRepublishAttempts = 4;

// A name beside the destination that nobody can know in advance.
std::string FreshScratchName() {
    static std::random_device random;
    char name[16];
    std::snprintf(name, sizeof name, "TALM%04X.$$$", static_cast<unsigned>(random() & 0xFFFF));
    return name;
}

// The copy, still held by `fd` after the rename took another's entry in its
// stead, written afresh beside the destination and renamed over it; `fd`
// and `mine` then stand for the new file. The caller looks again at what
// the rename placed.
std::uint16_t Republish(Descriptor& fd, struct stat& mine, int dir, const std::string& leaf,
                        const struct stat* modesOf) {
    const std::string fresh = FreshScratchName();
    Descriptor copy(openat(dir, fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (!copy.IsOpen()) return FromErrno(errno);
    std::vector<char> block(std::size_t{256} * 1024);
    for (off_t at = 0;;) {
        ssize_t n = pread(fd.get(), block.data(), block.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FromErrno(errno, HostCall::kRead);
        if (n == 0) break;
        if (!WriteAll(copy.get(), block.data(), static_cast<std::size_t>(n))) return FromErrno(errno, HostCall::kWrite);
        at += n;
    }
    if (fsync(copy.get()) != 0) return FromErrno(errno, HostCall::kWrite);
    const struct stat& modes = modesOf ? *modesOf : mine;
    (void)fchmod(copy.get(), modes.st_mode & 07777);
    if (modesOf) (void)fchown(copy.get(), modes.st_uid, modes.st_gid);
    struct stat made;
    if (fstat(copy.get(), &made) != 0) return FromErrno(errno);
    if (renameat(dir, fresh.c_str(), dir, leaf.c_str()) != 0) return FromErrno(errno);
    fd = std::move(copy);
    mine = made;
    return 0;
}

bool IsFile(const struct stat& st, FileId id) {
    return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_dev) == id.dev &&
           static_cast<std::uint64_t>(st.st_ino) == id.ino;
}

// The scratch file a replacement puts in place, held open from the check
// to the rename.
struct HeldScratch {
    Descriptor fd;
    struct stat pinned;    // what its name led to when it was opened
    struct stat mine;      // what the descriptor holds
    bool guarded = false;  // a file this run made, or one of its own names
    bool plain = false;    // one name, reached by no link
};

std::uint16_t HoldScratch(const Resolved& a, int dir, const std::string& leaf, const std::string& scratchName,
                          HeldScratch& held) {
    Identity made;
    held.guarded = IsOwnName(a) || MadeIdentity(a.hostPath, made);
    if (fstatat(dir, leaf.c_str(), &held.pinned, AT_SYMLINK_NOFOLLOW) != 0) return FromErrno(errno);
    if (held.guarded) {
        if (S_ISLNK(held.pinned.st_mode)) {
            if (MadeIdentity(a.hostPath, made))
                TellReplacedAfterMade(scratchName);
            else
                TellLinkRefused(scratchName, false);
            return DosError::kAccessDenied;
        }
        held.fd = Descriptor(openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!held.fd.IsOpen()) return FromErrno(errno);
        struct stat st;
        if (fstat(held.fd.get(), &st) != 0) return FromErrno(errno);
        if (!S_ISREG(st.st_mode)) return DosError::kAccessDenied;
        if (std::uint16_t rc = VerifyOwn(held.fd.get(), a, scratchName)) return rc;
    } else if (std::uint16_t rc = OpenFileForUse(a.hostPath, scratchName, O_RDONLY, held.fd)) {
        return rc;
    }
    if (fstat(held.fd.get(), &held.mine) != 0) return FromErrno(errno);
    // Only a file with this one name, reached by no link, takes the old
    // file's permissions: they are set on it by its descriptor.
    held.plain = Same(held.pinned, held.mine) && held.mine.st_nlink == 1;
    if (held.guarded && !Same(held.pinned, held.mine)) {
        TellReplacedAfterMade(scratchName);
        return DosError::kAccessDenied;
    }
    return 0;
}

// The file the replacement takes the place of: still the one read, and not
// held locked by another program. `old` and `there` tell what stands there.
std::uint16_t CheckReplaced(int dir, const std::string& leaf, std::string_view destination, const std::string& target,
                            FileId read, struct stat& old, bool& there) {
    there = fstatat(dir, leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (read.Known() && !(there && IsFile(old, read))) {
        TellSwapped(destination);
        return DosError::kAccessDenied;
    }
    if (there && S_ISREG(old.st_mode)) {
        // What another program writes into a file it holds locked would be
        // lost once the file is renamed over: that is a sharing conflict.
        Descriptor locked(openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (locked.IsOpen() && LockedByAnotherProgram(locked.get())) {
            TellLockedByAnotherProgram(target);
            return DosError::kAccessDenied;
        }
    }
    return 0;
}

// The rename takes whatever stands under the scratch's name at that
// instant: someone who swapped it in the moment between the last look and
// the rename has put an entry of theirs in the destination's place. The
// copy is still held by its descriptor, so it goes there again.
std::uint16_t KeepInPlace(HeldScratch& held, int dir, const std::string& leaf, std::string_view destination,
                          const struct stat* modesOf) {
    for (int attempt = 0;; ++attempt) {
        struct stat placed;
        if (fstatat(dir, leaf.c_str(), &placed, AT_SYMLINK_NOFOLLOW) == 0 && Same(placed, held.mine)) return 0;
        if (attempt == kRepublishAttempts) {
            std::string full = FExpand(destination);
            NoteForSysop(full,
                         full + " keeps being replaced by another user while the program puts its new copy there; " +
                             "it is left as that user made it (the new copy is in TEMP.FIL for a listing)",
                         true);
            return DosError::kAccessDenied;
        }
        if (std::uint16_t rc = Republish(held.fd, held.mine, dir, leaf, modesOf)) return rc;
    }
}

}  // namespace

std::uint16_t ReplaceFile(std::string_view scratch, std::string_view destination, bool commitFirst, FileId read) {
    FileOperation op(FileStep::kReplace, destination, -1, scratch);
    Resolved a;
    if (std::uint16_t rc = ResolveExisting(scratch, a)) return rc;
    const std::string scratchName(scratch);
    // The program's own files are replaced by name, a link there included
    // (it goes; what it led to stays). For any other file a link keeps its
    // place: what it leads to is replaced, never the link itself, and never
    // a file outside the mapped drives.
    Resolved named = Resolve(destination);
    // The name that was read decides as much as what it leads to.
    if (!named.error)
        if (std::uint16_t rc = CheckFileForRoot(named.hostPath, std::string(destination))) return rc;
    bool ownDestination = !named.error && IsOwnName(named);
    std::string target = ownDestination ? std::string(destination) : LinkTarget(destination);
    if (target.empty()) {
        std::string full = FExpand(destination);
        NoteForSysop(full, full + " is a link that leads out of the mapped drives (or nowhere); it is not rewritten");
        return FailedBecause("it is a link that leads out of the mapped drives, or nowhere", DosError::kAccessDenied);
    }
    Resolved b = Resolve(target);
    if (b.error) return b.error;
    if (std::uint16_t rc = CheckFileForRoot(a.hostPath, std::string(scratch), false)) return rc;
    if (std::uint16_t rc = CheckFileForRoot(b.hostPath, target)) return rc;
    if (a.hostComponents.empty() || b.hostComponents.empty()) return DosError::kAccessDenied;
    // Both names are used from their directories, opened once, so that no
    // directory swapped for a link meanwhile leads the rename elsewhere.
    Descriptor dirA, dirB;
    if (std::uint16_t rc = OpenParentBeneath(a, scratchName, dirA)) return rc;
    if (std::uint16_t rc = OpenParentBeneath(b, target, dirB)) return rc;
    const std::string leafA = LeafOf(a), leafB = LeafOf(b);

    HeldScratch held;
    if (std::uint16_t rc = HoldScratch(a, dirA.get(), leafA, scratchName, held)) return rc;
    struct stat old;
    bool there = false;
    if (std::uint16_t rc = CheckReplaced(dirB.get(), leafB, destination, target, read, old, there)) return rc;
    bool keepModes = there && S_ISREG(old.st_mode) && (!ownDestination || old.st_nlink == 1);
    if (commitFirst && fsync(held.fd.get()) != 0) return FromErrno(errno, HostCall::kWrite);
    if (keepModes && held.plain) {
        // The permissions and group of the file replaced stay as they
        // were, as far as the host lets this process set them: a file
        // owned by another user keeps its content safe either way, so a
        // refusal here does not stop the replacement.
        (void)fchmod(held.fd.get(), old.st_mode & 07777);
        (void)fchown(held.fd.get(), old.st_uid, old.st_gid);
    }
    // Right before the rename, both names must still be what was checked:
    // the scratch the file this run made, the destination the file read.
    struct stat now;
    if (fstatat(dirA.get(), leafA.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !Same(now, held.pinned)) {
        TellReplacedAfterMade(scratchName);
        return DosError::kAccessDenied;
    }
    if (read.Known() && (fstatat(dirB.get(), leafB.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !IsFile(now, read))) {
        TellSwapped(destination);
        return DosError::kAccessDenied;
    }
    if (renameat(dirA.get(), leafA.c_str(), dirB.get(), leafB.c_str()) != 0) return FromErrno(errno);
    if (held.guarded)
        if (std::uint16_t rc =
                KeepInPlace(held, dirB.get(), leafB, destination, keepModes && held.plain ? &old : nullptr))
            return rc;
    ForgetMade(a.hostPath);
    if (held.guarded && ownDestination) RememberMade(b.hostPath, held.mine);
    // Closed only now: a program that waits for the scratch's close to put
    // a link in its place finds it renamed already.
    if (!held.fd.Close()) return FromErrno(errno, HostCall::kWrite);
    return 0;
}

std::uint16_t GetFAttr(std::string_view name, std::uint8_t& attr) {
    FileOperation op(FileStep::kGetAttributes, name);
    attr = 0;
    Resolved r;
    if (std::uint16_t rc = ResolveExisting(name, r)) return rc;
    attr = AttributesOf(r.hostPath, r.hostComponents.empty() ? std::string() : r.hostComponents.back());
    return 0;
}

bool IsNoFile(std::string_view name) {
    FileOperation op(FileStep::kGetAttributes, name);
    Resolved r;
    if (ResolveExisting(name, r) != 0) return false;
    struct stat st;
    if (stat(r.hostPath.c_str(), &st) != 0) return true;
    return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

std::uint16_t SetFAttr(std::string_view name, std::uint8_t attr) {
    FileOperation op(FileStep::kSetAttributes, name);
    Resolved r;
    if (std::uint16_t rc = ResolveExisting(name, r)) return rc;
    if (std::uint16_t rc = CheckFileForRoot(r.hostPath, std::string(name))) return rc;
    struct stat st;
    if (stat(r.hostPath.c_str(), &st) != 0) return FromErrno(errno);
    if (S_ISDIR(st.st_mode)) return 0;
    bool readOnlyNow = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    bool wantReadOnly = (attr & Attr::kReadOnly) != 0;
    // Only the read-only bit has a host counterpart; the others are kept by
    // the host itself (hidden is the leading dot, archive is always set).
    if (wantReadOnly && !readOnlyNow) {
        if (chmod(r.hostPath.c_str(), st.st_mode & 07555) != 0) return FromErrno(errno);
    } else if (!wantReadOnly && readOnlyNow) {
        if (chmod(r.hostPath.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) return FromErrno(errno);
    }
    return 0;
}

std::int64_t DiskFree(std::uint8_t drive) {
    int d = DriveIndex(drive);
    if (!IsMappedDrive(d)) return -1;
    if (auto it = freeOverride.find(d); it != freeOverride.end()) return it->second;
    struct statvfs vfs;
    if (statvfs(DriveRoot(d).c_str(), &vfs) != 0) return -1;
    return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

}  // namespace platform
