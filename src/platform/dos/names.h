// Drives and names: DOS drive letters over host directories, and DOS paths
// resolved to host paths.
//
// Drive letters map to host directories (TALLYMERE_DRIVE_C ... _Z; C: is "/"
// unless set). The current drive is the mapped drive whose root holds the
// host's working directory, and its current directory is the rest of that
// path. Names are matched case-insensitively, component by component (an exact
// match first); new files are created with the name as written. "\" and "/"
// both separate; "." and ".." resolve inside the drive and never climb above
// its root.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"

namespace platform {

// Reads the drive mapping from the environment and the current drive and
// directory from the host's working directory. Called once at program start;
// tests call it again after changing either. Returns false, with a message in
// `problem`, when the working directory lies on no mapped drive.
bool InitFileSystem(std::string* problem = nullptr);

[[nodiscard]] std::uint16_t ChDir(std::string_view path);
// Current directory of a drive (0 current, 1 A:, ...), as "C:\BBS\FILES".
[[nodiscard]] std::uint16_t GetDir(std::uint8_t drive, std::string& dir);

// Full upper-case path: drive, colon, directory from the root, name, with "."
// and ".." resolved. Textual only; the disk is not consulted.
std::string FExpand(std::string_view path);
// Splits a path into directory (with its trailing "\" or ":"), name and
// extension (with its dot).
void FSplit(std::string_view path, std::string& dir, std::string& name, std::string& ext);

// The host path behind a DOS path, resolved case-insensitively; empty when a
// directory on the way does not exist. For the program's own diagnostics and
// for tests.
std::string HostPathOf(std::string_view dosPath);

// The DOS path ("D:\\DIR\\NAME") of an absolute host path that another
// program wrote down (a transfer log), through the drive mapping alone: "."
// and ".." are taken textually, the disk is never consulted and no link is
// followed, so such a path can name nothing outside the mapped drives. Empty
// when it lies under no mapped drive, or is not absolute.
std::string DosPathOfHostPath(std::string_view hostPath);
// Whether DosPathOfHostPath would give a path; without building it where
// the path is plain.
bool HostPathOnMappedDrive(std::string_view hostPath);

// Where a file reached through a symbolic link really lies, as a path on
// the mapped drive that holds it, so that a rewritten file keeps its link:
// the new copy goes beside the target and replaces the target. A path that
// is no link is returned as it stands (a new file keeps the case it was
// given). Empty when the link leads out of every
// mapped drive, to nothing, or round in a loop: the program then writes
// nothing there.
std::string LinkTarget(std::string_view dosPath);

// The pieces the other file services of this layer are built from.
namespace host {

constexpr int kDrives = 26;

// A failed host call's errno as its DOS result (DosErrorOf), the host's
// reason kept for the sysop.
std::uint16_t FromErrno(int e, HostCall call = HostCall::kName);

bool SameNameIgnoringCase(std::string_view a, std::string_view b);
std::string JoinHost(const std::string& dir, const std::string& name);
bool IsDirectory(const std::string& hostPath);

// The host directory a drive (0 A:, 1 B:, ...) maps to; empty when unmapped.
const std::string& DriveRoot(int drive);
// A drive number as DOS calls take it (0 current, 1 A:, ...) as an index of
// DriveRoot; not checked.
int DriveIndex(std::uint8_t drive);
bool IsMappedDrive(int drive);

// A DOS path taken apart: its drive and the components from the drive's
// root. Components that came from the current directory are host names; the
// others are as written.
struct ParsedPath {
    int drive = 0;
    std::vector<std::string> components;
    bool trailingSeparator = false;
    bool valid = true;
};
ParsedPath Parse(std::string_view path);

// The entry of `dir` that a DOS name means: the exact name first, else the
// first name that differs only in case (in sorted order, so the choice is
// stable).
std::optional<std::string> MatchComponent(const std::string& dir, const std::string& name);

// Walks `components` from `dir` as existing directories, matched by DOS
// rules; the host directory reached, or nothing when one is missing.
std::optional<std::string> WalkDirectories(std::string dir, const std::vector<std::string>& components,
                                           std::vector<std::string>* hostNames = nullptr);

struct Resolved {
    std::uint16_t error = 0;
    std::string hostPath;
    std::string hostDir;
    bool exists = false;
    int drive = 0;
    std::vector<std::string> hostComponents;
};
// Resolves every component but the last as an existing directory; the last
// one is matched when it exists and kept as written when it does not.
Resolved Resolve(std::string_view dosPath);
// Resolve for a path that must name an existing entry: the resolution's
// error, else "file not found" when the last component does not exist.
std::uint16_t ResolveExisting(std::string_view dosPath, Resolved& r);

}  // namespace host
}  // namespace platform
