// The DOS directory search (find first / find next).
//
// Long host names (anything that is not a DOS 8.3 name) can be named in a
// path and are opened, read and rewritten under their own name, but the
// directory search does not show them: DOS has no way to hold such a name, so
// the disk search passes them by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct SearchRec {
    std::string name;  // DOS name, at most 12 characters
    std::uint8_t attr = 0;
    std::uint32_t time = 0;
    std::int64_t size = 0;
    // Search state.
    std::vector<std::string> candidates;
    std::size_t next = 0;
    std::string hostDir;
    std::string pattern;
    std::uint8_t mask = 0;
};

// Directory search with "*" and "?" in the last component and an attribute
// mask. Ordinary files are always returned; hidden, system and directory
// entries only when the mask asks for them.
[[nodiscard]] std::uint16_t FindFirst(std::string_view pattern, std::uint8_t mask, SearchRec& rec);
[[nodiscard]] std::uint16_t FindNext(SearchRec& rec);

// Whether a DOS name (no path) matches a DOS pattern with "*" and "?".
bool MatchesDosPattern(std::string_view name, std::string_view pattern);

// Whether the file a DOS path names is reached through a symbolic link that
// leads out of its drive's root, or nowhere. A directory search shows such
// a file all the same; a walk that takes what it finds asks this first. A
// path that names no host file (a pattern, a missing file) does not.
bool LeadsOutOfDrive(std::string_view dosPath);

}  // namespace platform
