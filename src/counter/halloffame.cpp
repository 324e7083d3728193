/*
 * Builds the download bulletin at the end of a run, from listing paths gathered while it was under
 * way. HallOfFameStart resets the shared hallOfFame state and picks the form, so it has to run
 * before the first listing is noted. WriteHallOfFame then reads each noted listing from disk into
 * entries, drops excluded names, and passes the rest through merging, ranking and formatting to
 * one string. Only that finished string reaches WriteBulletinFile, so an error while reading a
 * listing comes before the old bulletin is touched.
 */
#include "counter/halloffame.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "counter/annotate.h"
#include "counter/bulletins.h"
#include "counter/listing_layout.h"
#include "counter/textlines.h"
#include "multitask/clock.h"
#include "platform/dos/files.h"
#include "platform/host/sysop.h"
#include "platform/process.h"
#include "session/session.h"

HallOfFameUnit hallOfFame;

namespace {

// Beside the bulletin, so the rename stays on its drive and directory.
constexpr std::string_view kScratchName = "TALMHOF.$$$";
constexpr std::string_view kSettingName = "TALLYMERE_HALL_OF_FAME";
// A minimum, not a limit: a longer name is printed whole and pushes its description to the right.
constexpr std::size_t kNameWidth = 12;
// Rank, count and name take 32 columns; the description fills the line to 79.
constexpr std::size_t kDescriptionWidth = 47;

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// A listing's descriptions are the callers' text: control bytes (tabs, and
// escape sequences that would colour or clear a caller's screen) become blanks.
std::string Printable(std::string_view s, std::size_t width) {
    std::string out(s.substr(0, std::min(s.size(), width)));
    // The cast matters where char is signed: a byte such as 0x82 would be negative there, count as
    // below 0x20 and be blanked.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    // Trimmed after the blanking, so a description of nothing but control bytes comes out empty
    // and gets no column.
    return std::string(TrimRight(out));
}

std::string Padded(std::string_view s, std::size_t width, bool right) {
    // The test keeps the unsigned subtraction from wrapping when the text is wider than the
    // column; such text is returned uncut. "7" at width 4, right-aligned, becomes three blanks and
    // the 7.
    std::string fill(s.size() < width ? width - s.size() : 0, ' ');
    return right ? fill + std::string(s) : std::string(s) + fill;
}

std::string DateText() {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02u-%02u-%04u", static_cast<unsigned>(clockUnit.startMonth),
                  static_cast<unsigned>(clockUnit.startDay), static_cast<unsigned>(clockUnit.startYear));
    return buf;
}

bool WantsAnsi(std::string_view path) {
    // A form set by the host setting wins; the extension, in either case, decides only under
    // kByName.
    if (hallOfFame.form != HallOfFameForm::kByName) return hallOfFame.form == HallOfFameForm::kAnsi;
    std::string dir, name, ext;
    platform::FSplit(path, dir, name, ext);
    return AsciiUpper(ext) == ".ANS";
}

}  // namespace

void HallOfFameStart() {
    hallOfFame = HallOfFameUnit{};
    const std::string value = platform::GetEnv(kSettingName);
    const std::string upper = AsciiUpper(value);
    if (upper == "PLAIN") {
        hallOfFame.form = HallOfFameForm::kPlain;
    } else if (upper == "ANSI") {
        // An empty value passes all three tests and leaves kByName from the reset.
        hallOfFame.form = HallOfFameForm::kAnsi;
    } else if (!value.empty()) {
        platform::TellSysop(std::string(kSettingName) + " is \"" + value + "\"; give plain or ansi");
        platform::Halt(1);
    }
}

void NoteHallOfFameListing(std::string_view listingPath) {
    // Once the array's 100 places are taken, further listings are ignored.
    if (hallOfFame.listingCount >= static_cast<int>(hallOfFame.listings.size())) return;
    hallOfFame.listings[static_cast<std::size_t>(hallOfFame.listingCount++)] = listingPath;
}

std::vector<HallOfFameEntry> ListingEntries(std::string_view listingPath, const ListingLayout& layout, bool uncounted) {
    std::vector<HallOfFameEntry> entries;
    platform::TextFile listing;
    platform::Assign(listing, listingPath);
    platform::CheckIo(platform::ResetText(listing));

    // The entry being read: whether it counts (a file name, its first entry
    // in this listing), whether its count line came, and its description.
    bool inEntry = false;
    bool counted = false;
    HallOfFameEntry current;
    std::unordered_set<std::string> seen;
    // Runs at each line that is not a continuation and once after the loop, as no line follows the
    // last entry to close it.
    auto finish = [&] {
        if (inEntry && (counted || uncounted)) entries.push_back(current);
        inEntry = false;
    };
    LineText line;
    while (NextLine(listing, line)) {
        std::string_view text = line.view();
        if (layout.isContinuation(text)) {
            if (!inEntry) continue;
            // Only the first count line is taken as the count. A later one, or one under a bracket
            // counter, falls through and can become the description if there is none yet.
            if (!counted && layout.isCountLine(text)) {
                counted = true;
                current.count = layout.countOfLine(text);
            } else if (current.description.empty()) {
                current.description = layout.continuationDescription(text);
            }
            continue;
        }
        // Comes before the name is checked, so continuation lines under a nameless line or a
        // repeated name are skipped instead of joining the entry above.
        finish();
        std::string_view name = layout.entryName(text);
        if (name.empty()) continue;
        // Header lines have a first word too, but no count: they are left
        // out with the entries nobody downloaded.
        if (!seen.insert(AsciiUpper(name)).second) continue;
        // The name is now used up for this listing even if this entry proves to have no count; a
        // later counted entry of the same name is still passed over.
        inEntry = true;
        counted = false;
        current = HallOfFameEntry{std::string(name), 0, ""};
        std::size_t descriptionAt = name.size();
        if (std::optional<BracketCounter> bracket = layout.counterBesideName(text)) {
            // The count beside the name; a count line under it is text.
            counted = true;
            current.count = bracket->count;
            // Starts the description past the bracket, so the counter is not shown as part of it:
            // a bracket closing at 12 gives 13.
            descriptionAt = bracket->close + 1;
        }
        current.description = std::string(layout.entryDescription(text, descriptionAt));
    }
    finish();
    platform::CheckIo(platform::CloseText(listing));
    return entries;
}

