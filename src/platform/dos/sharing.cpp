#include "platform/dos/sharing.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text.h"
#include "platform/dos/entries.h"
#include "platform/dos/failure.h"
#include "platform/dos/identity_switch.h"
#include "platform/dos/names.h"
#include "platform/dos/own_files.h"
#include "platform/dos/read_only.h"
#include "platform/host/environment.h"
#include "platform/host/sysop.h"

namespace platform::host {
namespace {

// Each open takes shared locks on marker bytes far beyond any real data: one
// for each access it has, one for each access it denies, and one for its kind
// of mode (compatibility or a sharing mode). An open conflicts with another
// when the other denies what this one does, or does what this one denies, or
// when one is in compatibility mode and the other is not (unless the new one
// only reads a read-only file, which DOS lets through); a marker byte held by
// another open description shows that.

constexpr off_t kMarkerBase = static_cast<off_t>(0x7FFFFFFF00000000LL);
enum Marker : int {
    kReading = 0,
    kWriting = 1,
    kDenyingRead = 2,
    kDenyingWrite = 3,
    kCompatible = 4,
    kSharing = 5,
    kMarkerCount = 6
};

struct ShareRequest {
    bool read = false, write = false, denyRead = false, denyWrite = false;
    bool compatible = false;
    // Compatibility and sharing opens may meet: both only read a read-only file.
    bool mixedModesAllowed = false;
};

ShareRequest RequestFor(OpenMode mode, bool readOnlyFile) {
    ShareRequest r;
    r.read = mode.Reads();
    r.write = mode.Writes();
    r.denyRead = mode.sharing == Sharing::kDenyAll || mode.sharing == Sharing::kDenyRead;
    r.denyWrite = mode.sharing == Sharing::kDenyAll || mode.sharing == Sharing::kDenyWrite;
    r.compatible = mode.sharing == Sharing::kCompatibility;
    r.mixedModesAllowed = readOnlyFile && mode.access == Access::kRead;
    return r;
}

// kForeign: another program's own lock (not a sharing mode) is in the way.
enum class LockResult { kHeld, kConflict, kForeign, kUnsupported };

// A lock request the mount refuses outright: it cannot lock at all (some
// network and FUSE file systems). Anything else, EAGAIN and EACCES above
// all, means another process holds a conflicting lock.
bool CannotLock(int e) { return e == EINVAL || e == ENOLCK || e == EOPNOTSUPP || e == ENOSYS; }

struct flock MarkerRange(short type, Marker first, int count = 1) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = kMarkerBase + first;
    fl.l_len = count;
    return fl;
}

bool InMarkerArea(const struct flock& fl) {
    return fl.l_start >= kMarkerBase && fl.l_len > 0 && fl.l_start + fl.l_len <= kMarkerBase + kMarkerCount;
}

bool MarkerTaken(int fd, Marker m, bool& unsupported) {
    // Asking for a write lock finds any other description's shared one.
    struct flock fl = MarkerRange(F_WRLCK, m);
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) {
        if (CannotLock(errno)) unsupported = true;
        return false;
    }
    // Another program's whole-file lock covers the marker bytes too; that
    // one is judged by ForeignLockConflict, not taken for a sharing mode.
    return fl.l_type != F_UNLCK && InMarkerArea(fl);
}

enum class HoldResult { kHeld, kConflict, kUnsupported };

HoldResult HoldMarker(int fd, Marker m) {
    struct flock fl = MarkerRange(F_RDLCK, m);
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return HoldResult::kHeld;
    return CannotLock(errno) ? HoldResult::kUnsupported : HoldResult::kConflict;
}

// Releasing cannot fail on a descriptor that took the locks; closing it
// would release them anyway.
void ReleaseMarkers(int fd) {
    struct flock fl = MarkerRange(F_UNLCK, kReading, kMarkerCount);
    (void)fcntl(fd, F_OFD_SETLK, &fl);
}

