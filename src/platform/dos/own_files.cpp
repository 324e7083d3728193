/*
 * Watches over files the program claims as its own, so that they are not used through a link or
 * after being swapped. Two stores in one process-wide object carry this: name patterns, which
 * IsOwnName compares with the last component of a resolved path, and the device and inode of files
 * made, kept by host path, which VerifyOwn compares with an open descriptor. OpenParentBeneath
 * supplies a directory handle reached without following links. The FileId functions at the end
 * carry the same identities to and from callers outside the `host` namespace.
 */
#include "platform/dos/own_files.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/openat2.h>
#include <map>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "base/text.h"
#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "platform/dos/sharing.h"

namespace platform {
namespace host {
namespace {

struct OwnFiles {
    // Upper-case names, "*" and "?" as wildcards.
    std::vector<std::string> patterns;
    // The key is `hostPath` as Resolve builds it. A newer file under the same path replaces the
    // entry, and another route to the same file is another key.
    std::map<std::string, Identity> made;
};
OwnFiles own;

// DOS-style wildcards over a whole name: "*" any run, "?" any one character.
bool Matches(std::string_view pattern, std::string_view name) {
    // Compares case exactly, so both sides must be upper case already. For "NODE*.DAT" and
    // "NODE12.DAT" the star tries 0, 1 and then 2 characters before ".DAT" fits. A dot is an
    // ordinary character here, so "*.*" does not match a name without one.
    if (pattern.empty()) return name.empty();
    if (pattern[0] == '*') {
        for (std::size_t skip = 0; skip <= name.size(); ++skip)
            if (Matches(pattern.substr(1), name.substr(skip))) return true;
        return false;
    }
    if (name.empty() || (pattern[0] != '?' && pattern[0] != name[0])) return false;
    return Matches(pattern.substr(1), name.substr(1));
}

// Opens `rel` (no leading "/") below the directory `root`, following no
// link. openat2 does it in one call; a kernel without it gets the same by a
// walk, one component at a time.
int OpenBeneath(int root, const std::string& rel) {
    // An empty `rel` means the root itself. openat2 refuses an empty path, so the handle is
    // duplicated.
    if (rel.empty()) return fcntl(root, F_DUPFD_CLOEXEC, 0);
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
    // These three mean that the call cannot be used: unknown to the kernel, barred by a filter, or
    // given a structure larger than it knows. Another error is an answer about the path and goes
    // back with errno intact.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG)) return static_cast<int>(fd);
    Descriptor at(fcntl(root, F_DUPFD_CLOEXEC, 0));
    std::size_t i = 0;
    while (at.IsOpen() && i < rel.size()) {
        std::size_t j = rel.find('/', i);
        if (j == std::string::npos) j = rel.size();
        std::string part = rel.substr(i, j - i);
        // O_NOFOLLOW does not stop ".." from climbing, so the walk has to refuse it. EXDEV is what
        // openat2 reports for the same case.
        if (part == "..") {
            errno = EXDEV;
            return -1;
        }
        // A link in this place fails with ENOTDIR, because O_DIRECTORY is asked for together with
        // O_NOFOLLOW. OpenParentBeneath therefore counts that errno among the signs of a link.
        if (!part.empty() && part != ".")
            at = Descriptor(openat(at.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        i = j + 1;
    }
    if (!at.IsOpen()) return -1;
    int fd2 = fcntl(at.get(), F_DUPFD_CLOEXEC, 0);
    return fd2;
}

}  // namespace

bool IsOwnName(const Resolved& r) {
    if (r.hostComponents.empty()) return false;
    std::string upper = AsciiUpper(r.hostComponents.back());
    for (const std::string& p : own.patterns)
        if (Matches(p, upper)) return true;
    return false;
}

std::string LeafOf(const Resolved& r) { return r.hostComponents.empty() ? std::string() : r.hostComponents.back(); }

std::uint16_t OpenParentBeneath(const Resolved& r, const std::string& dosName, Descriptor& dir) {
    // Links that stand in the path now are resolved here and accepted if they end on a mapped
    // drive. The canonical path holds none, so a link met when it is opened below must have been
    // put there since.
    char* real = realpath(r.hostDir.c_str(), nullptr);
    if (!real) return FromErrno(errno);
    std::string canonical = real;
    std::free(real);
    // The drive whose root holds the directory most closely.
    int best = -1;
    std::size_t bestLength = 0;
    for (int d = 0; d < kDrives; ++d) {
        const std::string& root = DriveRoot(d);
        if (root.empty()) continue;
        std::size_t length = root == "/" ? 0 : root.size();
        bool inside = root == "/" || (canonical.compare(0, length, root) == 0 &&
                                      (canonical.size() == length || canonical[length] == '/'));
        if (inside && (best < 0 || length > bestLength)) {
            best = d;
            bestLength = length;
        }
    }
    if (best < 0) {
        std::string full = FExpand(dosName);
        NoteForSysop(full, full + " lies in a directory outside the mapped drives; it is not written", true);
        return DosError::kAccessDenied;
    }
    std::string rel = canonical.substr(bestLength);
    while (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
    Descriptor root(open(DriveRoot(best).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root.IsOpen()) return FromErrno(errno);
    Descriptor fd(OpenBeneath(root.get(), rel));
    if (!fd.IsOpen()) {
        int e = errno;
        if (e == ELOOP || e == EXDEV || e == ENOTDIR) {
            std::string full = FExpand(dosName);
            NoteForSysop(full, full + " lies in a directory that was replaced by a link during the run; it is not used",
                         true);
            return DosError::kAccessDenied;
        }
        return FromErrno(e);
    }
    // `dir` is assigned only on success; after an error the caller's descriptor is as it was.
    dir = std::move(fd);
    return 0;
}

void RememberMade(const std::string& hostPath, const struct stat& st) { own.made[hostPath] = {st.st_dev, st.st_ino}; }

void ForgetMade(const std::string& hostPath) { own.made.erase(hostPath); }

bool MadeIdentity(const std::string& hostPath, Identity& id) {
    auto it = own.made.find(hostPath);
    if (it == own.made.end()) return false;
    id = it->second;
    return true;
}

void TellReplacedAfterMade(const std::string& dosName) {
    std::string full = FExpand(dosName);
    NoteForSysop(full, full + " was replaced by someone else after the program made it; it is not used", true);
}

void TellLinkRefused(const std::string& dosName, bool hardLink) {
    std::string full = FExpand(dosName);
    NoteForSysop(full,
                 full + (hardLink ? " is a hard link (the file has another name too)" : " is a symbolic link") +
                     "; the program never uses its own files through a link, so it is not used (remove it)",
                 true);
}

// Judges the open descriptor and not the name, so the answer holds for the very file that will be
// used. For a path in `made` the file must be regular, have the recorded identity and exactly one
// name; a count of 0, a file deleted meanwhile, fails too. For other paths only a regular file
// with several names is refused.
std::uint16_t VerifyOwn(int fd, const Resolved& r, const std::string& dosName) {
    struct stat st;
    if (fstat(fd, &st) != 0) return FromErrno(errno);
    Identity id;
    if (MadeIdentity(r.hostPath, id)) {
        if (!S_ISREG(st.st_mode) || !SameIdentity(st, id) || st.st_nlink != 1) {
            TellReplacedAfterMade(dosName);
            return DosError::kAccessDenied;
        }
        return 0;
    }
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
        TellLinkRefused(dosName, true);
        return DosError::kAccessDenied;
    }
    return 0;
}

}  // namespace host

void KeepOwnFilesUnlinked(std::string_view namePattern) {
    std::string p = AsciiUpper(namePattern);
    // A pattern already held, whatever its case, is not added again, so repeated calls do no harm.
    for (const std::string& q : host::own.patterns)
        if (q == p) return;
    host::own.patterns.push_back(p);
}

FileId IdOf(const RecordFile& f) {
    FileId id;
    struct stat st;
    // When the file is closed or fstat fails, the id goes back as it was constructed.
    if (f.fd.IsOpen() && fstat(f.fd.get(), &st) == 0) {
        id.dev = static_cast<std::uint64_t>(st.st_dev);
        id.ino = static_cast<std::uint64_t>(st.st_ino);
    }
    return id;
}

// Takes the identity from the record made at creation and not from the disk, so it may differ from
// what stands under the name now.
FileId MadeIdOf(std::string_view name) {
    FileId id;
    host::Resolved r = host::Resolve(name);
    host::Identity made;
    if (!r.error && host::MadeIdentity(r.hostPath, made)) {
        id.dev = static_cast<std::uint64_t>(made.dev);
        id.ino = static_cast<std::uint64_t>(made.ino);
    }
    return id;
}

bool AdoptMade(std::string_view name, FileId id) {
    host::Resolved r = host::Resolve(name);
    if (r.error || !id.Known()) return false;
    struct stat st {};
    // RememberMade reads only these two fields, so the rest of the structure can stay zero.
    st.st_dev = static_cast<dev_t>(id.dev);
    st.st_ino = static_cast<ino_t>(id.ino);
    host::RememberMade(r.hostPath, st);
    return true;
}

bool StillTheFile(std::string_view name, FileId id) {
    // Without a known identity there is nothing to compare, and the file passes.
    if (!id.Known()) return true;
    // A link is followed here once, and lstat then examines the target itself. IdentityOf, by
    // contrast, reports false for a name that is a link.
    std::string target = LinkTarget(name);
    if (target.empty()) return false;
    host::Resolved r = host::Resolve(target);
    struct stat st;
    if (r.error || !r.exists || lstat(r.hostPath.c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_dev) == id.dev &&
           static_cast<std::uint64_t>(st.st_ino) == id.ino;
}

}  // namespace platform
