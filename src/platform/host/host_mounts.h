// The host's virtual file systems: mounts that hold the kernel's state
// (processes, devices, control groups, tracing) instead of files. The disk
// search must never walk into them: /proc alone holds every process's view
// of the whole host, /sys is endless, and their "files" can block or change
// the kernel's state when opened.
//
// The decision is made by the type statfs reports. Two types are shared
// with ordinary file systems (devtmpfs reports tmpfs's, lxcfs FUSE's); for
// those the host's mount table names the kind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Whether a statfs type is one of the host's virtual file systems.
bool IsVirtualFileSystemType(std::uint64_t fType);
// Whether a statfs type is shared by virtual and ordinary file systems, so
// the mount table has to say which one a mount is.
bool IsAmbiguousFileSystemType(std::uint64_t fType);
// Whether a file system name of the mount table ("devtmpfs", "fuse.lxcfs")
// is a virtual one.
bool IsVirtualFileSystemName(std::string_view name);
// The file system name that a line of /proc/self/mountinfo gives for the
// device "major:minor"; empty when the line is about another device.
std::string MountInfoFileSystem(std::string_view line, std::string_view device);

// Whether the host directory lies on a virtual file system. A directory
// that cannot be asked is taken as an ordinary one.
bool IsOnVirtualFileSystem(const std::string& hostDir);

}  // namespace platform
