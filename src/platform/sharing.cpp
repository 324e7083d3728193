#include "platform/sharing.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/entries.h"
#include "platform/names.h"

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

enum class LockResult { kHeld, kConflict, kUnsupported };

struct flock MarkerRange(short type, Marker first, int count = 1) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = kMarkerBase + first;
    fl.l_len = count;
    return fl;
}

bool MarkerTaken(int fd, Marker m, bool& unsupported) {
    // Asking for a write lock finds any other description's shared one.
    struct flock fl = MarkerRange(F_WRLCK, m);
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) {
        unsupported = true;
        return false;
    }
    return fl.l_type != F_UNLCK;
}

bool HoldMarker(int fd, Marker m) {
    struct flock fl = MarkerRange(F_RDLCK, m);
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Releasing cannot fail on a descriptor that took the locks; closing it
// would release them anyway.
void ReleaseMarkers(int fd) {
    struct flock fl = MarkerRange(F_UNLCK, kReading, kMarkerCount);
    (void)fcntl(fd, F_OFD_SETLK, &fl);
}

// Holds first and tests afterwards, so two opens racing each other both see
// the other rather than both getting through.
LockResult TakeShare(int fd, const ShareRequest& r) {
    bool ok = true;
    if (r.read) ok = ok && HoldMarker(fd, kReading);
    if (r.write) ok = ok && HoldMarker(fd, kWriting);
    if (r.denyRead) ok = ok && HoldMarker(fd, kDenyingRead);
    if (r.denyWrite) ok = ok && HoldMarker(fd, kDenyingWrite);
    ok = ok && HoldMarker(fd, r.compatible ? kCompatible : kSharing);
    if (!ok) {
        // The mount cannot lock (EINVAL on some network file systems): go on
        // without sharing rather than refuse every open.
        ReleaseMarkers(fd);
        return LockResult::kUnsupported;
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

}  // namespace

bool HeldByAnyone(int fd) {
    bool unsupported = false;
    for (Marker m : {kReading, kWriting, kDenyingRead, kDenyingWrite, kCompatible, kSharing})
        if (MarkerTaken(fd, m, unsupported)) return true;
    return false;
}

std::uint16_t OpenExisting(const std::string& dosName, OpenMode mode, Descriptor& out) {
    Resolved r;
    if (std::uint16_t rc = ResolveExisting(dosName, r)) return rc;
    struct stat st;
    if (stat(r.hostPath.c_str(), &st) != 0) return FromErrno(errno);
    if (S_ISDIR(st.st_mode)) return DosError::kAccessDenied;
    if (!mode.Reads() && !mode.Writes()) return DosError::kInvalidAccessCode;
    bool readOnly = IsReadOnly(st, r.hostPath);
    if (mode.Writes() && readOnly) return DosError::kAccessDenied;
    // A write-only open still read-locks its sharing markers, which takes a
    // descriptor open for reading; the record layer keeps it from reading.
    Descriptor fd(open(r.hostPath.c_str(), (mode.Writes() ? O_RDWR : O_RDONLY) | O_CLOEXEC));
    if (!fd.IsOpen() && mode.access == Access::kWrite && errno == EACCES)
        fd = Descriptor(open(r.hostPath.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd.IsOpen()) return FromErrno(errno);
    ShareRequest request = RequestFor(mode, readOnly);
    if (TakeShare(fd.get(), request) == LockResult::kConflict) {
        // DOS refuses a compatibility open of a file held in a sharing mode
        // through the critical-error path, a sharing violation; the others
        // are plain "access denied".
        return request.compatible ? DosError::kSharingViolation : DosError::kAccessDenied;
    }
    out = std::move(fd);
    return 0;
}

std::uint16_t CreateFile(const std::string& dosName, Descriptor& out) {
    Resolved r = Resolve(dosName);
    if (r.error) return r.error;
    if (r.exists) {
        struct stat st;
        if (stat(r.hostPath.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return DosError::kAccessDenied;
            if (IsReadOnly(st, r.hostPath)) return DosError::kAccessDenied;
        }
    }
    Descriptor fd(open(r.hostPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!fd.IsOpen()) return FromErrno(errno);
    if (TakeShare(fd.get(), RequestFor({Access::kReadWrite, Sharing::kCompatibility}, false)) == LockResult::kConflict)
        return DosError::kSharingViolation;
    if (ftruncate(fd.get(), 0) != 0) return FromErrno(errno);
    out = std::move(fd);
    return 0;
}

}  // namespace platform::host
