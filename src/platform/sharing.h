// DOS sharing modes over the host's open-file-description locks.
//
// Another process (another node, another copy of the program) holding a file
// with a deny mode is refused with 5, as DOS with SHARE would refuse it (a
// compatibility-mode open or a create meets a sharing-mode open as a sharing
// violation, 163). Where the host cannot lock (some network mounts) the file
// is opened without sharing enforcement instead of failing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/descriptor.h"
#include "platform/dos.h"

namespace platform::host {

// Opens an existing file with DOS access and sharing: the descriptor in
// `out`, or a DOS code.
[[nodiscard]] std::uint16_t OpenExisting(const std::string& dosName, OpenMode mode, Descriptor& out);

// Creates or truncates a file, open for reading and writing in
// compatibility mode. Another open of the file in a sharing mode makes it a
// sharing violation, and nothing is truncated.
[[nodiscard]] std::uint16_t CreateFile(const std::string& dosName, Descriptor& out);

// Whether any open description, this process's included, holds the file.
bool HeldByAnyone(int fd);

}  // namespace platform::host
