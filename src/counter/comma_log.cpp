// The BBS's own download log: "(D),USER,MM-DD-YYYY,HH:MM,NAME,PROTOCOL,..."
// A line is a download when its second character is "D". Every download
// line counts, however few fields it has: one without a fifth field names
// no file and so matches no entry.
#include <cstddef>

#include "counter/log_reader.h"

LogLine ReadCommaLogLine(std::string_view line) {
    LogLine l;
    if (line.size() < 2 || line[1] != 'D') return l;
    l.kind = LogLineKind::kDownload;
    // The fields are found as the log's own format puts them: the ten
    // characters after the second comma, and the fifth comma-separated field.
    std::size_t commas[5];
    int found = 0;
    for (std::size_t i = 0; i < line.size() && found < 5; ++i)
        if (line[i] == ',') commas[found++] = i;

    if (found >= 2) {
        l.logText = line.substr(commas[1] + 1, 10);
    } else {
        // The first ten characters of the line without its one comma.
        for (std::size_t i = 0; i < line.size() && l.logText.size() < decltype(l.logText)::capacity; ++i)
            if (found == 0 || i != commas[0]) l.logText += line[i];
    }
    if (found >= 5) l.name = line.substr(commas[3] + 1, commas[4] - commas[3] - 1);
    return l;
}
