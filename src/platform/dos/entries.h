// What DOS sees of a host directory entry: whether its name is one DOS can
// hold, its attribute bits and its packed time stamp.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace platform::host {

// A file nobody may write to is read-only, even for root: DOS refuses to
// write or erase such a file whoever asks.
bool IsReadOnly(const struct stat& st, const std::string& hostPath);
// The refusal (access denied) of a file IsReadOnly has just found read-only,
// with its reason kept for the sysop: no write bit at all, or the host's
// answer to the access check, which errno still holds.
std::uint16_t RefuseReadOnly(const struct stat& st);

// An 8.3 name of the characters DOS allows.
bool IsDos83(std::string_view name);
// A host dot-file is a hidden file to DOS; it is shown, to searches that ask
// for hidden files, when the rest of its name is a DOS name.
bool IsHiddenDos83(std::string_view name);

// The attribute bits of the entry at `hostPath` whose host name is `name`.
std::uint8_t AttributesOf(const std::string& hostPath, std::string_view name);

// DOS packed date and time (date in the high word), in local time.
std::uint32_t PackDosTime(time_t t);
time_t UnpackDosTime(std::uint32_t stamp);

}  // namespace platform::host
