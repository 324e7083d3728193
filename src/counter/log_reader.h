// The download logs a night can read. A reader takes one line of its log
// (cut to the 255 characters a line holds) and says what the line is: a
// download of a name, a line that is no download (an upload, a logon), or a
// line its format cannot read, which the night reports and does not count.
// A format is one reader in a file of its own plus one row of the table in
// log_reader.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text.h"

enum class LogLineKind : std::uint8_t { kDownload, kNotDownload, kMalformed };

struct LogLine {
    LogLineKind kind = LogLineKind::kNotDownload;
    // A download's name as the log gives it, whole: a view into the line.
    // Where the log gives a path, the name is its last part.
    std::string_view name;
    // The whole path where the log gives one (a DOS or a host path), for
    // the night to map to the BBS's drives; empty where it gives a name.
    std::string_view path;
    // The ten characters of the line the count record keeps beside the name.
    Text<10> logText;
    // Why a malformed line cannot be read, for the sysop.
    std::string_view problem;
};

struct LogFormat {
    std::string_view name;  // as the sysop names the format
    // Called once for every line; chosen once for a log.
    LogLine (*read)(std::string_view line);
};

// The log DLST names: "(D),USER,DATE,TIME,NAME,..." lines.
const LogFormat& CommaLog();

// A line its format cannot read, and why.
LogLine MalformedLine(std::string_view problem);

// The last part of a DOS or host path: what follows its last "\\", "/"
// or drive colon.
std::string_view LeafOfPath(std::string_view path);

// The line's blank-separated words (blanks and TABs), at most `most`; the
// last one taken runs to the end of the line when `restWhole`.
std::size_t SplitWords(std::string_view line, std::string_view* words, std::size_t most, bool restWhole = false);

// Whether two words are the same, the case of their letters aside.
bool SameWordIgnoringCase(std::string_view a, std::string_view b);

// Whether `text` is a decimal number of one or more digits.
bool AllDigits(std::string_view text);

// The format of that name (the case of its letters aside); null for none.
const LogFormat* FindLogFormat(std::string_view name);
