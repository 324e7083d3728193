#include "platform/dos/durable.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "platform/dos/failure.h"
#include "platform/host/environment.h"

namespace platform {

namespace {

host::Descriptor lock;

}  // namespace

std::uint16_t CommitFile(RecordFile& f) {
    FileOperation op(FileStep::kCommit, f.name, f.fd.get());
    if (!f.fd.IsOpen()) return FailedNotOpen();
    if (fsync(f.fd.get()) != 0) return host::FromErrno(errno, HostCall::kWrite);
    return 0;
}

void StartWriteOut(RecordFile& f) {
    if (f.fd.IsOpen()) (void)sync_file_range(f.fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

std::uint16_t TruncateFile(RecordFile& f) {
    FileOperation op(FileStep::kCut, f.name, f.fd.get());
    if (!f.fd.IsOpen()) return FailedNotOpen();
    if (!f.writable) return DosError::kAccessDenied;
    off_t at = lseek(f.fd.get(), 0, SEEK_CUR);
    if (at < 0 || ftruncate(f.fd.get(), at) != 0) return host::FromErrno(errno, HostCall::kWrite);
    return 0;
}

std::uint16_t CommitDirectory(std::string_view dosPath) {
    FileOperation op(FileStep::kCommitDirectory, dosPath);
    std::string dir, name, ext;
    FSplit(FExpand(dosPath), dir, name, ext);
    std::string host = HostPathOf(dir);
    if (host.empty()) return DosError::kPathNotFound;
    host::Descriptor fd(open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.IsOpen()) return host::FromErrno(errno);
    // Some file systems cannot sync a directory; their entries are as safe
    // as they get.
    if (fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) return host::FromErrno(errno, HostCall::kWrite);
    return 0;
}

DirectoryLock LockCurrentDirectory(unsigned waitMs) {
    // Its refusals are the caller's to tell; what failed before is stale.
    FileOperation op(FileStep::kLockDirectory, {});
    if (lock.IsOpen()) return DirectoryLock::kHeld;
    std::string here;
    if (GetDir(0, here) != 0) return DirectoryLock::kUnavailable;
    std::string host = HostPathOf(here);
    if (host.empty()) return DirectoryLock::kUnavailable;
    // A lock on the directory itself: no file is made for it, and it never
    // meets the sharing locks of the files inside.
    host::Descriptor fd(open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.IsOpen()) return DirectoryLock::kUnavailable;
    for (unsigned waited = 0;; waited += 50) {
        if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            lock = std::move(fd);
            return DirectoryLock::kHeld;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            // A file system without locks: nothing to wait for.
            if (errno == ENOLCK || errno == EOPNOTSUPP) {
                lock = std::move(fd);
                return DirectoryLock::kHeld;
            }
            return DirectoryLock::kUnavailable;
        }
        if (waited >= waitMs) return DirectoryLock::kBusy;
        Delay(50);
    }
}

void UnlockDirectory() { lock = host::Descriptor(); }

}  // namespace platform
