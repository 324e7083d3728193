/*
 * Holds the table of log formats, searched by name, and the text helpers the readers build on.
 * Words and leaves are views into the caller's line: nothing is copied, and they last only as long
 * as that line.
 */
#include "counter/log_reader.h"

#include <iterator>

// Each reader is defined in its format's own file.
LogLine ReadCommaLogLine(std::string_view line);
LogLine ReadDszLogLine(std::string_view line);
LogLine ReadXferLogLine(std::string_view line);
LogLine ReadProBoardLogLine(std::string_view line);
LogLine ReadMaximusLogLine(std::string_view line);

namespace {

constexpr LogFormat kLogFormats[] = {
    {.name = "comma", .read = ReadCommaLogLine},     {.name = "dszlog", .read = ReadDszLogLine},
    {.name = "xferlog", .read = ReadXferLogLine},    {.name = "proboard", .read = ReadProBoardLogLine},
    {.name = "maximus", .read = ReadMaximusLogLine},
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

const LogFormat& CommaLog() { return kLogFormats[0]; }

const LogFormat* FindLogFormat(std::string_view name) {
    for (const LogFormat& f : kLogFormats)
        if (AsciiUpper(f.name) == AsciiUpper(name)) return &f;
    return nullptr;
}

// Only a view of `problem` is kept, so its text must outlive the result, as a string literal does.
LogLine MalformedLine(std::string_view problem) {
    LogLine l;
    l.kind = LogLineKind::kMalformed;
    l.problem = problem;
    return l;
}

std::string_view LeafOfPath(std::string_view path) {
    std::size_t cut = path.find_last_of("\\/:");
    // A path that ends in a separator gives an empty leaf, which ReadMaximusLogLine and
    // ReadProBoardLogLine turn into a malformed line.
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::size_t SplitWords(std::string_view line, std::string_view* words, std::size_t most, bool restWhole) {
    std::size_t n = 0, i = 0;
    while (n < most) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (i == line.size()) break;
        // The last word allowed keeps its inner blanks and loses the trailing ones: with `most` 2,
        // "00012 MY FILE.ZIP " gives "00012" and "MY FILE.ZIP".
        if (restWhole && n + 1 == most) {
            std::size_t end = line.size();
            while (end > i && IsBlank(line[end - 1])) --end;
            words[n++] = line.substr(i, end - i);
            break;
        }
        std::size_t start = i;
        while (i < line.size() && !IsBlank(line[i])) ++i;
        words[n++] = line.substr(start, i - start);
    }
    return n;
}

bool SameWordIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

bool AllDigits(std::string_view text) {
    // The loop alone would accept an empty text.
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}
