// DOS sharing modes over the host's open-file-description locks.
//
// Another process (another node, another copy of the program) holding a file
// with a deny mode is refused with 5, as DOS with SHARE would refuse it (a
// compatibility-mode open or a create meets a sharing-mode open as a sharing
// violation, 163). Other programs' own locks (flock, POSIX record locks, OFD
// locks) count the same way: a write lock as denying everything, a read lock
// as denying write. Only where the host cannot lock at all (EINVAL, ENOLCK,
// EOPNOTSUPP on some network and FUSE mounts) is the file opened without
// sharing enforcement instead of failing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos/dos.h"
#include "platform/host/descriptor.h"

namespace platform::host {

// Opens an existing file with DOS access and sharing: the descriptor in
// `out`, or a DOS code.
[[nodiscard]] std::uint16_t OpenExisting(const std::string& dosName, OpenMode mode, Descriptor& out);

// Creates or truncates a file, open for reading and writing in
// compatibility mode. Another open of the file in a sharing mode makes it a
// sharing violation, and nothing is truncated. A symbolic link or a hard
// link under the name is removed and the file made afresh; an existing file
// with one name is written over, cut first only when `cut`.
[[nodiscard]] std::uint16_t CreateFile(const std::string& dosName, Descriptor& out, bool cut = true);

// Whether any open description, this process's included, holds the file,
// or another program holds a lock of its own on it.
bool HeldByAnyone(int fd);

// One line for the sysop on standard error, through TellSysop (never
// the screen; TALLYMERE_REPORT=off silences it unless `always`), given once
// per run for the same file and text.
void NoteForSysop(const std::string& key, const std::string& text, bool always = false);

// The sysop's line for a file that another program's own lock keeps from
// this run.
void TellLockedByAnotherProgram(const std::string& dosName);

// Whether another program holds a lock on the file (flock, a POSIX record
// lock or an OFD lock, shared or exclusive), so that replacing or erasing it
// would take the file from under that program.
bool LockedByAnotherProgram(int fd);

// Opens a host file for the program's use: never blocking in the open, and
// refusing (with 5, and a line for the sysop) anything but a regular file, so
// a FIFO, a device, a socket or a directory can neither stall the run nor be
// read forever.
[[nodiscard]] std::uint16_t OpenFileForUse(const std::string& hostPath, const std::string& dosName, int flags,
                                           Descriptor& out);

}  // namespace platform::host
