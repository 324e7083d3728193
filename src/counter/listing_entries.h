// The FILES.BBS layout: what the lines of such a listing are, as a night
// reads them. An entry line
// starts with neither a blank nor a TAB (an empty line too); its name is its
// first word. The lines after it that start with a blank or a TAB are its
// continuation lines, the first of them that holds "Times Downloaded" its
// count line. Many listings keep the count in brackets after the name
// instead: `GAME.ZIP  [12]  A game`. The description follows the name (and
// the size and date columns, where a listing has them), or else stands on
// the first continuation line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"

inline constexpr std::string_view kCountWords = "Times Downloaded";

inline bool IsContinuationLine(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

inline bool IsCountLine(std::string_view line) {
    return IsContinuationLine(line) && line.find(kCountWords) != std::string_view::npos;
}

// The count line's text before the number: 31 blanks, the bar in column 32.
inline constexpr std::string_view kCountLinePrefix = "                               | Times Downloaded: ";

// The count a count line holds: the number after "Times Downloaded", an
// optional ":" and blanks, up to the end of the line; 0 when that is no
// number.
std::int32_t CountOfLine(std::string_view line);

// The count line written for `count`.
LineText CountLineText(std::int32_t count);

// The entry's name: the bytes up to the first blank, TAB or the line's end.
std::string_view EntryName(std::string_view line);

// A name as the log gives it, as it is compared: without the blanks a log
// may fill it with. Names hold no blanks, so nothing else is lost.
std::string_view LogName(std::string_view name);

// DOS names have no case, and a DOS BBS writes them in upper case: names
// are the same when they differ only in the case of ASCII letters.
bool SameName(std::string_view a, std::string_view b);

struct BracketCounter {
    std::size_t open = 0;   // where the "[" stands
    std::size_t close = 0;  // where the "]" stands
    std::int32_t count = 0;
    // The number is past what a count holds: it is left as written.
    bool atLargest = false;
};

// The counter in brackets right after the entry's name (blanks or TABs
// between): "[0]", "[00]", "[ 3]", "[809]".
std::optional<BracketCounter> FindBracketCounter(std::string_view line);

// The line with its bracket counter raised to `count`, written the way the
// old one was: as wide, with its leading zeros or blanks. A number that needs
// more room takes it from the blanks after the "]", one blank always left,
// or else moves the rest of the line to the right.
std::string WithBracketCount(std::string_view line, const BracketCounter& counter, std::int32_t count);

// The description as it stands on the entry line: what follows `from` (the
// name, or its bracket counter), without the size and date columns of the
// PCBoard layout.
std::string_view EntryDescription(std::string_view line, std::size_t from);

// A continuation line as description: without its indent and "|" bar.
std::string_view ContinuationDescription(std::string_view line);