// Another program's lock on the file's data: a POSIX record lock or an OFD
// lock anywhere before the marker bytes (a whole-file lock included), or a
// flock. A write lock stops any open; a read lock stops one that writes.
// This program never takes such locks itself, so whatever is found is
// another program's. A mount that cannot lock shows nothing.
LockResult ForeignLockConflict(int fd, bool writes) {
    struct flock fl {};
    fl.l_type = writes ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = kMarkerBase;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) {
        if (CannotLock(errno)) return LockResult::kUnsupported;
    } else if (fl.l_type != F_UNLCK) {
        return LockResult::kConflict;
    }
    // A flock is only seen by trying one; it is given back at once, so
    // this program never holds one.
    if (flock(fd, (writes ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? LockResult::kConflict : LockResult::kHeld;
    (void)flock(fd, LOCK_UN);
    return LockResult::kHeld;
}

// Holds first and tests afterwards, so two opens racing each other both see
// the other rather than both getting through.
LockResult TakeShare(int fd, const ShareRequest& r) {
    if (ForeignLockConflict(fd, r.write) == LockResult::kConflict) return LockResult::kForeign;
    HoldResult held = HoldResult::kHeld;
    auto hold = [&](Marker m) {
        if (held == HoldResult::kHeld) held = HoldMarker(fd, m);
    };
    if (r.read) hold(kReading);
    if (r.write) hold(kWriting);
    if (r.denyRead) hold(kDenyingRead);
    if (r.denyWrite) hold(kDenyingWrite);
    hold(r.compatible ? kCompatible : kSharing);
    if (held != HoldResult::kHeld) {
        ReleaseMarkers(fd);
        // Only a mount that cannot lock at all goes on without sharing
        // rather than refuse every open; a lock that is merely held by
        // someone else is a conflict like any other.
        return held == HoldResult::kUnsupported ? LockResult::kUnsupported : LockResult::kConflict;
    }
    bool unsupported = false;
    bool conflict = (r.read && MarkerTaken(fd, kDenyingRead, unsupported)) ||
                    (r.write && MarkerTaken(fd, kDenyingWrite, unsupported)) ||
                    (r.denyRead && MarkerTaken(fd, kReading, unsupported)) ||
                    (r.denyWrite && MarkerTaken(fd, kWriting, unsupported)) ||
                    (!r.mixedModesAllowed && MarkerTaken(fd, r.compatible ? kSharing : kCompatible, unsupported));
    if (unsupported) return LockResult::kUnsupported;
    if (conflict) {
        ReleaseMarkers(fd);
        return LockResult::kConflict;
    }
    return LockResult::kHeld;
}

const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// One line for the sysop on standard error (never the screen), once per
// file and run. Both say why a run ends as it does, so the report setting
// does not silence them.
void TellNotAFile(const std::string& dosName, mode_t mode) {
    // A directory is what a path without a file name gives; the run's own
    // report says what it lacked then.
    if (S_ISDIR(mode)) {
        FailedBecause("it is a directory", DosError::kAccessDenied);
        return;
    }
    std::string full = FExpand(dosName);
    NoteForSysop(full, full + " is " + KindOf(mode) + ", not a file; it is not used", true);
    FailedBecause("it is not a file", DosError::kAccessDenied);
    FailureTold();
}

void TellLinkToNothing(const std::string& dosName) {
    std::string full = FExpand(dosName);
    NoteForSysop(full, full + " is a link that leads to no file (or round in a loop); it is not used", true);
    FailureTold();
}

}  // namespace

namespace {

// While the shared opens retry, a lock may be let go between two attempts:
// only a refusal that stands after the last one is told.
struct DeferredLockNote {
    bool deferring = false;
    std::string dosName;
} deferredLockNote;

}  // namespace

void TellLockedByAnotherProgram(const std::string& dosName) {
    // The note, now or once the retries are over, says all there is to say.
    FailedBecause("another program has it locked", DosError::kAccessDenied);
    FailureTold();
    if (deferredLockNote.deferring) {
        deferredLockNote.dosName = dosName;
        return;
    }
    std::string full = FExpand(dosName);
    NoteForSysop(full, full + " is locked by another program, so it cannot be used now", true);
}

namespace {

// What a refused TakeShare means for the open: DOS refuses a compatibility
// open of a file held in a sharing mode through the critical-error path, a
// sharing violation; the others are plain "access denied".
std::uint16_t Refusal(LockResult result, bool compatible, const std::string& dosName) {
    std::uint16_t code = compatible ? DosError::kSharingViolation : DosError::kAccessDenied;
    if (result == LockResult::kForeign) {
        TellLockedByAnotherProgram(dosName);
        FailedBecause("another program has it locked", code);
        FailureTold();
        return code;
    }
    return FailedBecause("another program has it open", code);
}

}  // namespace

void NoteForSysop(const std::string& key, const std::string& text, bool always) {
    if (!always && AsciiUpper(GetEnv("TALLYMERE_REPORT")) == "OFF") return;
    static std::mutex lock;
    static std::set<std::string> told;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!told.insert(key + '\n' + text).second) return;
    }
    TellSysop(text);
}

