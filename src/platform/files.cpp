/*
 * Gives the program DOS file services on a POSIX host: drives, paths, sharing, record and text
 * files, and directory searches. InitFileSystem has to succeed first, because it fills the drive
 * table that turns a drive letter into a host directory. A DOS path is split by Parse as pure
 * text, then matched name by name against the host without regard to case, through Resolve or
 * through the similar walks in ChDir and FindFirst. Opens then claim sharing markers on the new
 * descriptor before any data is touched, and the read, write and close routines work on that
 * descriptor alone. Results are DOS codes, with 0 for success, and the drive table and file mode
 * are shared by the whole process.
 */
#include "platform/files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/process.h"

namespace platform {
namespace {

constexpr int kDrives = 26;

// The arrays are indexed by drive number, 0 for A: and 2 for C:. Each drive keeps its own current
// directory, so "D:FOO" starts from D:'s directory even while C: is current.
struct DriveTable {
    std::array<std::string, kDrives> root;                     // host directory, empty when unmapped
    std::array<std::vector<std::string>, kDrives> currentDir;  // host names from the root
    int currentDrive = 2;                                      // C:
    // Keyed by the same zero-based index. A drive without an entry is measured on the host.
    std::map<int, std::int64_t> freeOverride;
};
// Until InitFileSystem succeeds no drive has a root, so Resolve answers path not found for
// whatever it is given.
DriveTable drives;
// The low three bits are the access (0 read, 1 write, 2 both) and bits 4 to 6 the sharing mode.
// The starting 2 means read and write in compatibility mode. Reset for record files takes it
// apart; the text routines pass their own access instead.
std::uint8_t fileMode = 2;

// errno becomes a DOS code here and nowhere else.
std::uint16_t FromErrno(int e) {
    // Callers that must close a descriptor before reporting save errno first, since close may
    // overwrite it.
    switch (e) {
        case ENOENT: return DosError::kFileNotFound;
        case ENOTDIR: return DosError::kPathNotFound;
        case ENAMETOOLONG: return DosError::kPathNotFound;
        case EMFILE:
        case ENFILE: return DosError::kTooManyOpenFiles;
        case EBADF: return DosError::kInvalidHandle;
        // Whatever is not listed lands here, for instance EACCES, EROFS or ENOSPC.
        default: return DosError::kAccessDenied;
    }
}

// ASCII only and independent of the locale: bytes from 128 up pass unchanged, so a multi-byte host
// name is not damaged.
char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpperChar(a[i]) != UpperChar(b[i])) return false;
    return true;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The test for a trailing slash keeps a drive rooted at "/" from giving "//NAME".
std::string JoinHost(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// A DOS path taken apart: its drive and the components from the drive's
// root. Components that came from the current directory are host names; the
// others are as written.
struct ParsedPath {
    int drive = 0;
    std::vector<std::string> components;
    // Only FExpand needs this, to give the separator back to the caller.
    bool trailingSeparator = false;
    // False when the path holds a NUL byte, which would cut the name short once it went to the
    // host as a C string.
    bool valid = true;
};

// Works on text alone and does not ask whether anything exists. With C:\bbs current,
// "..\DATA\.\X.DAT" starts as {bbs}, loses it to "..", skips "." and ends as {DATA, X.DAT}.
ParsedPath Parse(std::string_view path) {
    ParsedPath p;
    p.drive = drives.currentDrive;
    if (path.find('\0') != std::string_view::npos) p.valid = false;
    // The letter may name an unmapped drive. Callers that go on to the host check for an empty
    // root themselves.
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
        p.drive = UpperChar(path[0]) - 'A';
        path.remove_prefix(2);
    }
    // Once the drive is removed, an empty rest ("D:") also counts as relative and means that
    // drive's current directory.
    if (path.empty() || !IsSeparator(path[0])) p.components = drives.currentDir[static_cast<std::size_t>(p.drive)];
    p.trailingSeparator = !path.empty() && IsSeparator(path.back());
    std::size_t i = 0;
    // The bound includes path.size() so that an empty path or a trailing separator yields one last
    // empty part, which is skipped like the ones between doubled separators. For "A\B", i runs 0,
    // 2, 4 and stops.
    while (i <= path.size()) {
        std::size_t j = i;
        while (j < path.size() && !IsSeparator(path[j])) ++j;
        std::string_view part = path.substr(i, j - i);
        if (part == "..") {
            // At the root there is nothing to remove, so extra ".." parts are dropped and the path
            // cannot climb above the drive's root by that route.
            if (!p.components.empty()) p.components.pop_back();
        } else if (!part.empty() && part != ".") {
            p.components.emplace_back(part);
        }
        i = j + 1;
    }
    return p;
}

// The entry of `dir` that a DOS name means: the exact name first, else the
// first name that differs only in case (in sorted order, so the choice is
// stable).
std::optional<std::string> MatchComponent(const std::string& dir, const std::string& name) {
    struct stat st;
    // lstat rather than stat, so a symbolic link whose target is gone still counts as a name in
    // use.
    if (lstat(JoinHost(dir, name).c_str(), &st) == 0) return name;
    DIR* d = opendir(dir.c_str());
    // A directory that cannot be listed looks the same to the caller as one without the name.
    if (!d) return std::nullopt;
    std::optional<std::string> best;
    while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        // Byte order puts capitals first: for "FOO.DAT", with "Foo.dat" and "foo.DAT" present,
        // "Foo.dat" wins. FindFirst keeps the same twin, so the two must change together.
        if (SameNameIgnoringCase(n, name) && (!best || n < *best)) best = std::string(n);
    }
    closedir(d);
    return best;
}

// With error 0 and exists false, the parent directory is there and hostPath is where a new file
// would go. When error is set, the path fields are not to be used. hostComponents stays empty for
// a drive's root.
struct Resolved {
    std::uint16_t error = 0;
    std::string hostPath;
    std::string hostDir;
    bool exists = false;
    int drive = 0;
    std::vector<std::string> hostComponents;
};

