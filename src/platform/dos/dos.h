// The numbers DOS speaks in: result codes (base/dos_error.h), directory-entry
// attributes and the access-and-sharing mode of an open.
#pragma once

#include <cstdint>

#include "base/dos_error.h"

namespace platform {

// What a failed host call was doing: the same host error is another DOS
// result on a name than on data going out (a full disk refuses a new entry
// with "access denied", a write with "disk write error").
enum class HostCall : std::uint8_t {
    kName,     // finding, opening, making, renaming or erasing by name
    kNewName,  // making a name where none may stand yet
    kRead,     // data coming in
    kWrite,    // data going out: writing, committing, cutting, closing after output
    kClose,    // giving a handle back
};

// The DOS result of host error `hostError` (an errno value) in `call`: the
// program's one table from host errors to DOS codes.
std::uint16_t DosErrorOf(int hostError, HostCall call);

// Attribute bits of a directory entry.
namespace Attr {
constexpr std::uint8_t kReadOnly = 0x01;
constexpr std::uint8_t kHidden = 0x02;
constexpr std::uint8_t kSystem = 0x04;
constexpr std::uint8_t kVolumeId = 0x08;
constexpr std::uint8_t kDirectory = 0x10;
constexpr std::uint8_t kArchive = 0x20;
constexpr std::uint8_t kAnyFile = 0x3F;
}  // namespace Attr

// What an open may do with the file (bits 0-2 of DOS's open-mode byte).
enum class Access : std::uint8_t { kRead = 0, kWrite = 1, kReadWrite = 2 };

// What an open lets other opens of the same file do meanwhile (bits 4-6).
enum class Sharing : std::uint8_t { kCompatibility = 0, kDenyAll = 1, kDenyWrite = 2, kDenyRead = 3, kDenyNone = 4 };

struct OpenMode {
    Access access = Access::kReadWrite;
    Sharing sharing = Sharing::kCompatibility;

    constexpr bool Reads() const { return access == Access::kRead || access == Access::kReadWrite; }
    constexpr bool Writes() const { return access == Access::kWrite || access == Access::kReadWrite; }
    friend constexpr bool operator==(OpenMode a, OpenMode b) = default;
};

}  // namespace platform
