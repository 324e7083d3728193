// The download log some BBS packages write one line to per download: the
// area's number, five digits with leading zeros, a blank and the file's
// name. Every line with a name is a download; the line has no date.
#include <cstddef>

#include "counter/log_reader.h"

LogLine ReadProBoardLogLine(std::string_view line) {
    std::string_view words[2];
    std::size_t n = SplitWords(line, words, 2, true);
    LogLine l;
    if (n == 0) return l;
    if (!AllDigits(words[0])) return MalformedLine("no area number before the name");
    if (n < 2 || LeafOfPath(words[1]).empty()) return MalformedLine("no file name after the area number");
    l.kind = LogLineKind::kDownload;
    l.name = LeafOfPath(words[1]);
    if (l.name.size() != words[1].size()) l.path = words[1];
    return l;
}