// Follows symbolic links, so a link to a directory can be walked through like a directory.
bool IsDirectory(const std::string& hostPath) {
    struct stat st;
    return stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Resolves every component but the last as an existing directory; the last
// one is matched when it exists and kept as written when it does not.
Resolved Resolve(std::string_view dosPath) {
    Resolved r;
    ParsedPath p = Parse(dosPath);
    r.drive = p.drive;
    const std::string& root = drives.root[static_cast<std::size_t>(p.drive)];
    if (root.empty() || !p.valid) {
        r.error = DosError::kPathNotFound;
        return r;
    }
    std::string dir = root;
    // The root has no last component to match, and p.components.back() below would be undefined on
    // an empty list.
    if (p.components.empty()) {
        r.hostPath = root;
        r.hostDir = root;
        r.exists = IsDirectory(root);
        return r;
    }
    // Written as i + 1 < size so the last component is left out without an unsigned subtraction.
    for (std::size_t i = 0; i + 1 < p.components.size(); ++i) {
        auto m = MatchComponent(dir, p.components[i]);
        if (!m || !IsDirectory(JoinHost(dir, *m))) {
            r.error = DosError::kPathNotFound;
            return r;
        }
        dir = JoinHost(dir, *m);
        r.hostComponents.push_back(*m);
    }
    r.hostDir = dir;
    // With a single component the loop above does not run, so this is the check that the drive's
    // root still exists.
    if (!IsDirectory(dir)) {
        r.error = DosError::kPathNotFound;
        return r;
    }
    auto last = MatchComponent(dir, p.components.back());
    r.exists = last.has_value();
    // A new file therefore gets the letter case the caller wrote, while an existing one keeps the
    // case it has on the host.
    r.hostComponents.push_back(last ? *last : p.components.back());
    r.hostPath = JoinHost(dir, r.hostComponents.back());
    return r;
}

// A file nobody may write to is read-only, even for root: DOS refuses to
// write or erase such a file whoever asks.
bool IsReadOnly(const struct stat& st, const std::string& hostPath) {
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
    // Leaves the decision to the host for the user running the program, which also catches a file
    // on a read-only mount.
    return access(hostPath.c_str(), W_OK) != 0;
}

// Lower case passes, since names are raised to capitals later. "README.TXT" fits; "A.B.C" does
// not, because everything after the first dot is the extension and a dot is not allowed in it;
// "FOO." fails for its empty extension.
bool IsDos83(std::string_view name) {
    auto allowed = [](unsigned char c) {
        if (c >= 128) return true;
        if (std::isalnum(c)) return true;
        // strchr also finds the string's terminating NUL, so a zero byte has to be ruled out
        // separately.
        return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
    };
    std::size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (dot != std::string_view::npos && ext.empty()) return false;
    for (unsigned char c : base)
        if (!allowed(c)) return false;
    for (unsigned char c : ext)
        if (!allowed(c)) return false;
    return true;
}

// A host dot-file is a hidden file to DOS; it is shown, to searches that ask
// for hidden files, when the rest of its name is a DOS name.
bool IsHiddenDos83(std::string_view name) {
    // The limit of 12 counts the leading dot: ".profile" qualifies, while ".ABCDEFGH.TXT" has 13
    // characters and does not.
    return name.size() >= 2 && name.size() <= 12 && name[0] == '.' && IsDos83(name.substr(1));
}

// Takes the name apart from the path because hidden is judged on the name alone, and callers pass
// an empty name for a drive's root. A path that cannot be examined gives 0.
std::uint8_t AttributesOf(const std::string& hostPath, std::string_view name) {
    struct stat lst;
    if (lstat(hostPath.c_str(), &lst) != 0) return 0;
    std::uint8_t attr = 0;
    bool hidden = !name.empty() && name[0] == '.' && name != "." && name != "..";
    if (hidden) attr |= Attr::kHidden;
    struct stat st = lst;
    if (S_ISLNK(lst.st_mode)) {
        // A link is never a plain directory, so a walk over directories
        // cannot run in a circle.
        if (stat(hostPath.c_str(), &st) != 0) return static_cast<std::uint8_t>(attr | Attr::kSystem);
        if (S_ISDIR(st.st_mode)) return static_cast<std::uint8_t>(attr | Attr::kDirectory | Attr::kSystem);
    }
    if (S_ISDIR(st.st_mode)) return static_cast<std::uint8_t>(attr | Attr::kDirectory);
    // Devices, FIFOs and sockets show as system files too, and get no archive bit.
    if (!S_ISREG(st.st_mode)) return static_cast<std::uint8_t>(attr | Attr::kSystem);
    attr |= Attr::kArchive;
    if (IsReadOnly(st, hostPath)) attr |= Attr::kReadOnly;
    return attr;
}

// The date goes in the high 16 bits (year from 1980, month, day) and the local time in the low 16
// (hour, minute, half seconds). 1995-03-07 14:30:20 gives date 15<<9 | 3<<5 | 7 = 0x1E67 and time
// 14<<11 | 30<<5 | 10 = 0x73CA. An odd second is rounded down.
std::uint32_t PackDosTime(time_t t) {
    struct tm tm;
    localtime_r(&t, &tm);
    int year = tm.tm_year + 1900;
    if (year < 1980) return (1u << 5 | 1u) << 16;  // 1980-01-01, the earliest DOS can hold
    // The year has seven bits: 2107 - 1980 = 127 is the most they hold, and a greater value would
    // spill out of the 16-bit date.
    if (year > 2107) year = 2107;
    std::uint32_t date = static_cast<std::uint32_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    std::uint32_t tod = static_cast<std::uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    return date << 16 | tod;
}

// Reverses PackDosTime, again in local time. Fields out of range are not refused, because mktime
// normalises them: a stamp of 0 has month 0 and day 0 and comes out as 30 November 1979.
time_t UnpackDosTime(std::uint32_t stamp) {
    struct tm tm {};
    std::uint32_t date = stamp >> 16, tod = stamp & 0xFFFF;
    tm.tm_year = static_cast<int>((date >> 9) + 1980 - 1900);
    tm.tm_mon = static_cast<int>(((date >> 5) & 0x0F)) - 1;
    tm.tm_mday = static_cast<int>(date & 0x1F);
    tm.tm_hour = static_cast<int>(tod >> 11);
    tm.tm_min = static_cast<int>((tod >> 5) & 0x3F);
    tm.tm_sec = static_cast<int>((tod & 0x1F) * 2);
    // -1 lets mktime work out whether summer time applied on that date. The 0 left by the
    // initialiser would shift summer stamps by an hour.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// ---- DOS sharing over open-file-description locks ----
//
// Each open takes shared locks on marker bytes far beyond any real data: one
// for each access it has, one for each access it denies, and one for its kind
// of mode (compatibility or a sharing mode). An open conflicts with another
// when the other denies what this one does, or does what this one denies, or
// when one is in compatibility mode and the other is not (unless the new one
// only reads a read-only file, which DOS lets through); a marker byte held by
// another open description shows that.

constexpr off_t kMarkerBase = static_cast<off_t>(0x7FFFFFFF00000000LL);
// The values are byte offsets from kMarkerBase. They must stay contiguous from 0, since
// ReleaseMarkers clears kMarkerCount bytes at once, and must be the same in all running copies of
// the program, which see each other through these bytes alone.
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

// Sharing 1 denies both, 2 denies writing, 3 denies reading, and 4 or more denies nothing but
// still counts as a sharing mode. For example, access 2 with sharing 2 sets read, write and
// denyWrite, and so holds markers 0, 1, 3 and 5.
ShareRequest RequestFor(std::uint8_t access, std::uint8_t sharing, bool readOnlyFile) {
    ShareRequest r;
    r.read = access == 0 || access == 2;
    r.write = access == 1 || access == 2;
    r.denyRead = sharing == 1 || sharing == 3;
    r.denyWrite = sharing == 1 || sharing == 2;
    r.compatible = sharing == 0;
    r.mixedModesAllowed = readOnlyFile && access == 0;
    return r;
}

// OpenExisting and CreateFile stop only on kConflict, so a mount without locks lets the open go on
// just as kHeld does.
enum class LockResult { kHeld, kConflict, kUnsupported };

// Asks about a write lock because that clashes with the shared locks other opens hold. Nothing is
// locked by asking, and locks of the same open description do not clash, so an open does not see
// its own markers.
bool MarkerTaken(int fd, Marker m, bool& unsupported) {
    // The braces matter: l_pid has to be 0 for the open-file-description commands, or the call
    // fails with EINVAL.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kMarkerBase + m;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) {
        unsupported = true;
        return false;
    }
    return fl.l_type != F_UNLCK;
}

// The lock is shared, so any number of opens can hold the same marker, but it needs a descriptor
// open for reading. It belongs to the open description and goes when that is closed, which is why
// Close has no unlocking to do.
bool HoldMarker(int fd, Marker m) {
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kMarkerBase + m;
    fl.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// One call covers the six bytes; unlocking a byte that was not held does no harm.
void ReleaseMarkers(int fd) {
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kMarkerBase;
    fl.l_len = kMarkerCount;
    fcntl(fd, F_OFD_SETLK, &fl);
}

// Holds first and tests afterwards, so two opens racing each other both see
// the other rather than both getting through.
LockResult TakeShare(int fd, const ShareRequest& r) {
    // Each step is skipped once one has failed. The price of holding before testing is that two
    // racing opens may both be refused.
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
    // Each thing done is tested against the marker that denies it, and each thing denied against
    // the marker for doing it. If one open reads and denies writing (markers 0, 3, 5), a second
    // that wants to read and write and denies nothing holds 0, 1 and 5, finds marker 3 taken and
    // is refused.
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

// The descriptor passed in should hold no markers of its own and be a separate open. Other opens
// by this same process then show up as well. A marker that cannot be tested counts as not held.
bool HeldByAnyone(int fd) {
    bool unsupported = false;
    for (Marker m : {kReading, kWriting, kDenyingRead, kDenyingWrite, kCompatible, kSharing})
        if (MarkerTaken(fd, m, unsupported)) return true;
    return false;
}

// Opens an existing file with DOS access and sharing; the descriptor or a DOS
// code.
std::uint16_t OpenExisting(const std::string& dosName, std::uint8_t access, std::uint8_t sharing, int& fdOut,
                           bool allowDirectory = false) {
    Resolved r = Resolve(dosName);
    if (r.error) return r.error;
    if (!r.exists) return DosError::kFileNotFound;
    struct stat st;
    if (stat(r.hostPath.c_str(), &st) != 0) return FromErrno(errno);
    if (S_ISDIR(st.st_mode) && !allowDirectory) return DosError::kAccessDenied;
    if (access > 2) return 12;  // invalid access code
    // Found before the open because it also decides, through RequestFor, whether compatibility and
    // sharing opens may meet on this file.
    bool readOnly = IsReadOnly(st, r.hostPath);
    if (access != 0 && readOnly) return DosError::kAccessDenied;
    // A write-only open still read-locks its sharing markers, which takes a
    // descriptor open for reading; the record layer keeps it from reading.
    int fd = open(r.hostPath.c_str(), (access == 0 ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    // The user may write the file but not read it. The read locks then fail on the write-only
    // descriptor, TakeShare answers kUnsupported, and the file is opened without sharing.
    if (fd < 0 && access == 1 && errno == EACCES) fd = open(r.hostPath.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return FromErrno(errno);
    ShareRequest request = RequestFor(access, sharing, readOnly);
    // The test comes after the open because the markers live on the descriptor. Closing it gives
    // up whatever it held.
    if (TakeShare(fd, request) == LockResult::kConflict) {
        close(fd);
        // DOS refuses a compatibility open of a file held in a sharing mode
        // through the critical-error path, a sharing violation; the others
        // are plain "access denied".
        return request.compatible ? DosError::kSharingViolation : DosError::kAccessDenied;
    }
    fdOut = fd;
    return 0;
}

// Creates or truncates a file, open for reading and writing in
// compatibility mode. Another open of the file in a sharing mode makes it a
// sharing violation, and nothing is truncated.
std::uint16_t CreateFile(const std::string& dosName, int& fdOut) {
    Resolved r = Resolve(dosName);
    if (r.error) return r.error;
    if (r.exists) {
        struct stat st;
        if (stat(r.hostPath.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return DosError::kAccessDenied;
            if (IsReadOnly(st, r.hostPath)) return DosError::kAccessDenied;
        }
    }
    // Opened without O_TRUNC on purpose: cutting the file here would destroy data another open is
    // using before the sharing test below could refuse.
    int fd = open(r.hostPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return FromErrno(errno);
    // Access 2 and sharing 0 ask for reading and writing in compatibility mode. Another
    // compatibility open holds no deny marker and so does not conflict, while any sharing-mode
    // open does through kSharing.
    if (TakeShare(fd, RequestFor(2, 0, false)) == LockResult::kConflict) {
        close(fd);
        return DosError::kSharingViolation;
    }
    if (ftruncate(fd, 0) != 0) {
        int e = errno;
        close(fd);
        return FromErrno(e);
    }
    fdOut = fd;
    return 0;
}

// A write may take fewer bytes than offered, so the rest is sent again from where it stopped. On
// failure part of the data may already be in the file.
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
        ssize_t n = ::read(fd, data + got, size - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

constexpr std::size_t kTextBufferBytes = 64 * 1024;
constexpr char kCtrlZ = 0x1A;

// The next byte of a text file being read, or -1 at the end of the host file.
int PeekByte(TextFile& f, std::uint16_t& error) {
    // Looks without consuming; the caller advances bufferPos. The cast keeps a byte of 0xFF from
    // being taken for the -1 that means the end.
    if (f.bufferPos < f.bufferEnd) return static_cast<unsigned char>(f.buffer[f.bufferPos]);
    // Once the end has been seen it stays the end, and the host is not asked again.
    if (f.hitEnd) return -1;
    if (f.buffer.size() < kTextBufferBytes) f.buffer.resize(kTextBufferBytes);
    ssize_t n;
    do {
        n = ::read(f.fd, f.buffer.data(), f.buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        // An error also returns -1, so callers check `error` before they treat the result as the
        // end of the file.
        error = DosError::kDiskReadError;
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

// For output, bufferEnd is the number of bytes waiting. It is cleared even when the write fails,
// so a later close does not send the same bytes a second time.
std::uint16_t FlushText(TextFile& f) {
    if (f.mode != TextFile::Mode::kOutput || f.bufferEnd == 0) return 0;
    bool ok = WriteAll(f.fd, f.buffer.data(), f.bufferEnd);
    f.bufferEnd = 0;
    return ok ? 0 : DosError::kDiskWriteError;
}

std::string UpperDosName(std::string_view name) {
    std::string r(name);
    for (char& c : r) c = UpperChar(c);
    return r;
}

}  // namespace

// Hands out a reference, so callers set the mode by assigning to it. It takes effect at the next
// Reset of a record file; files already open keep their access.
std::uint8_t& FileMode() { return fileMode; }

bool InitFileSystem(std::string* problem) {
    // Built to one side and moved into place at the end, so a failure leaves the earlier table
    // untouched.
    DriveTable fresh;
    for (int d = 0; d < kDrives; ++d) {
        std::string var = std::string("TALLYMERE_DRIVE_") + static_cast<char>('A' + d);
        std::string value = GetEnv(var);
        if (value.empty()) continue;
        char real[PATH_MAX];
        // Roots are stored in canonical form, with links resolved and no trailing slash, so that
        // they can be compared as text with the resolved working directory below.
        if (realpath(value.c_str(), real) == nullptr || !IsDirectory(real)) {
            if (problem) *problem = var + " names \"" + value + "\", which is not a directory";
            return false;
        }
        fresh.root[static_cast<std::size_t>(d)] = real;
    }
    // Without a setting of its own, C: covers the whole host tree.
    if (fresh.root[2].empty()) fresh.root[2] = "/";

    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        if (problem) *problem = "the working directory cannot be read";
        return false;
    }
    char realCwd[PATH_MAX];
    if (realpath(cwd, realCwd) == nullptr) std::strcpy(realCwd, cwd);
    std::string here = realCwd;

    // The current drive is the one whose root holds the working directory;
    // the deepest root wins when roots nest.
    int best = -1;
    std::size_t bestLength = 0;
    for (int d = 0; d < kDrives; ++d) {
        const std::string& root = fresh.root[static_cast<std::size_t>(d)];
        if (root.empty()) continue;
        // The added slash keeps "/srv/bbs" from claiming "/srv/bbs2". "/" has its own test because
        // adding a slash would make it "//".
        bool inside = root == "/" || here == root || here.rfind(root + "/", 0) == 0;
        // Strictly longer, so when two drives share the same root the lower letter is chosen.
        if (inside && (best < 0 || root.size() > bestLength)) {
            best = d;
            bestLength = root.size();
        }
    }
    if (best < 0) {
        if (problem) *problem = "the working directory " + here + " is on no mapped drive (see TALLYMERE_DRIVE_C)";
        return false;
    }
    fresh.currentDrive = best;
    // With root "/srv" and working directory "/srv/bbs/node1", "/bbs/node1" remains and becomes
    // {bbs, node1}. For root "/" nothing is cut off, and the leading slash is skipped as an empty
    // part.
    std::string rest = here.substr(fresh.root[static_cast<std::size_t>(best)] == "/" ? 0 : bestLength);
    std::vector<std::string>& dir = fresh.currentDir[static_cast<std::size_t>(best)];
    std::size_t i = 0;
    while (i < rest.size()) {
        std::size_t j = rest.find('/', i);
        if (j == std::string::npos) j = rest.size();
        if (j > i) dir.push_back(rest.substr(i, j - i));
        i = j + 1;
    }
    // Overrides set earlier outlive a second initialisation.
    fresh.freeOverride = drives.freeOverride;
    drives = std::move(fresh);
    return true;
}

// Drive 0 is turned into the current drive's index at the time of the call, so the override stays
// with that drive after a later ChDir. A value of -1 is stored and reported by DiskFree as it is;
// anything lower removes the override.
void OverrideDiskFree(std::uint8_t drive, std::int64_t bytes) {
    int d = drive == 0 ? drives.currentDrive : drive - 1;
    if (bytes < -1)
        drives.freeOverride.erase(d);
    else
        drives.freeOverride[d] = bytes;
}

// ---- record files ----

void Assign(RecordFile& f, std::string_view name) {
    // Sets the record back to its defaults and notes the name. The name is not checked until Reset
    // or Rewrite.
    f = RecordFile{};
    f.name = std::string(name);
}

std::uint16_t Reset(RecordFile& f, std::uint16_t recordSize) {
    // If the new open then fails, the record is left closed rather than still attached to the old
    // file.
    if (f.fd >= 0) Close(f);
    // A mode of 0x42, for example, gives access 2 and sharing 4: read and write, denying nothing.
    std::uint8_t access = fileMode & 0x07, sharing = (fileMode >> 4) & 0x07;
    int fd = -1;
    std::uint16_t rc = OpenExisting(f.name, access, sharing, fd);
    if (rc) return rc;
    f.fd = fd;
    // A size of 0 stands for the DOS default of 128. This also keeps the divisions in FileSize and
    // BlockRead from dividing by zero.
    f.recordSize = recordSize == 0 ? 128 : recordSize;
    // Recorded here because the descriptor of a write-only open can usually read as well;
    // BlockRead relies on this flag to refuse.
    f.readable = access != 1;
    f.writable = access != 0;
    return 0;
}

// Takes no notice of FileMode: CreateFile opens for reading and writing in compatibility mode.
std::uint16_t Rewrite(RecordFile& f, std::uint16_t recordSize) {
    if (f.fd >= 0) Close(f);
    int fd = -1;
    std::uint16_t rc = CreateFile(f.name, fd);
    if (rc) return rc;
    f.fd = fd;
    f.recordSize = recordSize == 0 ? 128 : recordSize;
    f.readable = f.writable = true;
    return 0;
}

std::uint16_t Close(RecordFile& f) {
    if (f.fd < 0) return DosError::kFileNotOpen;
    int rc = close(f.fd);
    // Cleared even when close reports an error, because Linux has released the number by then and
    // a second close could hit an unrelated file.
    f.fd = -1;
    return rc == 0 ? 0 : DosError::kInvalidHandle;
}

// Counts in records: record 3 of a 128-byte file is byte 384. Going past the end is allowed, and a
// write there extends the file.
std::uint16_t Seek(RecordFile& f, std::int64_t record) {
    if (f.fd < 0) return DosError::kFileNotOpen;
    if (record < 0) return DosError::kDiskReadError;
    if (lseek(f.fd, static_cast<off_t>(record) * f.recordSize, SEEK_SET) < 0) return FromErrno(errno);
    return 0;
}

std::uint16_t FileSize(RecordFile& f, std::int64_t& records) {
    if (f.fd < 0) return DosError::kFileNotOpen;
    struct stat st;
    if (fstat(f.fd, &st) != 0) return FromErrno(errno);
    // A partial record at the end is not counted: 300 bytes in records of 128 give 2.
    records = static_cast<std::int64_t>(st.st_size) / f.recordSize;
    return 0;
}

// The buffer must have room for count * recordSize bytes. Reaching the end is not an error: with
// 300 bytes left, size 128 and count 4, done is 2 and the code 0. The 44 bytes left over are in
// the buffer too, and the file position has moved past them.
std::uint16_t BlockRead(RecordFile& f, void* buffer, std::size_t count, std::size_t& done) {
    done = 0;
    if (f.fd < 0) return DosError::kFileNotOpen;
    if (!f.readable) return DosError::kAccessDenied;
    std::size_t bytes = count * f.recordSize;
    ssize_t n = ReadFull(f.fd, static_cast<char*>(buffer), bytes);
    if (n < 0) return DosError::kDiskReadError;
    done = static_cast<std::size_t>(n) / f.recordSize;
    return 0;
}

// On failure done stays 0, even if some of the bytes reached the file.
std::uint16_t BlockWrite(RecordFile& f, const void* buffer, std::size_t count, std::size_t& done) {
    done = 0;
    if (f.fd < 0) return DosError::kFileNotOpen;
    if (!f.writable) return DosError::kAccessDenied;
    if (!WriteAll(f.fd, static_cast<const char*>(buffer), count * f.recordSize)) return DosError::kDiskWriteError;
    done = count;
    return 0;
}

std::uint16_t GetFTime(RecordFile& f, std::uint32_t& stamp) {
    if (f.fd < 0) return DosError::kFileNotOpen;
    struct stat st;
    if (fstat(f.fd, &st) != 0) return FromErrno(errno);
    stamp = PackDosTime(st.st_mtime);
    return 0;
}

// Writing to the file moves its time again, so the stamp has to be set after the last BlockWrite.
std::uint16_t SetFTime(RecordFile& f, std::uint32_t stamp) {
    if (f.fd < 0) return DosError::kFileNotOpen;
    struct timespec times[2];
    // futimens sets the access and modification times together; the access time simply becomes
    // now.
    times[0].tv_sec = time(nullptr);
    times[0].tv_nsec = 0;
    times[1].tv_sec = UnpackDosTime(stamp);
    times[1].tv_nsec = 0;
    if (futimens(f.fd, times) != 0) return FromErrno(errno);
    return 0;
}

// ---- text files ----

void Assign(TextFile& f, std::string_view name) {
    f = TextFile{};
    f.name = std::string(name);
}

// Opens for reading in compatibility mode whatever FileMode says. The buffer gets its size at the
// first PeekByte.
std::uint16_t ResetText(TextFile& f) {
    if (f.mode != TextFile::Mode::kClosed) CloseText(f);
    int fd = -1;
    std::uint16_t rc = OpenExisting(f.name, 0, 0, fd);
    if (rc) return rc;
    f.fd = fd;
    f.mode = TextFile::Mode::kInput;
    f.bufferPos = f.bufferEnd = 0;
    f.hitEnd = false;
    return 0;
}

std::uint16_t RewriteText(TextFile& f) {
    if (f.mode != TextFile::Mode::kClosed) CloseText(f);
    int fd = -1;
    std::uint16_t rc = CreateFile(f.name, fd);
    if (rc) return rc;
    f.fd = fd;
    f.mode = TextFile::Mode::kOutput;
    // Sized at once because WriteText compares against buffer.size() to decide when to flush.
    f.buffer.resize(kTextBufferBytes);
    f.bufferPos = f.bufferEnd = 0;
    return 0;
}

std::uint16_t AppendText(TextFile& f) {
    if (f.mode != TextFile::Mode::kClosed) CloseText(f);
    int fd = -1;
    // Asks for reading as well as writing, because the end of the file is read before anything is
    // added.
    std::uint16_t rc = OpenExisting(f.name, 2, 0, fd);
    if (rc) return rc;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int e = errno;
        close(fd);
        return FromErrno(e);
    }
    off_t size = st.st_size;
    if (size > 0) {
        // Only the last 128 bytes are searched for the end mark. In a file of 1000 bytes the block
        // starts at 872; a Ctrl-Z at i = 100 cuts the file to 972 bytes. Text added after the mark
        // would be out of reach for ReadLine, which stops there.
        off_t tail = std::min<off_t>(size, 128);
        char block[128];
        if (lseek(fd, size - tail, SEEK_SET) < 0 || ReadFull(fd, block, static_cast<std::size_t>(tail)) != tail) {
            close(fd);
            return DosError::kDiskReadError;
        }
        for (off_t i = 0; i < tail; ++i) {
            if (block[i] == kCtrlZ) {
                size = size - tail + i;
                if (ftruncate(fd, size) != 0) {
                    int e = errno;
                    close(fd);
                    return FromErrno(e);
                }
                break;
            }
        }
    }
    // The position is at the old end after reading the tail, so it has to be moved back when the
    // file was cut.
    if (lseek(fd, size, SEEK_SET) < 0) {
        int e = errno;
        close(fd);
        return FromErrno(e);
    }
    f.fd = fd;
    f.mode = TextFile::Mode::kOutput;
    f.buffer.resize(kTextBufferBytes);
    f.bufferPos = f.bufferEnd = 0;
    return 0;
}

// Buffered text reaches the host here at the latest, so a full disk may first show in this result.
// A flush error is reported ahead of a close error, and the file counts as closed either way.
std::uint16_t CloseText(TextFile& f) {
    if (f.mode == TextFile::Mode::kClosed) return DosError::kFileNotOpen;
    std::uint16_t rc = FlushText(f);
    if (close(f.fd) != 0 && rc == 0) rc = DosError::kDiskWriteError;
    f.fd = -1;
    f.mode = TextFile::Mode::kClosed;
    f.bufferPos = f.bufferEnd = 0;
    return rc;
}

std::uint16_t EofText(TextFile& f, bool& atEnd) {
    // Set before the checks, so that a loop running until the end also stops on an error.
    atEnd = true;
    if (f.mode == TextFile::Mode::kClosed) return DosError::kFileNotOpen;
    if (f.mode != TextFile::Mode::kInput) return DosError::kFileNotOpenForInput;
    std::uint16_t error = 0;
    int c = PeekByte(f, error);
    if (error) return error;
    atEnd = c < 0 || c == kCtrlZ;
    return 0;
}

// Accepts CR LF, a lone LF or a lone CR as the end of a line, and a last line without one. At the
// end of the file it returns 0 with an empty line, so callers ask EofText to tell that from a
// blank line.
std::uint16_t ReadLine(TextFile& f, LineText& line) {
    line.clear();
    if (f.mode == TextFile::Mode::kClosed) return DosError::kFileNotOpen;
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
            // Peeking may refill the buffer, so a CR that ends one block is still paired with the
            // LF that begins the next.
            int next = PeekByte(f, error);
            if (error) return error;
            if (next == '\n') ++f.bufferPos;
            return 0;
        }
        if (c == '\n') return 0;
    }
}

std::uint16_t WriteText(TextFile& f, std::string_view text) {
    if (f.mode == TextFile::Mode::kClosed) return DosError::kFileNotOpen;
    if (f.mode != TextFile::Mode::kOutput) return DosError::kFileNotOpenForOutput;
    // Flushing before anything else keeps the bytes in order. With 65000 waiting and 1000 new,
    // 66000 exceeds the 65536 available: the 65000 go out and the new text starts at 0. Text
    // larger than the whole buffer is then written directly.
    if (f.bufferEnd + text.size() > f.buffer.size()) {
        if (std::uint16_t rc = FlushText(f)) return rc;
        if (text.size() > f.buffer.size()) return WriteAll(f.fd, text.data(), text.size()) ? 0 : DosError::kDiskWriteError;
    }
    std::memcpy(f.buffer.data() + f.bufferEnd, text.data(), text.size());
    f.bufferEnd += text.size();
    return 0;
}

// Ends the line in the DOS way on any host.
std::uint16_t WriteLine(TextFile& f, std::string_view text) {
    if (std::uint16_t rc = WriteText(f, text)) return rc;
    return WriteText(f, "\r\n");
}

// ---- directory and name services ----

std::uint16_t Erase(std::string_view name) {
    Resolved r = Resolve(name);
    if (r.error) return r.error;
    if (!r.exists) return DosError::kFileNotFound;
    struct stat st;
    // Judges the name itself, not what it points to: erasing a symbolic link removes the link and
    // leaves its target alone.
    if (lstat(r.hostPath.c_str(), &st) != 0) return FromErrno(errno);
    if (S_ISDIR(st.st_mode)) return DosError::kAccessDenied;
    if (S_ISREG(st.st_mode)) {
        if (IsReadOnly(st, r.hostPath)) return DosError::kAccessDenied;
        // An open file cannot be erased under SHARE.
        int fd = open(r.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            // This descriptor took no markers, so any marker found belongs to another open.
            bool held = HeldByAnyone(fd);
            close(fd);
            if (held) return DosError::kAccessDenied;
        }
    }
    if (unlink(r.hostPath.c_str()) != 0) return FromErrno(errno);
    return 0;
}

// Puts a finished scratch file in the place of the destination. A rename within one file system is
// atomic, so a reader finds either the old file or the whole new one. Across mounts the host
// refuses it, and that comes back as access denied.
std::uint16_t ReplaceFile(std::string_view scratch, std::string_view destination) {
    Resolved a = Resolve(scratch);
    if (a.error) return a.error;
    if (!a.exists) return DosError::kFileNotFound;
    Resolved b = Resolve(destination);
    if (b.error) return b.error;
    int fd = open(a.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FromErrno(errno);
    // The data has to be on disk before the rename, or a crash could leave the destination's name
    // on an incomplete file. The result is kept so the descriptor is closed before reporting.
    bool synced = fsync(fd) == 0;
    struct stat old;
    if (b.exists && stat(b.hostPath.c_str(), &old) == 0) {
        // The sysop's permissions and group on the listing stay as they were.
        fchmod(fd, old.st_mode & 07777);
        // An unprivileged run often may not change the owner, so a failure here is passed over and
        // the replacement goes ahead.
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {
        }
    }
    close(fd);
    if (!synced) return DosError::kDiskWriteError;
    if (::rename(a.hostPath.c_str(), b.hostPath.c_str()) != 0) return FromErrno(errno);
    return 0;
}

std::uint16_t GetFAttr(std::string_view name, std::uint8_t& attr) {
    attr = 0;
    Resolved r = Resolve(name);
    if (r.error) return r.error;
    if (!r.exists) return DosError::kFileNotFound;
    attr = AttributesOf(r.hostPath, r.hostComponents.empty() ? std::string() : r.hostComponents.back());
    return 0;
}

std::uint16_t SetFAttr(std::string_view name, std::uint8_t attr) {
    Resolved r = Resolve(name);
    if (r.error) return r.error;
    if (!r.exists) return DosError::kFileNotFound;
    struct stat st;
    if (stat(r.hostPath.c_str(), &st) != 0) return FromErrno(errno);
    // A read-only bit on a host directory would stop files being made in it, so the request is
    // accepted and nothing is changed.
    if (S_ISDIR(st.st_mode)) return 0;
    // Looks at the permission bits alone, since those are what chmod changes; IsReadOnly would
    // also count files this user merely cannot write.
    bool readOnlyNow = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    bool wantReadOnly = (attr & Attr::kReadOnly) != 0;
    // Only the read-only bit has a host counterpart; the others are kept by
    // the host itself (hidden is the leading dot, archive is always set).
    if (wantReadOnly && !readOnlyNow) {
        // 0644 becomes 0444. Clearing the attribute later gives write permission back to the owner
        // alone, so 0664 returns as 0644.
        if (chmod(r.hostPath.c_str(), st.st_mode & 07555) != 0) return FromErrno(errno);
    } else if (!wantReadOnly && readOnlyNow) {
        if (chmod(r.hostPath.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) return FromErrno(errno);
    }
    return 0;
}

// Selects the drive as well as its directory. The host process's own working directory does not
// move; only the drive table does.
std::uint16_t ChDir(std::string_view path) {
    ParsedPath p = Parse(path);
    if (drives.root[static_cast<std::size_t>(p.drive)].empty()) return DosError::kInvalidDrive;
    if (!p.valid) return DosError::kPathNotFound;
    std::string dir = drives.root[static_cast<std::size_t>(p.drive)];
    std::vector<std::string> hostNames;
    for (const std::string& c : p.components) {
        auto m = MatchComponent(dir, c);
        if (!m || !IsDirectory(JoinHost(dir, *m))) return DosError::kPathNotFound;
        dir = JoinHost(dir, *m);
        hostNames.push_back(*m);
    }
    // Stored after the whole walk has succeeded, so a wrong path changes nothing. Keeping the
    // matched host names lets MatchComponent find them later by exact name.
    drives.currentDir[static_cast<std::size_t>(p.drive)] = std::move(hostNames);
    drives.currentDrive = p.drive;
    return 0;
}

std::uint16_t GetDir(std::uint8_t drive, std::string& dir) {
    // 0 means the current drive, 1 is A:. The range test below is needed because a byte reaches
    // far beyond 26.
    int d = drive == 0 ? drives.currentDrive : drive - 1;
    if (d < 0 || d >= kDrives || drives.root[static_cast<std::size_t>(d)].empty()) return DosError::kInvalidDrive;
    dir = std::string(1, static_cast<char>('A' + d)) + ":\\";
    const auto& comps = drives.currentDir[static_cast<std::size_t>(d)];
    for (std::size_t i = 0; i < comps.size(); ++i) {
        // Separators go between names only, giving "C:\" for the root and "C:\BBS\NODE1" below it.
        if (i) dir += '\\';
        dir += UpperDosName(comps[i]);
    }
    return 0;
}

std::int64_t DiskFree(std::uint8_t drive) {
    int d = drive == 0 ? drives.currentDrive : drive - 1;
    if (d < 0 || d >= kDrives || drives.root[static_cast<std::size_t>(d)].empty()) return -1;
    if (auto it = drives.freeOverride.find(d); it != drives.freeOverride.end()) return it->second;
    struct statvfs vfs;
    if (statvfs(drives.root[static_cast<std::size_t>(d)].c_str(), &vfs) != 0) return -1;
    // f_bavail counts the blocks open to ordinary users, without the host's reserve, in units of
    // f_frsize.
    return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

// Pure text work, so the file need not exist and the drive need not be mapped. With C:\BBS
// current, "data\x.dat" becomes "C:\BBS\DATA\X.DAT".
std::string FExpand(std::string_view path) {
    ParsedPath p = Parse(path);
    std::string full = std::string(1, static_cast<char>('A' + p.drive)) + ":\\";
    for (std::size_t i = 0; i < p.components.size(); ++i) {
        if (i) full += '\\';
        full += UpperDosName(p.components[i]);
    }
    // The root already ends in a backslash, so a second one is not added.
    if (p.trailingSeparator && !p.components.empty()) full += '\\';
    return full;
}

// The three pieces joined again give the path: "C:\BBS\FILE.TAR.GZ" splits into "C:\BBS\",
// "FILE.TAR" and ".GZ". The path must not be a view into one of the output strings, because dir is
// written before the rest is read.
void FSplit(std::string_view path, std::string& dir, std::string& name, std::string& ext) {
    std::size_t cut = path.find_last_of("\\/:");
    std::size_t nameStart = cut == std::string_view::npos ? 0 : cut + 1;
    dir = std::string(path.substr(0, nameStart));
    std::string_view rest = path.substr(nameStart);
    std::size_t dot = rest.find_last_of('.');
    if (dot == std::string_view::npos) {
        name = std::string(rest);
        ext.clear();
    } else {
        name = std::string(rest.substr(0, dot));
        ext = std::string(rest.substr(dot));
    }
}

bool MatchesDosPattern(std::string_view name, std::string_view pattern) {
    auto isDots = [](std::string_view n) { return n == "." || n == ".."; };
    auto split = [](std::string_view s, std::string& base, std::string& ext, bool isPattern) {
        std::size_t dot = s.find('.');
        std::string_view b = s.substr(0, dot), e = dot == std::string_view::npos ? "" : s.substr(dot + 1);
        // Text beyond the width is dropped, and whatever follows a "*" in the same part is
        // ignored. A host name like ".PROFILE" gets a blank base and the extension "PRO".
        auto fill = [isPattern](std::string_view part, std::size_t width) {
            std::string out;
            for (char c : part) {
                if (out.size() >= width) break;
                if (isPattern && c == '*') {
                    out.append(width - out.size(), '?');
                    break;
                }
                out += UpperChar(c);
            }
            out.append(width - out.size(), ' ');
            return out;
        };
        base = fill(b, 8);
        ext = fill(e, 3);
    };
    std::string pb, pe, nb, ne;
    split(pattern, pb, pe, true);
    // "." and ".." have neither name nor extension: only an all-wildcard pattern takes them.
    if (isDots(name)) return pb == "????????" && pe == "???";
    split(name, nb, ne, false);
    auto same = [](const std::string& n, const std::string& p) {
        for (std::size_t i = 0; i < p.size(); ++i)
            if (p[i] != '?' && p[i] != n[i]) return false;
        return true;
    };
    return same(nb, pb) && same(ne, pe);
}

std::uint16_t FindFirst(std::string_view pattern, std::uint8_t mask, SearchRec& rec) {
    rec = SearchRec{};
    ParsedPath p = Parse(pattern);
    if (drives.root[static_cast<std::size_t>(p.drive)].empty() || !p.valid) return DosError::kPathNotFound;
    std::string dir = drives.root[static_cast<std::size_t>(p.drive)];
    // The last component is the pattern and is not looked up as a name. A bare root searches for
    // everything.
    std::string namePattern = p.components.empty() ? std::string("*.*") : p.components.back();
    if (!p.components.empty()) p.components.pop_back();
    for (const std::string& c : p.components) {
        auto m = MatchComponent(dir, c);
        if (!m || !IsDirectory(JoinHost(dir, *m))) return DosError::kPathNotFound;
        dir = JoinHost(dir, *m);
    }
    DIR* d = opendir(dir.c_str());
    if (!d) return DosError::kPathNotFound;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        if (IsDos83(n) || IsHiddenDos83(n)) names.emplace_back(n);
    }
    closedir(d);
    // The host gives no useful order; DOS names sorted are the same in every
    // run. Twins in case come in host order, so the one kept below is the one
    // that opening the DOS name finds.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        std::string ua = UpperDosName(a), ub = UpperDosName(b);
        // Twins in case are ordered by their bytes, the same rule MatchComponent uses. This also
        // puts them side by side, which std::unique below depends on.
        return ua != ub ? ua < ub : a < b;
    });
    // Two host names that differ only in case show once: DOS can hold one.
    names.erase(std::unique(names.begin(), names.end(),
                            [](const std::string& a, const std::string& b) { return SameNameIgnoringCase(a, b); }),
                names.end());
    // Only directories below the root have these entries, as on DOS. They are inserted after the
    // sort so that they come first.
    if (!p.components.empty()) {
        names.insert(names.begin(), "..");
        names.insert(names.begin(), ".");
    }
    // The names are a snapshot: files made after this call do not turn up in FindNext.
    rec.candidates = std::move(names);
    rec.hostDir = dir;
    rec.pattern = namePattern;
    rec.mask = mask;
    return FindNext(rec);
}

std::uint16_t FindNext(SearchRec& rec) {
    while (rec.next < rec.candidates.size()) {
        // Advances before the tests, so a skipped name is not looked at again and the next call
        // goes on from there.
        const std::string& host = rec.candidates[rec.next++];
        std::string dosName = UpperDosName(host);
        if (!MatchesDosPattern(dosName, rec.pattern)) continue;
        std::string hostPath = host == "." ? rec.hostDir : host == ".." ? rec.hostDir + "/.." : JoinHost(rec.hostDir, host);
        std::uint8_t attr = AttributesOf(hostPath, host);
        if (host == "." || host == "..") attr = Attr::kDirectory;
        // Hidden, system, directory and volume entries appear only when the mask asks for them;
        // read-only and archive bits do not keep a file out. A mask of 0 gives plain files, and
        // adding the directory bit gives directories as well as files.
        std::uint8_t special = attr & (Attr::kHidden | Attr::kSystem | Attr::kDirectory | Attr::kVolumeId);
        if ((special & ~rec.mask) != 0) continue;
        struct stat st;
        rec.name = dosName;
        rec.attr = attr;
        rec.size = 0;
        rec.time = 0;
        // A dangling link, or a file that vanished after FindFirst, is still reported, with size
        // and time 0.
        if (stat(hostPath.c_str(), &st) == 0) {
            rec.size = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
            rec.time = PackDosTime(st.st_mtime);
        }
        return 0;
    }
    return DosError::kNoMoreFiles;
}

// An empty string means the path could not be resolved. A result does not prove that the file
// exists, since the last name may be one that is yet to be created.
std::string HostPathOf(std::string_view dosPath) {
    Resolved r = Resolve(dosPath);
    if (r.error) return {};
    return r.hostPath;
}

}  // namespace platform
