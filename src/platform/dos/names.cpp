/*
 * Keeps one process-wide table of drive roots, current directories and the current drive, and
 * translates paths through it in both directions. InitFileSystem has to fill the table first,
 * since without a root Resolve ends in "path not found". A DOS path is taken apart by Parse, then
 * matched against the disk one component at a time by WalkDirectories and MatchComponent, which
 * gives Resolve its host path. The way back, from host path to drive letter, goes through
 * OnMappedDrive. ChDir is the other writer of the table, and a relative path depends on what it
 * left there.
 */
#include "platform/dos/names.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text.h"
#include "platform/dos/dos.h"
#include "platform/dos/failure.h"

namespace platform {
namespace host {
namespace {

// Both arrays are indexed from 0 for A:, so C: is 2. Each drive remembers its own current
// directory while another drive is current.
struct DriveTable {
    std::array<std::string, kDrives> root;                     // host directory, empty when unmapped
    std::array<std::vector<std::string>, kDrives> currentDir;  // host names from the root
    int currentDrive = 2;                                      // C:
};
DriveTable drives;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

// The host's reason is kept for the sysop's line, should the code end the run.
std::uint16_t FromErrno(int e, HostCall call) { return FailedWithErrno(e, DosErrorOf(e, call)); }

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

// The test for a final "/" matters for a drive on the host's root: "/" and "BBS" give "/BBS", not
// "//BBS".
std::string JoinHost(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// Uses stat, not lstat, so a link to a directory counts as a directory and WalkDirectories can
// pass through it.
bool IsDirectory(const std::string& hostPath) {
    struct stat st;
    return stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The index is not checked here, so it must lie in 0 to 25. Parse gets it from a drive letter or
// the table, and IsMappedDrive tests the range before it calls.
const std::string& DriveRoot(int drive) { return drives.root[static_cast<std::size_t>(drive)]; }

int DriveIndex(std::uint8_t drive) { return drive == 0 ? drives.currentDrive : drive - 1; }

bool IsMappedDrive(int drive) { return drive >= 0 && drive < kDrives && !DriveRoot(drive).empty(); }

// The mapped drive whose root holds an absolute host path, the deepest root
// when roots nest, and what lies below it ("" for the root itself). A drive
// on the host's "/" counts only when `rootDriveToo`.
bool OnMappedDrive(std::string_view hostPath, bool rootDriveToo, int& drive, std::string_view& rest) {
    drive = -1;
    std::size_t best = 0;
    for (int d = 0; d < kDrives; ++d) {
        const std::string& root = DriveRoot(d);
        if (root.empty() || (root == "/" && !rootDriveToo)) continue;
        // A root of "/" counts as length 0, so another root that fits is deeper and wins whatever
        // the order of the letters.
        std::size_t length = root == "/" ? 0 : root.size();
        // The character after the root must be "/" or the end; otherwise a root of /srv/bbs would
        // also claim /srv/bbs2.
        bool inside = root == "/" ||
                      (hostPath.substr(0, length) == root && (hostPath.size() == length || hostPath[length] == '/'));
        // The test for `drive < 0` lets a root of length 0 be taken at all. Of two equal roots the
        // lower letter stays, because the comparison is strict.
        if (inside && (drive < 0 || length > best)) {
            drive = d;
            best = length;
        }
    }
    if (drive < 0) return false;
    // `rest` is a view into the caller's `hostPath` and is good only as long as that text lives.
    rest = hostPath.substr(best);
    while (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
    return true;
}

// A host path that a Linux BBS hands over ("/srv/bbs/node1", its node
// directory) names the place it names on the host when a drive holds it:
// with C: on /srv/bbs it is C:\NODE1. A drive on "/" is left out, so there
// "/NODE1" keeps its DOS sense of the current drive's root.
std::string HostPathOnDrive(std::string_view path, int& drive) {
    std::string_view rest;
    // The path is tried as written first. Only on a miss is the disk asked through realpath, which
    // finds a path that reaches a root by way of a link but needs the path to exist. The leading
    // "\" makes Parse start at the drive's root; a "/" further in may stay, since Parse splits at
    // both.
    if (OnMappedDrive(path, false, drive, rest)) return "\\" + std::string(rest);
    std::string text(path);
    char* real = realpath(text.c_str(), nullptr);
    if (!real) return {};
    std::string canonical = real;
    std::free(real);
    if (!OnMappedDrive(canonical, false, drive, rest)) return {};
    return "\\" + std::string(rest);
}

}  // namespace host

bool HostPathOnMappedDrive(std::string_view hostPath) {
    if (hostPath.empty() || hostPath[0] != '/') return false;
    // Most paths a log gives are plain: no "." or ".." part, no "//".
    if (hostPath.find("/.") == std::string_view::npos && hostPath.find("//") == std::string_view::npos &&
        hostPath.find('\0') == std::string_view::npos) {
        int drive = -1;
        std::string_view rest;
        return host::OnMappedDrive(
            hostPath.back() == '/' && hostPath.size() > 1 ? hostPath.substr(0, hostPath.size() - 1) : hostPath, true,
            drive, rest);
    }
    // The quick test above also turns away names that merely begin with a dot, such as
    // "/srv/.cache". They take this longer way, which treats them as ordinary parts.
    return !DosPathOfHostPath(hostPath).empty();
}

// Normalizes the text first and looks for the drive afterwards, so ".." cannot slip past the root
// comparison. With C: on /srv/bbs, "/srv/bbs/node1/../files/a.zip" becomes "/srv/bbs/files/a.zip"
// and then "C:\files\a.zip". The case of the host name is kept.
std::string DosPathOfHostPath(std::string_view hostPath) {
    if (hostPath.empty() || hostPath[0] != '/' || hostPath.find('\0') != std::string_view::npos) return {};
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at < hostPath.size()) {
        std::size_t end = hostPath.find('/', at);
        if (end == std::string_view::npos) end = hostPath.size();
        std::string_view part = hostPath.substr(at, end - at);
        at = end + 1;
        // An empty part comes from a doubled or a final "/".
        if (part.empty() || part == ".") continue;
        // On the host "/.." is "/" again.
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string normal;
    for (std::string_view part : parts) normal.append("/").append(part);
    if (normal.empty()) normal = "/";
    int drive = -1;
    std::string_view rest;
    if (!host::OnMappedDrive(normal, true, drive, rest)) return {};
    std::string dos = std::string(1, static_cast<char>('A' + drive)) + ":\\";
    for (char c : rest) dos += c == '/' ? '\\' : c;
    return dos;
}

namespace host {

// The order of the steps counts: a host path is recognized first, then a drive letter, and only
// then is it known whose current directory a relative path starts from. A NUL in the path does not
// stop the parsing but clears `valid`, which Resolve and ChDir test before they use the
// components.
ParsedPath Parse(std::string_view path) {
    ParsedPath p;
    p.drive = drives.currentDrive;
    if (path.find('\0') != std::string_view::npos) p.valid = false;
    // Declared outside the block because `path` may become a view of it and is read down to the
    // end of the function.
    std::string onDrive;
    if (!path.empty() && path[0] == '/' && p.valid) {
        int drive = -1;
        onDrive = HostPathOnDrive(path, drive);
        if (!onDrive.empty()) {
            p.drive = drive;
            path = onDrive;
        }
    }
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
        p.drive = AsciiUpper(path[0]) - 'A';
        path.remove_prefix(2);
    }
    // Without a separator after the drive letter the path is relative to that drive's own
    // directory: with C: in BBS, "C:FILES\A.TXT" gives BBS, FILES, A.TXT.
    if (path.empty() || !IsSeparator(path[0])) p.components = drives.currentDir[static_cast<std::size_t>(p.drive)];
    p.trailingSeparator = !path.empty() && IsSeparator(path.back());
    std::size_t i = 0;
    // `i` may equal the size for one last round. That yields an empty part, which is skipped, and
    // `i` then passes the end.
    while (i <= path.size()) {
        std::size_t j = i;
        while (j < path.size() && !IsSeparator(path[j])) ++j;
        std::string_view part = path.substr(i, j - i);
        if (part == "..") {
            if (!p.components.empty()) p.components.pop_back();
        } else if (!part.empty() && part != ".") {
            p.components.emplace_back(part);
        }
        i = j + 1;
    }
    return p;
}

std::optional<std::string> MatchComponent(const std::string& dir, const std::string& name) {
    struct stat st;
    // lstat lets a link that leads nowhere count as an existing entry. This exact test also spares
    // reading the directory, and it can succeed where opendir is refused.
    if (lstat(JoinHost(dir, name).c_str(), &st) == 0) return name;
    DIR* d = opendir(dir.c_str());
    if (!d) return std::nullopt;
    std::optional<std::string> best;
    while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        // readdir gives entries in no fixed order, so the smallest name in byte order is kept: for
        // "readme", "README" wins over "Readme".
        if (SameNameIgnoringCase(n, name) && (!best || n < *best)) best = std::string(n);
    }
    closedir(d);
    return best;
}

std::optional<std::string> WalkDirectories(std::string dir, const std::vector<std::string>& components,
                                           std::vector<std::string>* hostNames) {
    // `hostNames` collects the spelling found on disk. When a later component is missing it still
    // holds those matched before it, so a caller must not use it after an empty result.
    for (const std::string& c : components) {
        auto m = MatchComponent(dir, c);
        if (!m || !IsDirectory(JoinHost(dir, *m))) return std::nullopt;
        dir = JoinHost(dir, *m);
        if (hostNames) hostNames->push_back(*m);
    }
    return dir;
}

// A missing last component is not an error: `error` stays 0 and `exists` is false, so callers must
// look at both. That is how a file about to be created gets its host path.
Resolved Resolve(std::string_view dosPath) {
    Resolved r;
    ParsedPath p = Parse(dosPath);
    r.drive = p.drive;
    const std::string& root = DriveRoot(p.drive);
    if (root.empty() || !p.valid) {
        r.error =
            FailedBecause(root.empty() ? "its drive is not mapped" : "the name is not valid", DosError::kPathNotFound);
        return r;
    }
    // The drive's root has no last component. `hostComponents` stays empty for it, which IsOwnName
    // and LeafOf rely on to tell it apart.
    if (p.components.empty()) {
        r.hostPath = root;
        r.hostDir = root;
        r.exists = IsDirectory(root);
        return r;
    }
    std::string last = std::move(p.components.back());
    p.components.pop_back();
    auto dir = WalkDirectories(root, p.components, &r.hostComponents);
    // For a name directly in the root WalkDirectories has nothing to check and returns the root
    // itself, so this second test notices a root that has vanished.
    if (!dir || !IsDirectory(*dir)) {
        r.error = FailedBecause("a directory on its path does not exist", DosError::kPathNotFound);
        return r;
    }
    r.hostDir = *dir;
    auto match = MatchComponent(*dir, last);
    r.exists = match.has_value();
    r.hostComponents.push_back(match ? *match : last);
    r.hostPath = JoinHost(*dir, r.hostComponents.back());
    return r;
}

std::uint16_t ResolveExisting(std::string_view dosPath, Resolved& r) {
    r = Resolve(dosPath);
    if (r.error) return r.error;
    return r.exists ? 0 : FailedBecause("there is no such file", DosError::kFileNotFound);
}

}  // namespace host

// The kind of call decides before the errno does. Reading and closing have one answer each, and
// writing has two. The name calls share the table at the end, except that EEXIST is "file exists"
// for kNewName and "access denied" for kName.
std::uint16_t DosErrorOf(int hostError, HostCall call) {
    switch (call) {
        case HostCall::kRead: return DosError::kDiskReadError;
        case HostCall::kClose: return DosError::kInvalidHandle;
        case HostCall::kWrite:
            switch (hostError) {
                case EACCES:
                case EPERM:
                case EROFS: return DosError::kAccessDenied;
                default: return DosError::kDiskWriteError;  // a full disk (ENOSPC, EDQUOT) among them
            }
        case HostCall::kNewName:
            if (hostError == EEXIST) return DosError::kFileExists;
            break;
        case HostCall::kName: break;
    }
    switch (hostError) {
        case ENOENT: return DosError::kFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG: return DosError::kPathNotFound;
        case EMFILE:
        case ENFILE: return DosError::kTooManyOpenFiles;
        case EBADF: return DosError::kInvalidHandle;
        default: return DosError::kAccessDenied;  // a full disk (ENOSPC) refuses a new entry so too
    }
}

using namespace host;

bool InitFileSystem(std::string* problem) {
    // Everything is gathered here and moved into `drives` as the last step, so a false return
    // leaves the former mapping in force.
    DriveTable fresh;
    for (int d = 0; d < kDrives; ++d) {
        std::string var = std::string("TALLYMERE_DRIVE_") + static_cast<char>('A' + d);
        // Set with nothing after "=" is a setting gone wrong (a script's
        // variable that came out empty), not a request for the default: for
        // C: that is the host's whole file system.
        const char* set = std::getenv(var.c_str());
        if (set == nullptr) continue;
        std::string value = set;
        if (value.empty()) {
            if (problem)
                *problem = var + " is set but empty; give the host directory that is drive " +
                           static_cast<char>('A' + d) + ":, or leave it unset";
            return false;
        }
        char real[PATH_MAX];
        // Roots are stored in canonical form, without links or a final "/" (except "/" itself).
        // The prefix comparisons with realpath results, here and in OpenParentBeneath, depend on
        // that.
        if (realpath(value.c_str(), real) == nullptr || !IsDirectory(real)) {
            if (problem) problem->assign(var).append(" names \"").append(value).append("\", which is not a directory");
            return false;
        }
        fresh.root[static_cast<std::size_t>(d)] = real;
    }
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
        bool inside = root == "/" || here == root || here.rfind(root + "/", 0) == 0;
        // Here "/" has length 1 and another root at least 2, so the deeper one wins without a
        // special case.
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
    // With the root /srv/bbs and the working directory /srv/bbs/node1/work, 8 characters are cut
    // and "/node1/work" remains, giving node1 and work. For "/" nothing is cut; the loop skips the
    // empty part before the first slash in both cases.
    std::string rest = here.substr(fresh.root[static_cast<std::size_t>(best)] == "/" ? 0 : bestLength);
    std::vector<std::string>& dir = fresh.currentDir[static_cast<std::size_t>(best)];
    std::size_t i = 0;
    while (i < rest.size()) {
        std::size_t j = rest.find('/', i);
        if (j == std::string::npos) j = rest.size();
        if (j > i) dir.push_back(rest.substr(i, j - i));
        i = j + 1;
    }
    drives = std::move(fresh);
    return true;
}

// Success changes both the drive's directory and the current drive. The names are collected in a
// local list first, so a failure changes neither.
std::uint16_t ChDir(std::string_view path) {
    FileOperation op(FileStep::kChangeDir, path);
    ParsedPath p = Parse(path);
    if (DriveRoot(p.drive).empty()) return DosError::kInvalidDrive;
    if (!p.valid) return DosError::kPathNotFound;
    std::vector<std::string> hostNames;
    if (!WalkDirectories(DriveRoot(p.drive), p.components, &hostNames))
        return FailedBecause("there is no such directory", DosError::kPathNotFound);
    // The names are stored as the disk spells them, so MatchComponent finds them by its exact test
    // when a later relative path starts from here.
    drives.currentDir[static_cast<std::size_t>(p.drive)] = std::move(hostNames);
    drives.currentDrive = p.drive;
    return 0;
}

namespace {

// "C:\" and the components in upper case, separated by "\".
std::string DosPath(int drive, const std::vector<std::string>& components) {
    std::string path = std::string(1, static_cast<char>('A' + drive)) + ":\\";
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i) path += '\\';
        path += AsciiUpper(components[i]);
    }
    return path;
}

}  // namespace

std::uint16_t GetDir(std::uint8_t drive, std::string& dir) {
    int d = DriveIndex(drive);
    if (!IsMappedDrive(d)) return DosError::kInvalidDrive;
    dir = DosPath(d, drives.currentDir[static_cast<std::size_t>(d)]);
    return 0;
}

std::string FExpand(std::string_view path) {
    ParsedPath p = Parse(path);
    std::string full = DosPath(p.drive, p.components);
    // The root already ends in "\", so a second one is added only after a component: in C:\BBS,
    // "files\" gives "C:\BBS\FILES\".
    if (p.trailingSeparator && !p.components.empty()) full += '\\';
    return full;
}

// The three results joined give the path back: "C:\BBS\A.TAR.GZ" splits into "C:\BBS\", "A.TAR"
// and ".GZ". `path` must not be a view of one of the output strings, since `dir` is assigned while
// `path` is still needed.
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

std::string HostPathOf(std::string_view dosPath) {
    Resolved r = Resolve(dosPath);
    // An existing file is not required: a new name in an existing directory gives the path it
    // would have.
    if (r.error) return {};
    return r.hostPath;
}

std::string LinkTarget(std::string_view dosPath) {
    Resolved r = Resolve(dosPath);
    struct stat st;
    // Only the last component is tested. A path that merely passes through a linked directory
    // comes back unchanged, as does one that cannot be resolved.
    if (r.error || !r.exists || lstat(r.hostPath.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return std::string(dosPath);
    char* real = realpath(r.hostPath.c_str(), nullptr);
    if (!real) return {};  // a link to nothing, or a loop
    std::string target = real;
    std::free(real);
    // The drive whose root holds the target most closely, so a drive mapped
    // inside another names it by the shorter path.
    int best = -1;
    std::string_view restView;
    if (!OnMappedDrive(target, true, best, restView)) return {};
    std::string rest(restView);
    std::string dos = std::string(1, static_cast<char>('A' + best)) + ":\\";
    for (char c : rest) dos += c == '/' ? '\\' : c;
    return dos;
}

}  // namespace platform
