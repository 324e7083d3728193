// The program's own files in directories that other users may write too:
// which names are the program's (never used through a link), the identity
// of every file it made in this run, and directories opened beneath their
// drive's root so that no name on the way can lead out of it mid-run.
#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>

#include "platform/dos/names.h"
#include "platform/host/descriptor.h"

namespace platform::host {

// Whether the last component of a resolved path is one of the program's own
// names (see KeepOwnFilesUnlinked).
bool IsOwnName(const Resolved& r);

// The name of the entry a resolved path ends in, as it is on the host.
std::string LeafOf(const Resolved& r);

// The directory that holds a resolved path, opened (O_PATH) by its real path
// from the root of the mapped drive that holds it, with no link followed on
// the way: a directory swapped for a link after it was resolved is not
// entered. 0, or a DOS code (5 with a line for the sysop when it lies
// outside every mapped drive).
std::uint16_t OpenParentBeneath(const Resolved& r, const std::string& dosName, Descriptor& dir);

struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
};
inline bool SameIdentity(const struct stat& st, const Identity& id) {
    return st.st_dev == id.dev && st.st_ino == id.ino;
}

// Files this run made (or the journal says an earlier run made), by host
// path.
void RememberMade(const std::string& hostPath, const struct stat& st);
void ForgetMade(const std::string& hostPath);
bool MadeIdentity(const std::string& hostPath, Identity& id);

// The sysop's lines for an own file that cannot be used as it stands.
void TellReplacedAfterMade(const std::string& dosName);
void TellLinkRefused(const std::string& dosName, bool hardLink);

// Checks a descriptor just opened by name (O_NOFOLLOW) for an own or a made
// file: a regular file with one name, and the very file made when it was
// made. 0, or 5 with a line for the sysop.
std::uint16_t VerifyOwn(int fd, const Resolved& r, const std::string& dosName);

}  // namespace platform::host