bool HeldByAnyone(int fd) {
    bool unsupported = false;
    for (Marker m : {kReading, kWriting, kDenyingRead, kDenyingWrite, kCompatible, kSharing})
        if (MarkerTaken(fd, m, unsupported)) return true;
    return LockedByAnotherProgram(fd);
}

bool LockedByAnotherProgram(int fd) { return ForeignLockConflict(fd, true) == LockResult::kConflict; }

namespace {

// A descriptor opened without blocking: 0 when it is a regular file, which
// then blocks as any file does; else 5 and a line for the sysop.
std::uint16_t SettleRegular(int fd, const std::string& dosName) {
    struct stat st;
    if (fstat(fd, &st) != 0) return FromErrno(errno);
    if (!S_ISREG(st.st_mode)) {
        TellNotAFile(dosName, st.st_mode);
        return DosError::kAccessDenied;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl == -1 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return FromErrno(errno);
    return 0;
}

// Opens `path` (relative to `dir` when that is a directory descriptor)
// without blocking in the open, refusing anything but a regular file. With
// `noFollow` a symbolic link is not followed: the open fails with ELOOP.
std::uint16_t OpenRegular(int dir, const char* path, bool noFollow, const std::string& dosName, int flags,
                          Descriptor& out) {
    // Not blocking in the open itself: a FIFO would wait there for a writer.
    if (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) RefuseInReadOnlyRun("open for writing", dosName);
    int how = flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
    Descriptor fd(openat(dir, path, how, 0666));
    if (!fd.IsOpen()) {
        int e = errno;
        // A FIFO without a reader refuses a write-only open with ENXIO.
        struct stat st;
        if (fstatat(dir, path, &st, noFollow ? AT_SYMLINK_NOFOLLOW : 0) == 0 && !S_ISREG(st.st_mode) &&
            !S_ISLNK(st.st_mode)) {
            TellNotAFile(dosName, st.st_mode);
            return DosError::kAccessDenied;
        }
        return FromErrno(e);
    }
    if (std::uint16_t rc = SettleRegular(fd.get(), dosName)) return rc;
    out = std::move(fd);
    return 0;
}

// An own or a made file as its name stands now, seen from its directory:
// 0 when it is a regular file and no symbolic link (a hard link and a
// stranger's file are found on the descriptor, by VerifyOwn).
std::uint16_t CheckOwnName(int dir, const Resolved& r, const std::string& dosName, struct stat& st) {
    if (fstatat(dir, LeafOf(r).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return FromErrno(errno);
    if (S_ISLNK(st.st_mode)) {
        Identity id;
        if (MadeIdentity(r.hostPath, id))
            TellReplacedAfterMade(dosName);
        else
            TellLinkRefused(dosName, false);
        return DosError::kAccessDenied;
    }
    if (!S_ISREG(st.st_mode)) {
        TellNotAFile(dosName, st.st_mode);
        return DosError::kAccessDenied;
    }
    return 0;
}

}  // namespace

std::uint16_t OpenFileForUse(const std::string& hostPath, const std::string& dosName, int flags, Descriptor& out) {
    return OpenRegular(AT_FDCWD, hostPath.c_str(), false, dosName, flags, out);
}

std::uint16_t OpenExisting(const std::string& dosName, OpenMode mode, Descriptor& out) {
    if (mode.Writes()) RefuseInReadOnlyRun("open for writing", dosName);
    Resolved r;
    if (std::uint16_t rc = ResolveExisting(dosName, r)) return rc;
    if (std::uint16_t rc =
            mode.Writes() ? CheckFileForRoot(r.hostPath, dosName) : CheckReadForRoot(r.hostPath, dosName))
        return rc;
    Identity made;
    // The program's own files, and those it made, are opened from their
    // directory and never through a link.
    bool guarded = IsOwnName(r) || MadeIdentity(r.hostPath, made);
    Descriptor dir;
    struct stat st;
    if (guarded) {
        if (std::uint16_t rc = OpenParentBeneath(r, dosName, dir)) return rc;
        if (std::uint16_t rc = CheckOwnName(dir.get(), r, dosName, st)) return rc;
    } else if (stat(r.hostPath.c_str(), &st) != 0) {
        std::uint16_t rc = FromErrno(errno);
        struct stat link;
        if (lstat(r.hostPath.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) TellLinkToNothing(dosName);
        return rc;
    }
    if (!S_ISREG(st.st_mode)) {
        TellNotAFile(dosName, st.st_mode);
        return DosError::kAccessDenied;
    }
    if (!mode.Reads() && !mode.Writes()) return DosError::kInvalidAccessCode;
    bool readOnly = IsReadOnly(st, r.hostPath);
    if (mode.Writes() && readOnly) return RefuseReadOnly(st);
    int at = guarded ? dir.get() : AT_FDCWD;
    const std::string leaf = guarded ? LeafOf(r) : r.hostPath;
    // A write-only open still read-locks its sharing markers, which takes a
    // descriptor open for reading; the record layer keeps it from reading.
    Descriptor fd;
    std::uint16_t rc = OpenRegular(at, leaf.c_str(), guarded, dosName, mode.Writes() ? O_RDWR : O_RDONLY, fd);
    if (rc == DosError::kAccessDenied && mode.access == Access::kWrite && access(r.hostPath.c_str(), R_OK) != 0)
        rc = OpenRegular(at, leaf.c_str(), guarded, dosName, O_WRONLY, fd);
    if (rc) return rc;
    if (guarded) {
        if (std::uint16_t bad = VerifyOwn(fd.get(), r, dosName)) return bad;
    }
    ShareRequest request = RequestFor(mode, readOnly);
    LockResult taken = TakeShare(fd.get(), request);
    if (taken == LockResult::kConflict || taken == LockResult::kForeign)
        return Refusal(taken, request.compatible, dosName);
    out = std::move(fd);
    return 0;
}

namespace {

// Any other file is made or written over where its name leads, as DOS
// would.
std::uint16_t CreateWhereTheNameLeads(const Resolved& r, const std::string& dosName, Descriptor& out, bool cut) {
    if (r.exists) {
        struct stat st;
        if (stat(r.hostPath.c_str(), &st) == 0) {
            // Writing into a FIFO would stop once its buffer is full, and
            // a device would swallow the file.
            if (!S_ISREG(st.st_mode)) {
                TellNotAFile(dosName, st.st_mode);
                return DosError::kAccessDenied;
            }
            if (IsReadOnly(st, r.hostPath)) return RefuseReadOnly(st);
        }
    }
    Descriptor fd;
    // A file that this open makes is empty and is not cut: on ext4, cutting
    // a file to nothing makes its close start writing it out, which then
    // holds up the syncs that the night waits for.
    bool made = false;
    if (!r.exists) {
        fd = Descriptor(open(r.hostPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666));
        made = fd.IsOpen();
    }
    if (!made) {
        if (std::uint16_t rc = OpenFileForUse(r.hostPath, dosName, O_RDWR | O_CREAT, fd)) return rc;
    }
    LockResult taken = TakeShare(fd.get(), RequestFor({Access::kReadWrite, Sharing::kCompatibility}, false));
    if (taken == LockResult::kConflict || taken == LockResult::kForeign) return Refusal(taken, true, dosName);
    if (!made && cut && ftruncate(fd.get(), 0) != 0) return FromErrno(errno);
    out = std::move(fd);
    return 0;
}

}  // namespace

std::uint16_t CreateFile(const std::string& dosName, Descriptor& out, bool cut) {
    RefuseInReadOnlyRun("create", dosName);
    Resolved r = Resolve(dosName);
    if (r.error) return r.error;
    if (std::uint16_t rc = CheckFileForRoot(r.hostPath, dosName)) return rc;
    if (!IsOwnName(r)) return CreateWhereTheNameLeads(r, dosName, out, cut);
    Descriptor dir;
    if (std::uint16_t rc = OpenParentBeneath(r, dosName, dir)) return rc;
    const std::string leaf = LeafOf(r);
    // Only ever a file this open makes, or one with this one name that is
    // written over: a link made in advance under the name (to some file
    // the program must not touch) is removed, never followed. A few tries,
    // in case another program keeps putting something there.
    for (int attempt = 0; attempt < 8; ++attempt) {
        Descriptor fd(
            openat(dir.get(), leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
        bool made = fd.IsOpen();
        if (!made && errno != EEXIST) return FromErrno(errno);
        struct stat st;
        if (!made) {
            if (fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;
                return FromErrno(errno);
            }
            if (S_ISLNK(st.st_mode)) {
                // The link goes; what it leads to stays as it is.
                if (unlinkat(dir.get(), leaf.c_str(), 0) != 0 && errno != ENOENT) return FromErrno(errno);
                continue;
            }
            // Writing into a FIFO would stop once its buffer is full, and
            // a device would swallow the file.
            if (!S_ISREG(st.st_mode)) {
                TellNotAFile(dosName, st.st_mode);
                return DosError::kAccessDenied;
            }
            if (IsReadOnly(st, r.hostPath)) return RefuseReadOnly(st);
            fd = Descriptor(openat(dir.get(), leaf.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            if (!fd.IsOpen()) {
                if (errno == ELOOP || errno == ENOENT) continue;  // changed just now
                return FromErrno(errno);
            }
            if (std::uint16_t rc = SettleRegular(fd.get(), dosName)) return rc;
        }
        LockResult taken = TakeShare(fd.get(), RequestFor({Access::kReadWrite, Sharing::kCompatibility}, false));
        if (taken == LockResult::kConflict || taken == LockResult::kForeign) return Refusal(taken, true, dosName);
        if (fstat(fd.get(), &st) != 0) return FromErrno(errno);
        if (!made && st.st_nlink > 1) {
            // The file has another name too: writing it would change that
            // other file. This name goes, and a new file takes it.
            fd = Descriptor();
            if (unlinkat(dir.get(), leaf.c_str(), 0) != 0 && errno != ENOENT) return FromErrno(errno);
            continue;
        }
        if (!made && cut && ftruncate(fd.get(), 0) != 0) return FromErrno(errno);
        RememberMade(r.hostPath, st);
        out = std::move(fd);
        return 0;
    }
    std::string full = FExpand(dosName);
    NoteForSysop(full, full + " keeps being replaced by another program; it is not written", true);
    return DosError::kAccessDenied;
}

}  // namespace platform::host

namespace platform {

void DeferLockNotes() {
    host::deferredLockNote = {};
    host::deferredLockNote.deferring = true;
}

void EndDeferredLockNotes(bool tell) {
    std::string name = std::move(host::deferredLockNote.dosName);
    host::deferredLockNote = {};
    if (tell && !name.empty()) host::TellLockedByAnotherProgram(name);
}

}  // namespace platform
