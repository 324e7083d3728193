// A listing and a set of downloaded names: the annotation keeps every line
// of the listing other than count lines, in order (entries with a counter
// in brackets but for its number and the blanks after it), and adds at
// most one line per download.
#include <optional>
#include <vector>

#include "counter/annotate.h"
#include "counter/config.h"
#include "counter/import.h"
#include "counter/journal.h"
#include "counter/listing_entries.h"
#include "counter/report.h"
#include "fuzz_drive.h"
#include "support/program_state.h"
#include "terminal/output.h"

namespace {

// The listing as the program reads it: its own line rules, whatever they are.
std::vector<std::string> LinesOf(std::string_view dosName) {
    std::vector<std::string> lines;
    platform::TextFile f;
    platform::Assign(f, dosName);
    if (platform::ResetText(f) != 0) std::abort();
    for (;;) {
        bool atEnd = true;
        if (platform::EofText(f, atEnd) != 0) std::abort();
        if (atEnd) break;
        LineText line;
        if (platform::ReadLine(f, line) != 0) std::abort();
        lines.emplace_back(line.view());
    }
    (void)platform::CloseText(f);
    return lines;
}

bool IsCountLine(std::string_view line) {
    return !line.empty() && (line[0] == ' ' || line[0] == '\t') &&
           (line.find("Downloaded") != std::string_view::npos || line.find("Times") != std::string_view::npos);
}

std::vector<std::string> WithoutCountLines(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const auto& l : lines) {
        if (IsCountLine(l)) continue;
        std::optional<BracketCounter> b = FindBracketCounter(l);
        if (!b) {
            kept.push_back(l);
            continue;
        }
        std::size_t rest = l.find_first_not_of(' ', b->close + 1);
        kept.push_back(l.substr(0, b->open) + "[#]" + (rest == std::string::npos ? "" : l.substr(rest)));
    }
    return kept;
}

}  // namespace

// Input: one byte giving the number of names (0-7), that many names each
// ended by a line feed, then the listing.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view text = fuzz::AsText(data + 1, size - 1);
    std::size_t names = data[0] % 8;
    std::string dat;
    for (std::size_t i = 0; i < names; ++i) {
        std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return 0;
        CountRecord r;
        r.fileName = text.substr(0, std::min<std::size_t>(end, kRecordNameChars));
        r.logText = "12-22-26";
        auto bytes = EncodeCountRecord(r);
        dat.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        text.remove_prefix(end + 1);
    }

    fuzz::Drive& drive = fuzz::TheDrive();
    drive.Clear();
    drive.Write("FILES.BBS", text);
    if (names > 0) drive.Write("TALM.DAT", dat);
    std::vector<std::string> before = LinesOf("FILES.BBS");

    testing_support::FreshProgramState();
    report.enabled = false;
    bool ended = false;
    try {
        AnnotateListing("FILES.BBS");
    } catch (const platform::ProgramEnd&) {
        ended = true;
    }
    platform::ExitProc() = nullptr;
    // Nothing here can fail on a sound disk.
    if (ended) std::abort();

    std::vector<std::string> after = LinesOf("FILES.BBS");
    if (WithoutCountLines(before) != WithoutCountLines(after)) std::abort();
    if (after.size() > before.size() + names) std::abort();
    return 0;
}
