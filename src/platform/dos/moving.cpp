/*
 * Identifies, moves and creates files given by DOS name. A name is first resolved to a host path,
 * and lstat then looks at what stands there, so a link counts as a link and not as its target.
 * Moving and creating test for an occupied name twice: once in the resolution, and again inside
 * the kernel call that takes the name, which settles it when something appears in between.
 */
#include "platform/dos/moving.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/failure.h"
#include "platform/dos/file_state.h"
#include "platform/dos/identity_switch.h"

namespace platform {

bool IdentityOf(std::string_view dosName, FileId& id) {
    host::Resolved r;
    if (host::ResolveExisting(dosName, r) != 0) return false;
    struct stat st;
    if (lstat(r.hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

bool HasOtherNames(std::string_view dosName) {
    host::Resolved r;
    if (host::ResolveExisting(dosName, r) != 0) return false;
    struct stat st;
    return lstat(r.hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1;
}

std::uint16_t MoveWithoutReplacing(std::string_view from, std::string_view to) {
    FileOperation op(FileStep::kReplace, to, -1, from);
    host::Resolved a;
    if (std::uint16_t rc = host::ResolveExisting(from, a)) return rc;
    host::Resolved b = host::Resolve(to);
    if (b.error) return b.error;
    if (b.exists) return kFileExists;
    if (std::uint16_t rc = host::CheckFileForRoot(a.hostPath, std::string(from), false)) return rc;
    if (std::uint16_t rc = host::CheckFileForRoot(b.hostPath, std::string(to), false)) return rc;
    if (renameat2(AT_FDCWD, a.hostPath.c_str(), AT_FDCWD, b.hostPath.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int e = errno;
    // Only these two say that the flag or the call is unsupported. Another errno is a real
    // refusal, EEXIST among them, which kNewName turns into kFileExists.
    if (e != EINVAL && e != ENOSYS) return host::FromErrno(e, HostCall::kNewName);
    // A file system without the one-step form: a second name made only
    // where none stands, then the first one taken away.
    if (link(a.hostPath.c_str(), b.hostPath.c_str()) != 0) return host::FromErrno(errno, HostCall::kNewName);
    if (unlink(a.hostPath.c_str()) != 0) return host::FromErrno(errno);
    return 0;
}

std::uint16_t CreateNew(RecordFile& f, std::uint16_t recordSize, unsigned likeMode) {
    FileOperation op(FileStep::kCreate, f.name);
    // Emptied before the first check, so an error return leaves `f` without an open file.
    f.fd = host::Descriptor();
    host::Resolved r = host::Resolve(f.name);
    if (r.error) return r.error;
    if (r.exists) return kFileExists;
    if (std::uint16_t rc = host::CheckFileForRoot(r.hostPath, f.name)) return rc;
    host::Descriptor fd(open(r.hostPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
    if (!fd.IsOpen()) return host::FromErrno(errno, HostCall::kNewName);
    // The umask cuts the 0666 given to open but not fchmod, so the bits arrive exactly. The mask
    // drops set-id and sticky bits, which ModeOf does report: 04755 becomes 0755.
    if (likeMode != 0) (void)fchmod(fd.get(), likeMode & 0777);
    f.fd = std::move(fd);
    f.recordSize = recordSize == 0 ? 128 : recordSize;
    f.readable = f.writable = true;
    return 0;
}

unsigned ModeOf(RecordFile& f) {
    struct stat st;
    if (!f.fd.IsOpen() || fstat(f.fd.get(), &st) != 0) return 0;
    return static_cast<unsigned>(st.st_mode & 07777);
}

}  // namespace platform
