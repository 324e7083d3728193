// A BBS's system log, where a download is one line among many:
//   = DD Mon HH:MM:SS MAX DL-P NAME
// (P the protocol's letter, NAME the file, possibly with its path). Only
// the "DL-" lines are downloads; every other line is none. The line has
// no year.
#include <cstddef>

#include "counter/log_reader.h"

LogLine ReadMaximusLogLine(std::string_view line) {
    constexpr std::size_t kWords = 7;  // the mark, day, month, time, task, DL-P and the name
    std::string_view words[kWords];
    std::size_t n = SplitWords(line, words, kWords, true);
    LogLine l;
    if (n < kWords - 1 || words[5].substr(0, 3) != "DL-") return l;
    if (n < kWords || LeafOfPath(words[6]).empty()) return MalformedLine("a download line with no file name");
    l.kind = LogLineKind::kDownload;
    l.name = LeafOfPath(words[6]);
    if (l.name.size() != words[6].size()) l.path = words[6];
    return l;
}
