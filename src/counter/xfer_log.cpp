// The transfer log FTP servers write (xferlog), one line per transfer:
//   DDD MMM dd hh:mm:ss YYYY SECS HOST BYTES PATH TYPE ACTION DIRECTION
//   MODE USER SERVICE AUTH AUTHUSER [STATUS]
// blank-separated. A transfer in direction "o" (outgoing) is a download
// unless its STATUS, where the server writes one, is "i" (incomplete).
// PATH is a host path; it may hold blanks, so the fields after it are
// found from the end of the line.
#include <array>
#include <cstddef>

#include "counter/log_reader.h"

namespace {

constexpr std::size_t kMostWords = 64;
constexpr std::size_t kBeforePath = 8;  // the date (5 words), SECS, HOST, BYTES

bool IsOneOf(std::string_view word, std::string_view letters) {
    return word.size() == 1 && letters.find(word[0]) != std::string_view::npos;
}

// The month's number, 1 to 12; 0 for no month.
int MonthOf(std::string_view name) {
    constexpr std::array<std::string_view, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    for (std::size_t i = 0; i < kMonths.size(); ++i)
        if (SameWordIgnoringCase(name, kMonths[i])) return static_cast<int>(i) + 1;
    return 0;
}

// Two digits, with a leading zero.
void PutTwo(Text<10>& text, int n) {
    text += static_cast<char>('0' + n / 10);
    text += static_cast<char>('0' + n % 10);
}

}  // namespace

LogLine ReadXferLogLine(std::string_view line) {
    std::array<std::string_view, kMostWords> words;
    std::size_t n = SplitWords(line, words.data(), words.size());
    if (n == 0) return LogLine{};
    // Without STATUS the direction is the sixth word from the end, with it
    // the seventh; the mode (a, g or r) follows it.
    std::size_t tail = 0;
    if (n >= kBeforePath + 10 && IsOneOf(words[n - 1], "ci") && IsOneOf(words[n - 7], "oid") &&
        IsOneOf(words[n - 6], "agr"))
        tail = 9;
    else if (n >= kBeforePath + 9 && IsOneOf(words[n - 6], "oid") && IsOneOf(words[n - 5], "agr"))
        tail = 8;
    else
        return MalformedLine("the fields are not those of a transfer line");

    int month = MonthOf(words[1]);
    if (month == 0 || !AllDigits(words[2]) || words[2].size() > 2 || !AllDigits(words[4]) || words[4].size() != 4)
        return MalformedLine("the date cannot be read");
    if (!AllDigits(words[7])) return MalformedLine("the byte count is not a number");

    std::string_view direction = words[n - tail + 2];
    bool complete = tail == 8 || words[n - 1] == "c";
    LogLine l;
    if (direction != "o" || !complete) return l;

    // The path runs from its first word to its last, blanks inside kept.
    const char* first = words[kBeforePath].data();
    const std::string_view& last = words[n - tail - 1];
    std::string_view path(first, static_cast<std::size_t>(last.data() + last.size() - first));
    if (LeafOfPath(path).empty()) return MalformedLine("no file name in the path");
    l.kind = LogLineKind::kDownload;
    l.path = path;
    l.name = LeafOfPath(path);
    // The date as the BBS's own log writes it: MM-DD-YYYY.
    int day = words[2].size() == 2 ? (words[2][0] - '0') * 10 + (words[2][1] - '0') : words[2][0] - '0';
    PutTwo(l.logText, month);
    l.logText += '-';
    PutTwo(l.logText, day);
    l.logText += '-';
    l.logText += words[4];
    return l;
}
