/*
 * Translates host directory entries into DOS terms in both directions that need it: names are
 * checked against the 8.3 form, stat results become attribute bits, and times are packed into
 * 32-bit stamps and unpacked again. AttributesOf builds on IsReadOnly, and RefuseReadOnly must
 * directly follow an IsReadOnly that returned true, because the two are linked through errno.
 * Nothing else is kept between calls.
 */
#include "platform/dos/entries.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "platform/dos/dos.h"
#include "platform/dos/failure.h"
#include "platform/host/host_mounts.h"

namespace platform::host {

bool IsReadOnly(const struct stat& st, const std::string& hostPath) {
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
    return access(hostPath.c_str(), W_OK) != 0;
}

std::uint16_t RefuseReadOnly(const struct stat& st) {
    // Tested again because IsReadOnly returns here before calling access, which leaves errno
    // unrelated to this file.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return FailedBecause("it is read-only", DosError::kAccessDenied);
    return FailedWithErrno(errno, DosError::kAccessDenied);
}

bool IsDos83(std::string_view name) {
    auto allowed = [](unsigned char c) {
        if (c >= 128) return true;
        if (std::isalnum(c)) return true;
        // strchr also matches the terminating zero, so a NUL byte has to be excluded separately.
        return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
    };
    // Splitting at the first dot leaves any second one in the extension, where it is not an
    // allowed character: "A.B.C" fails.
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

bool IsHiddenDos83(std::string_view name) {
    // The limit of 12 counts the leading dot: ".abcdefg.txt" passes, ".abcdefgh.txt" with 13 does
    // not.
    return name.size() >= 2 && name.size() <= 12 && name[0] == '.' && IsDos83(name.substr(1));
}

std::uint8_t AttributesOf(const std::string& hostPath, std::string_view name) {
    struct stat lst;
    // Only this failure yields 0; every other path sets at least one bit.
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
    // A host virtual file system (/proc, /sys, /dev ...) is no directory a
    // walk may enter, wherever it is mounted.
    if (S_ISDIR(st.st_mode) && IsOnVirtualFileSystem(hostPath))
        return static_cast<std::uint8_t>(attr | Attr::kDirectory | Attr::kSystem);
    if (S_ISDIR(st.st_mode)) return static_cast<std::uint8_t>(attr | Attr::kDirectory);
    if (!S_ISREG(st.st_mode)) return static_cast<std::uint8_t>(attr | Attr::kSystem);
    attr |= Attr::kArchive;
    if (IsReadOnly(st, hostPath)) attr |= Attr::kReadOnly;
    return attr;
}

std::uint32_t PackDosTime(time_t t) {
    struct tm tm;
    localtime_r(&t, &tm);
    int year = tm.tm_year + 1900;
    if (year < 1980) return (1u << 5 | 1u) << 16;  // 1980-01-01, the earliest DOS can hold
    // Seven bits hold the year, so 1980 + 127 is the last; month, day and time stay unclamped.
    if (year > 2107) year = 2107;
    // 2024-03-15 13:45:31 packs to date 0x586F and time 0x6DAF; seconds are halved, so 31 comes
    // back as 30.
    std::uint32_t date = static_cast<std::uint32_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    std::uint32_t tod = static_cast<std::uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    return date << 16 | tod;
}

time_t UnpackDosTime(std::uint32_t stamp) {
    struct tm tm {};
    std::uint32_t date = stamp >> 16, tod = stamp & 0xFFFF;
    tm.tm_year = static_cast<int>((date >> 9) + 1980 - 1900);
    tm.tm_mon = static_cast<int>(((date >> 5) & 0x0F)) - 1;
    tm.tm_mday = static_cast<int>(date & 0x1F);
    tm.tm_hour = static_cast<int>(tod >> 11);
    tm.tm_min = static_cast<int>((tod >> 5) & 0x3F);
    tm.tm_sec = static_cast<int>((tod & 0x1F) * 2);
    // Lets mktime decide whether daylight saving applied on that date; a fixed 0 would shift
    // summer stamps.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

}  // namespace platform::host
