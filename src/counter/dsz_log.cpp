// The log protocol drivers append one line to per transfer (DSZLOG):
//   CODE BYTES BPS bps CPS cps ERRORS errors FLOWS BLOCK PATH SERIAL
// blank-separated, the numbers padded with blanks. CODE "z" (Zmodem) and
// "S" (X/Ymodem) are sends; a send of more than 0 bytes is a download.
// "E" (error), "L" (lost carrier) and "s" (skipped) are failed sends, "Z"
// and "R" receives: no downloads. PATH, a DOS or a host path, may stand in
// double quotes when it holds blanks. The line has no date.
#include <cstddef>

#include "counter/log_reader.h"

namespace {

bool IsWord(std::string_view word, std::string_view expected) { return SameWordIgnoringCase(word, expected); }

}  // namespace

LogLine ReadDszLogLine(std::string_view line) {
    constexpr std::size_t kFixed = 10;  // CODE to BLOCK
    std::string_view words[kFixed + 1];
    std::size_t n = SplitWords(line, words, kFixed + 1, true);
    if (n == 0) return LogLine{};
    if (n < kFixed + 1) return MalformedLine("fewer fields than a transfer line has");
    if (words[0].size() != 1) return MalformedLine("the transfer code is not one letter");
    if (!AllDigits(words[1])) return MalformedLine("the byte count is not a number");
    if (!IsWord(words[3], "bps") || !IsWord(words[5], "cps") || !IsWord(words[7], "errors"))
        return MalformedLine("the fields are not those of a transfer line");

    // The path, and the serial number after it when there is one.
    std::string_view rest = words[kFixed];
    std::string_view path;
    if (rest.front() == '"') {
        std::size_t close = rest.find('"', 1);
        if (close == std::string_view::npos) return MalformedLine("the path's quotes are not closed");
        path = rest.substr(1, close - 1);
    } else {
        std::string_view pathWords[1];
        SplitWords(rest, pathWords, 1);
        path = pathWords[0];
    }
    if (path.empty() || LeafOfPath(path).empty()) return MalformedLine("no file name in the path");

    LogLine l;
    switch (words[0][0]) {
        case 'z':
        case 'S':
            l.kind = words[1].find_first_not_of('0') == std::string_view::npos ? LogLineKind::kNotDownload
                                                                               : LogLineKind::kDownload;
            break;
        case 'E':
        case 'L':
        case 's':
        case 'Z':
        case 'R': l.kind = LogLineKind::kNotDownload; break;
        default: return MalformedLine("an unknown transfer code");
    }
    if (l.kind == LogLineKind::kDownload) {
        l.path = path;
        l.name = LeafOfPath(path);
    }
    return l;
}