std::vector<HallOfFameEntry> RankHallOfFame(const std::vector<std::vector<HallOfFameEntry>>& listings,
                                            std::size_t limit) {
    std::vector<HallOfFameEntry> best;
    // Upper-cased name to its position in best; the positions hold because best only grows until
    // the sort, after which the map is not used.
    std::unordered_map<std::string, std::size_t> indexOf;
    for (const auto& entries : listings)
        for (const auto& e : entries) {
            if (e.count <= 0) continue;
            // One line for a name however each listing writes its case.
            auto [it, added] = indexOf.emplace(AsciiUpper(e.name), best.size());
            if (added) {
                best.push_back(e);
            } else if (e.count > best[it->second].count) {
                // The whole entry is replaced, so spelling and description come from the listing
                // with the highest count. On equal counts the earlier listing's entry stays.
                best[it->second] = e;
            }
        }
    std::stable_sort(best.begin(), best.end(), [](const HallOfFameEntry& a, const HallOfFameEntry& b) {
        return a.count != b.count ? a.count > b.count : a.name < b.name;
    });
    // Cut only after sorting, so the entries dropped are the lowest ranked.
    if (best.size() > limit) best.resize(limit);
    return best;
}

std::string HallOfFameText(const std::vector<HallOfFameEntry>& ranked, std::string_view date, bool ansi) {
    // Each colour code starts with 0 or 1, so a normal colour after a bright one also switches the
    // brightness off.
    auto paint = [ansi](std::string_view colour, std::string_view text) {
        return ansi ? "\x1b[" + std::string(colour) + "m" + std::string(text) : std::string(text);
    };
    const std::string reset = ansi ? "\x1b[0m" : "";
    std::string out;
    auto line = [&](const std::string& text) { out += text + reset + "\r\n"; };
    line(paint("1;33", "Tallymere Hall of Fame - the most downloaded files"));
    line(paint("0;36", "As of " + std::string(date)));
    line("");
    line(paint("1;37", "Rank   Downloads  File          Description"));
    line(paint("0;34", "----  ----------  ------------  " + std::string(kDescriptionWidth, '-')));
    if (ranked.empty()) line(paint("0;37", "No downloads have been counted yet."));
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        const HallOfFameEntry& e = ranked[i];
        std::string description = Printable(e.description, kDescriptionWidth);
        // Columns are padded before they are painted, since escape bytes would otherwise count
        // towards the width.
        std::string text = paint("1;32", Padded(std::to_string(i + 1), 4, true)) + "  " +
                           paint("1;36", Padded(std::to_string(e.count), 10, true)) + "  " +
                           paint("1;37", description.empty() ? e.name : Padded(e.name, kNameWidth, false));
        if (!description.empty()) text += "  " + paint("0;37", description);
        line(text);
    }
    return out;
}

void WriteBulletinFile(std::string_view path, std::string_view text) {
    std::string dir, name, ext;
    platform::FSplit(path, dir, name, ext);
    const std::string scratch = dir + std::string(kScratchName);
    platform::TextFile out;
    platform::Assign(out, scratch);
    std::uint16_t rc = platform::RewriteText(out);
    if (rc == 0) rc = platform::WriteText(out, text);
    // A file that was opened is closed even after a failed write, before it is erased; one that
    // never opened is not. The close result counts only if nothing failed earlier, so rc keeps the
    // first error.
    std::uint16_t closed = out.mode == platform::TextFile::Mode::kClosed ? 0 : platform::CloseText(out);
    if (rc == 0) rc = closed;
    if (rc == 0) rc = platform::ReplaceFile(scratch, path);
    if (rc != 0) {
        // The old bulletin stays whole; the half-made one goes.
        (void)platform::Erase(scratch);
        platform::CheckIo(rc);
    }
}

void WriteHallOfFame() {
    if (!session.hallOfFamePathGiven) return;
    std::vector<std::vector<HallOfFameEntry>> listings;
    listings.reserve(static_cast<std::size_t>(hallOfFame.listingCount));
    for (int i = 0; i < hallOfFame.listingCount; ++i) {
        listings.push_back(ListingEntries(hallOfFame.listings[static_cast<std::size_t>(i)]));
        // Removed before ranking, so an excluded name does not use up one of the limited places.
        std::erase_if(listings.back(), [](const HallOfFameEntry& e) { return BulletinFileExcluded(e.name); });
    }
    const std::string path = session.hallOfFamePath.str();
    WriteBulletinFile(path,
                      HallOfFameText(RankHallOfFame(listings, session.hallOfFameLimit), DateText(), WantsAnsi(path)));
}
