/*
 * Turns the bulletin lines of TALM.CFG into pages of top downloads and new files, written as plain
 * text, ANSI, HTML or JSON. Settings gather line by line in the shared `bulletins`, together with
 * the problems found in them, so that one check can report the lot and stop the run before any
 * page is written. The writing step then takes names and descriptions from the listings, feeds one
 * reading of the archive to a tally per dated bulletin, and renders each page from its sorted
 * rows. Lists without a span of days skip the archive and rank the listings' own counters. The
 * order matters: clear the settings, read them, check them, and write last.
 */
#include "counter/bulletins.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <limits>

#include "counter/config.h"
#include "counter/halloffame.h"
#include "counter/journal.h"
#include "counter/report.h"
#include "counter/textlines.h"
#include "multitask/clock.h"
#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "platform/dos/names.h"
#include "platform/host/sysop.h"
#include "platform/process.h"
#include "session/session.h"

// Shared by reading, checking and writing: the bulletins in the order of their lines, the NOUSER=
// and NOFILE= names in upper case, and the problems that make CheckBulletinSettings halt.
BulletinUnit bulletins;

namespace {

constexpr std::string_view kArchiveName = "OLDDLS.TXT";
constexpr int kMostDays = 36500;
// The rank column is four wide, so 9999 is the last rank that fits. SHOW=ALL may go past it;
// Padded then widens the line instead of cutting the number.
constexpr std::size_t kMostShown = 9999;
constexpr std::size_t kDefaultShown = 20;
constexpr int kDefaultNewFileDays = 7;
constexpr std::size_t kNameWidth = 12;
// Rank, count and name take 32 columns, date and name 26; the description
// fills the line to 79.
constexpr std::size_t kTopDescriptionWidth = 47;
constexpr std::size_t kNewDescriptionWidth = 53;

bool IsBlankByte(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && IsBlankByte(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlankByte(s.back())) s.remove_suffix(1);
    return s;
}

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Wildcards over the whole name, in any case: "*" any run (a dot too, so
// DOOM* takes DOOM19S.ZIP), "?" any one byte.
bool Matches(std::string_view pattern, std::string_view name) {
    // `star` is the place of the last "*" and `resume` the name byte its run ends before. On a
    // mismatch that run grows by one byte and matching starts again behind the star. A*B on AXBYB:
    // the star first takes nothing, then X; B matches but Y is left over, so the run grows to XBY
    // and the last B ends both.
    std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || AsciiUpper(pattern[p]) == AsciiUpper(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            // Going back to the last star is enough: whatever an earlier star could take, the
            // later one can take as well.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Stars left over match an empty run; anything else left in the pattern means the name was too
    // short.
    return p == pattern.size();
}

std::optional<int> Number(std::string_view text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "7x" stops early and is refused, and a value too large
    // for int comes back as an error. A leading minus passes here, which is why Digits looks
    // first.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Digits alone, so "-5" and "+5" are refused while "07" gives 7. Empty text passes the loop and is
// refused by Number.
std::optional<int> Digits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    return Number(text);
}

// The form when the line has no FORM=. An extension that is not known here means plain text.
BulletinForm FormByName(std::string_view path) {
    std::string dir, name, ext;
    platform::FSplit(path, dir, name, ext);
    const std::string upper = AsciiUpper(ext);
    if (upper == ".ANS") return BulletinForm::kAnsi;
    if (upper == ".HTM" || upper == ".HTML") return BulletinForm::kHtml;
    if (upper == ".JSN" || upper == ".JSON") return BulletinForm::kJson;
    return BulletinForm::kPlain;
}

// Splits the value at its commas: first the path, then options in any order. An empty or overlong
// path drops the line at once; a bad option is noted and the bulletin kept, so that
// CheckBulletinSettings can report trouble with its path in the same run.
void ReadBulletinLine(int lineNumber, std::string_view key, std::string_view value, BulletinKind kind) {
    const std::string where = "TALM.CFG line " + std::to_string(lineNumber) + ": ";
    auto problem = [&](const std::string& text) { bulletins.problems.push_back(where + text); };
    std::vector<std::string_view> parts;
    // Empty parts are kept, so a trailing comma, as in "TOP.TXT,", yields an empty option that is
    // reported below.
    for (std::size_t start = 0;;) {
        std::size_t comma = value.find(',', start);
        parts.push_back(Trimmed(value.substr(start, comma == std::string_view::npos ? comma : comma - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    BulletinSetting s;
    s.kind = kind;
    s.line = lineNumber;
    const std::string_view path = parts[0];
    if (path.empty()) return problem(std::string(key) + " names no file");
    if (path.size() > PathText::capacity)
        return problem("the " + std::string(key) + " path " + Quoted(path) + " is longer than the " +
                       std::to_string(PathText::capacity) + " characters a path can hold");
    s.path = PathText::Cut(path);
    s.form = FormByName(path);
    bool daysGiven = false, showGiven = false, formGiven = false;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        const std::size_t equals = part.find('=');
        // Without "=" the whole part becomes the name. The tests below ask for the "=" too, so a
        // bare DAYS is reported as no option.
        const std::string name = AsciiUpper(Trimmed(part.substr(0, equals)));
        const std::string_view text = equals == std::string_view::npos ? "" : Trimmed(part.substr(equals + 1));
        const std::string upper = AsciiUpper(text);
        // A repeated option is still read, and its value replaces the first; the noted problem
        // keeps the run from going on with it.
        auto once = [&](bool& given) {
            if (given) problem(name + "= is given twice");
            given = true;
        };
        if (name == "DAYS" && equals != std::string_view::npos) {
            once(daysGiven);
            std::optional<int> days = Digits(text);
            if (!days || *days < 1 || *days > kMostDays)
                problem("DAYS= is " + Quoted(text) + "; give a number of days from 1 to " + std::to_string(kMostDays));
            else
                s.days = *days;
        } else if (name == "SHOW" && equals != std::string_view::npos) {
            once(showGiven);
            std::optional<int> show = Digits(text);
            // 0 stands for no limit here, in PeriodTally::Rows and in WriteBulletins. A typed 0 is
            // refused, so ALL is the one way to ask for it in SHOW=.
            if (upper == "ALL")
                s.show = 0;
            else if (!show || *show < 1 || static_cast<std::size_t>(*show) > kMostShown)
                problem("SHOW= is " + Quoted(text) + "; give ALL or a number from 1 to " + std::to_string(kMostShown));
            else
                s.show = static_cast<std::size_t>(*show);
        } else if (name == "FORM" && equals != std::string_view::npos) {
            once(formGiven);
            if (upper == "PLAIN")
                s.form = BulletinForm::kPlain;
            else if (upper == "ANSI")
                s.form = BulletinForm::kAnsi;
            else if (upper == "HTML")
                s.form = BulletinForm::kHtml;
            else if (upper == "JSON")
                s.form = BulletinForm::kJson;
            else
                problem("FORM= is " + Quoted(text) + "; give PLAIN, ANSI, HTML or JSON");
        } else {
            problem(Quoted(part) + " is not a bulletin option; give DAYS=, SHOW= or FORM=");
        }
    }
    // Defaults wait until the options are read, since they depend on the kind: a top list shows 20
    // rows, a new-files list shows all of its 7 days. A top list without DAYS= keeps the days
    // BulletinSetting starts with.
    if (!showGiven) s.show = kind == BulletinKind::kTop ? kDefaultShown : 0;
    if (!daysGiven && kind == BulletinKind::kNewFiles) s.days = kDefaultNewFileDays;
    bulletins.bulletins.push_back(s);
}

// A bulletin's directory must be there before the night starts: the write
// comes after the counting, too late to find a typo.
void CheckPlace(const BulletinSetting& s) {
    const std::string where = "TALM.CFG line " + std::to_string(s.line) + ": the bulletin " + Quoted(s.path.view());
    std::string dir, name, ext;
    // Expanded first, so a bare file name is checked against the current directory.
    platform::FSplit(platform::FExpand(s.path.view()), dir, name, ext);
    if (name.empty() && ext.empty()) {
        bulletins.problems.push_back(where + " names no file; give a file name, such as C:\\BBS\\TOPWEEK.TXT");
        return;
    }
    if (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    std::uint8_t attr = 0;
    if (platform::GetFAttr(dir, attr) != 0 || !(attr & platform::Attr::kDirectory))
        bulletins.problems.push_back(where + " cannot be written: its directory " + dir + " is not there");
}

// Control bytes (tabs, a caller's escape sequences) become blanks in every form.
std::string Printable(std::string_view s) {
    // Each control byte becomes one blank, so columns do not shift. The unsigned comparison leaves
    // bytes above 127 alone; as signed chars they would count as less than 0x20 and be lost.
    // Blanks at the end are dropped, those in front stay.
    std::string out(s);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Fills up to `width` but never cuts: "12" at width 4, `right` set, gives two blanks and 12, while
// a longer text comes back whole and pushes the rest of its line along.
std::string Padded(std::string_view s, std::size_t width, bool right) {
    std::string fill(s.size() < width ? width - s.size() : 0, ' ');
    return right ? fill + std::string(s) : std::string(s) + fill;
}

// The listings are DOS text: bytes above 127 are code page 437.
constexpr std::array<std::uint16_t, 128> kCodePage437 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

std::string Hex4(unsigned value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04X", value);
    return buf;
}

// The pages are pure ASCII: every other character is a reference, so no
// charset can garble them.
std::string Html(std::string_view s) {
    std::string out;
    for (char ch : Printable(s)) {
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default:
                // Byte 0x82 is entry 2 of the table, 0x00E9, and goes out as &#x00E9;. Tested on
                // the unsigned value, since a plain char may be negative and would then miss this
                // branch.
                if (c >= 0x80)
                    out += "&#x" + Hex4(kCodePage437[c - 0x80]) + ";";
                else
                    out += ch;
        }
    }
    return out;
}

// The same for JSON; <, > and & too, so the text is safe inside a page.
std::string Json(std::string_view s) {
    std::string out = "\"";
    // Printable has already turned control bytes into blanks, so the escapes JSON demands for them
    // are not needed here.
    for (char ch : Printable(s)) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\')
            out += std::string("\\") + ch;
        else if (ch == '<' || ch == '>' || ch == '&')
            out += "\\u" + Hex4(c);
        else if (c >= 0x80)
            out += "\\u" + Hex4(kCodePage437[c - 0x80]);
        else
            out += ch;
    }
    return out + "\"";
}

// Cuts DayText's result by position, so it depends on that MM-DD-YYYY layout: 03-01-2024 becomes
// 2024-03-01.
std::string IsoDay(std::int32_t day) {
    const std::string t = DayText(day);  // MM-DD-YYYY
    return t.substr(6, 4) + "-" + t.substr(0, 2) + "-" + t.substr(3, 2);
}

// Takes minutes since midnight, as ParseArchiveLine stores them: 754 gives 12:34.
std::string ClockText(int minute) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d", minute / 60, minute % 60);
    return buf;
}

std::string Title(const BulletinPage& page) {
    if (page.kind == BulletinKind::kTop && page.days == 0) return "Tallymere Hall of Fame - the most downloaded files";
    const std::string what = page.kind == BulletinKind::kTop ? "Tallymere Top Downloads" : "Tallymere New Files";
    return what + " - " + (page.days == 1 ? "today" : "the last " + std::to_string(page.days) + " days");
}

// Both ends count, hence the + 1: seven days up to 03-09-2024 start on 03-03-2024.
// PeriodTally::Add keeps the same span, and the two must change together.
std::string Subtitle(const BulletinPage& page) {
    if (page.days == 0) return "As of " + DayText(page.today);
    if (page.days == 1) return "On " + DayText(page.today);
    return "From " + DayText(page.today - page.days + 1) + " to " + DayText(page.today);
}

std::string NothingText(const BulletinPage& page) {
    if (page.days == 0) return "No downloads have been counted yet.";
    return page.kind == BulletinKind::kTop ? "No downloads in these days." : "No new files in these days.";
}

// Builds the plain and the ANSI page from the same rows. Bytes above 127 stay as the listing has
// them and lines end in CR LF, unlike the HTML and JSON pages, which translate such bytes and use
// LF.
std::string ScreenText(const BulletinPage& page, bool ansi) {
    if (page.kind == BulletinKind::kTop && page.days == 0) {
        // The all-time list is the Hall of Fame, line for line.
        std::vector<HallOfFameEntry> ranked;
        // WriteBulletins fills these rows from HallOfFameEntry counts, so the cast only takes them
        // back to the type they came from.
        for (const BulletinRow& r : page.rows)
            ranked.push_back({r.name, static_cast<std::int32_t>(r.count), r.description});
        return HallOfFameText(ranked, DayText(page.today), ansi);
    }
    // Sets a colour and leaves it on; `line` adds the reset at the end. Texts are padded before
    // they are painted, because escape bytes take no column and would upset the count.
    auto paint = [ansi](std::string_view colour, std::string_view text) {
        return ansi ? "\x1b[" + std::string(colour) + "m" + std::string(text) : std::string(text);
    };
    const std::string reset = ansi ? "\x1b[0m" : "";
    const bool top = page.kind == BulletinKind::kTop;
    const std::size_t width = top ? kTopDescriptionWidth : kNewDescriptionWidth;
    std::string out;
    auto line = [&](const std::string& text) { out += text + reset + "\r\n"; };
    line(paint("1;33", Title(page)));
    line(paint("0;36", Subtitle(page)));
    line("");
    line(paint("1;37", top ? "Rank   Downloads  File          Description" : "Uploaded    File          Description"));
    line(paint("0;34", (top ? "----  ----------  " : "----------  ") + std::string("------------  ") +
                           std::string(width, '-')));
    if (page.rows.empty()) line(paint("0;37", NothingText(page)));
    for (std::size_t i = 0; i < page.rows.size(); ++i) {
        const BulletinRow& r = page.rows[i];
        // One byte is one column on these pages, so cutting bytes cuts columns. Printable comes
        // after the cut and also drops a blank the cut leaves at the end.
        std::string description = Printable(std::string_view(r.description).substr(0, width));
        std::string text = top ? paint("1;32", Padded(std::to_string(i + 1), 4, true)) + "  " +
                                     paint("1;36", Padded(std::to_string(r.count), 10, true))
                               : paint("1;32", DayText(r.day));
        // The name is padded only when a description follows, so a row without one has no trailing
        // blanks. A name over 12 characters is not cut and shifts its description.
        text += "  " + paint("1;37", description.empty() ? r.name : Padded(r.name, kNameWidth, false));
        if (!description.empty()) text += "  " + paint("0;37", description);
        line(text);
    }
    return out;
}

// Text from listings and titles goes through Html; counts and dates are digits and hyphens and go
// in as they are.
std::string HtmlText(const BulletinPage& page) {
    const bool top = page.kind == BulletinKind::kTop;
    const std::string title = Html(Title(page));
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
                      "</title>\n<style>\n"
                      "body { font-family: monospace; background: #000; color: #ccc; }\n"
                      "h1 { color: #ff5; font-size: 1.2em; }\n"
                      "table { border-collapse: collapse; }\n"
                      "th, td { padding: 0 1em; text-align: left; }\n"
                      "th { color: #fff; border-bottom: 1px solid #00a; }\n"
                      "td.number { text-align: right; color: #5ff; }\n"
                      "</style>\n</head>\n<body>\n<h1>" +
                      title + "</h1>\n<p>" + Html(Subtitle(page)) + "</p>\n";
    // Without rows the page ends here with a sentence in place of the table, and still closes its
    // body and html tags.
    if (page.rows.empty()) return out + "<p>" + Html(NothingText(page)) + "</p>\n</body>\n</html>\n";
    out += top ? "<table>\n<thead><tr><th>Rank</th><th>Downloads</th><th>File</th><th>Description</th></tr></thead>\n"
               : "<table>\n<thead><tr><th>Uploaded</th><th>File</th><th>Description</th></tr></thead>\n";
    out += "<tbody>\n";
    for (std::size_t i = 0; i < page.rows.size(); ++i) {
        const BulletinRow& r = page.rows[i];
        out += "<tr>";
        if (top)
            out += "<td class=\"number\">" + std::to_string(i + 1) + "</td><td class=\"number\">" +
                   std::to_string(r.count) + "</td>";
        else
            out += "<td>" + DayText(r.day) + "</td>";
        out += "<td>" + Html(r.name) + "</td><td>" + Html(r.description) + "</td></tr>\n";
    }
    return out + "</tbody>\n</table>\n</body>\n</html>\n";
}

// Written by hand, so commas and brackets are kept right here. Ranks, counts and days are bare
// numbers, while texts from outside go through Json, which adds their quotes.
std::string JsonText(const BulletinPage& page) {
    const bool top = page.kind == BulletinKind::kTop;
    std::string out = "{\n  \"format\": \"tallymere-bulletin\",\n  \"version\": 1,\n";
    out += std::string("  \"bulletin\": ") + (top ? "\"top\"" : "\"new-files\"") + ",\n";
    out += "  \"title\": " + Json(Title(page)) + ",\n";
    out += "  \"date\": \"" + IsoDay(page.today) + "\",\n";
    // An all-time list has no first day, so both fields are null; they stay in the page so that a
    // reader finds the same keys in either case.
    if (page.days == 0)
        out += "  \"days\": null,\n  \"from\": null,\n";
    else
        out += "  \"days\": " + std::to_string(page.days) + ",\n  \"from\": \"" + IsoDay(page.today - page.days + 1) +
               "\",\n";
    out += "  \"files\": [";
    for (std::size_t i = 0; i < page.rows.size(); ++i) {
        const BulletinRow& r = page.rows[i];
        // The comma goes before each entry but the first, as JSON allows none after the last. With
        // no rows the array closes at once, as [].
        out += i == 0 ? "\n" : ",\n";
        out += "    {";
        if (top)
            out += "\"rank\": " + std::to_string(i + 1) + ", \"name\": " + Json(r.name) +
                   ", \"downloads\": " + std::to_string(r.count);
        else
            out +=
                "\"name\": " + Json(r.name) + ", \"uploaded\": \"" + IsoDay(r.day) + "T" + ClockText(r.minute) + "\"";
        out += ", \"description\": " + Json(r.description) + "}";
    }
    out += page.rows.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

// The date comes from the clock's start fields. When they do not form a date the result is 0,
// which DayText shows as 01-01-1970.
std::int32_t Today() {
    std::optional<std::int32_t> today = DayNumber(clockUnit.startYear, clockUnit.startMonth, clockUnit.startDay);
    return today.value_or(0);
}

// The listings' entries the bulletins may show, NOFILE= names left out.
std::vector<std::vector<HallOfFameEntry>> NightListings() {
    std::vector<std::vector<HallOfFameEntry>> listings;
    for (int i = 0; i < hallOfFame.listingCount; ++i) {
        std::vector<HallOfFameEntry> entries =
            ListingEntries(hallOfFame.listings[static_cast<std::size_t>(i)], FilesBbsLayout(), true);
        // Dropped here, a NOFILE= name is missing from both the all-time ranking and the table of
        // listed files, as WriteBulletins builds both from this result.
        std::erase_if(entries, [](const HallOfFameEntry& e) { return BulletinFileExcluded(e.name); });
        listings.push_back(std::move(entries));
    }
    return listings;
}

// Reads OLDDLS.TXT once for every list of days.
void TallyArchive(std::vector<PeriodTally*>& tallies, const ListedFiles& listed) {
    // With no dated bulletin the archive is not opened. With no archive the tallies stay empty,
    // and their pages say that there is nothing to show.
    if (tallies.empty() || !OnDisk(kArchiveName)) return;
    LineReader reader;
    platform::CheckIo(OpenLines(reader, kArchiveName));
    std::string spill;
    std::string_view line;
    std::int64_t lineNumber = 0, unreadable = 0, firstUnreadable = 0;
    while (NextLine(reader, spill, line)) {
        ++lineNumber;
        std::optional<ArchivedTransfer> transfer = ParseArchiveLine(Decided(line));
        if (!transfer) {
            // Only a line shaped like a transfer counts as unreadable; other text in the archive
            // is passed over in silence. The number of the first one is kept for the message.
            if (LooksLikeTransfer(line) && unreadable++ == 0) firstUnreadable = lineNumber;
            continue;
        }
        for (PeriodTally* t : tallies) t->Add(*transfer, listed);
    }
    CloseLines(reader);
    // Told once after the reading, with a count, so that a badly damaged archive does not flood
    // the screen.
    if (unreadable == 0 || !report.enabled) return;
    if (unreadable == 1)
        platform::TellSysop(std::string(kArchiveName) + " line " + std::to_string(firstUnreadable) +
                            " is a transfer whose date or time cannot be read; the bulletins of days leave it out");
    else
        platform::TellSysop(std::string(kArchiveName) + ": " + std::to_string(unreadable) +
                            " transfer lines have a date or time that cannot be read (the first is line " +
                            std::to_string(firstUnreadable) + "); the bulletins of days leave them out");
}

// A line meant as one of these settings but written otherwise is read by
// nothing: the sysop is told why, as for DIR= and DLST.
bool TellMiswrittenSetting(int lineNumber, std::string_view line) {
    // Reached once the exact keys have failed to match, so a key recognised here has at least one
    // reason to give. " bulletin =TOP.TXT" collects three: the blank in front, the lower case and
    // the blank before the equals sign.
    std::size_t start = 0;
    while (start < line.size() && IsBlankByte(line[start])) ++start;
    const std::string_view rest = line.substr(start);
    const std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos) return false;
    std::string_view key = rest.substr(0, equals);
    // The length before trimming is kept, since that alone shows later that blanks stood before
    // the equals sign.
    const std::size_t written = key.size();
    while (!key.empty() && IsBlankByte(key.back())) key.remove_suffix(1);
    const std::string upper = AsciiUpper(key);
    if (upper != "BULLETIN" && upper != "NEWFILES" && upper != "NOUSER" && upper != "NOFILE") return false;
    std::string why;
    auto add = [&why](std::string_view reason) { why += (why.empty() ? "" : ", ") + std::string(reason); };
    if (start > 0) add("blank before the key");
    if (key != upper) add("key not in upper case");
    if (key.size() < written) add("blank before \"=\"");
    if (report.enabled)
        platform::TellSysop("TALM.CFG line " + std::to_string(lineNumber) + " is not read (" + why +
                            "): " + Quoted(line));
    // True even when nothing was told, so the caller knows the line was meant for this unit.
    return true;
}

}  // namespace

// Must run before the first setting is read: reading only appends, so bulletins, names and
// problems from before would otherwise stay and count again.
void BulletinSettingsStart() { bulletins = BulletinUnit{}; }

// True means the line belongs to this unit, even if it was faulty or miswritten; false leaves it
// for other settings. The keys are matched exactly, in upper case at the start of the line.
bool ReadBulletinSetting(int lineNumber, std::string_view line) {
    auto value = [&](std::string_view key) { return line.substr(key.size()); };
    if (line.starts_with("BULLETIN=")) {
        ReadBulletinLine(lineNumber, "BULLETIN=", value("BULLETIN="), BulletinKind::kTop);
    } else if (line.starts_with("NEWFILES=")) {
        ReadBulletinLine(lineNumber, "NEWFILES=", value("NEWFILES="), BulletinKind::kNewFiles);
    } else if (line.starts_with("NOUSER=") || line.starts_with("NOFILE=")) {
        const bool user = line.starts_with("NOUSER=");
        const std::string_view name = Trimmed(value(user ? "NOUSER=" : "NOFILE="));
        if (name.empty())
            bulletins.problems.push_back("TALM.CFG line " + std::to_string(lineNumber) + ": " +
                                         (user ? "NOUSER= names no user" : "NOFILE= names no file"));
        else
            (user ? bulletins.users : bulletins.files).push_back(AsciiUpper(name));
    } else {
        return TellMiswrittenSetting(lineNumber, line);
    }
    return true;
}

// Returns only when the settings can be used. Otherwise it tells the sysop each problem, those
// noted while reading included, and halts with exit code 1; it must therefore run before the night
// changes anything.
void CheckBulletinSettings() {
    // A bulletin written over a file the night reads would lose it.
    auto placeOf = [](std::string_view path) { return AsciiUpper(platform::FExpand(path)); };
    // Paths are compared expanded and in upper case, so TOP.TXT and c:\bbs\top.txt are the same
    // file when the run starts in C:\BBS.
    std::vector<std::pair<std::string, std::string>> taken = {
        {placeOf("TALM.CFG"), "TALM.CFG"},
        {placeOf(kArchiveName), "the archive"},
        {placeOf(config.downloadLogPath.view()), "the download log"}};
    for (int i = 0; i < config.listingCount; ++i)
        taken.emplace_back(placeOf(config.listingPaths[static_cast<std::size_t>(i)].view()), "a listing");
    if (session.hallOfFamePathGiven)
        taken.emplace_back(placeOf(session.hallOfFamePath.view()), "the Hall of Fame of /Y");
    std::vector<std::string> places;
    for (const BulletinSetting& s : bulletins.bulletins) {
        CheckPlace(s);
        const std::string where = "TALM.CFG line " + std::to_string(s.line) + ": the bulletin " + Quoted(s.path.view());
        std::string place = placeOf(s.path.view());
        // Two bulletins with one path would overwrite each other, so the later line is reported.
        // Its place is still added below, and a third line with the same path is reported as well.
        if (std::find(places.begin(), places.end(), place) != places.end())
            bulletins.problems.push_back(where + " is named by an earlier line too");
        for (const auto& [other, what] : taken)
            if (place == other) {
                std::string problem = where;
                problem += " is " + what + "; give it a file of its own";
                bulletins.problems.push_back(std::move(problem));
            }
        places.push_back(std::move(place));
    }
    if (bulletins.problems.empty()) return;
    for (const std::string& p : bulletins.problems) platform::TellSysop(p);
    platform::TellSysop("the bulletin settings of TALM.CFG cannot be used; the run stops before it touches anything");
    platform::Halt(1);
}

// NOFILE= names may hold wildcards, and one match is enough. Blanks around the name are ignored.
bool BulletinFileExcluded(std::string_view name) {
    return std::any_of(bulletins.files.begin(), bulletins.files.end(),
                       [&](const std::string& pattern) { return Matches(pattern, Trimmed(name)); });
}

// Unlike NOFILE=, a user must match in full: "*" is an ordinary character here. Case does not
// matter, as both sides are in upper case.
bool BulletinUserExcluded(std::string_view user) {
    const std::string upper = AsciiUpper(Trimmed(user));
    return std::find(bulletins.users.begin(), bulletins.users.end(), upper) != bulletins.users.end();
}

// Days since 01-01-1970, which is day 0; earlier dates are negative. A date the calendar lacks
// gives nothing: 02-29-2023 is refused, 02-29-2024 taken. DayText is the reverse.
std::optional<std::int32_t> DayNumber(int year, int month, int day) {
    static constexpr std::array<int, 12> kLengths = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return std::nullopt;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kLengths[static_cast<std::size_t>(month - 1)] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
    // Days from the civil date, counting years from March so that the leap
    // day comes last.
    const int y = month <= 2 ? year - 1 : year;
    // Eras are 400 years of 146097 days. A plain division will do, as year 1 or later leaves `y`
    // at 0 or more even in January. For 03-01-2024: era 5, year of era 24, day of year 0, day of
    // era 8766, and 730485 + 8766 - 719468 = 19783.
    const int era = y / 400;
    const int yearOfEra = y - era * 400;
    // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 31 for
    // April, 61 for May.
    const int dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

std::string DayText(std::int32_t day) {
    const std::int32_t z = day + 719468;
    // Division rounds toward zero, so a negative `z` is moved down first to land in the era
    // before.
    const std::int32_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int32_t dayOfEra = z - era * 146097;
    // Takes out the leap days so far, so that dividing by 365 gives the year. Day 19783 is day
    // 8766 of era 5: 8766 - 6 = 8760, which is year 24, and nothing is left over, so it is March 1
    // of 2024.
    const std::int32_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int32_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int32_t mp = (5 * dayOfYear + 2) / 153;
    const std::int32_t d = dayOfYear - (153 * mp + 2) / 5 + 1;
    // Months 0 to 9 are March to December. 10 and 11 are January and February, which belong to the
    // next calendar year, hence the 1 added below.
    const std::int32_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int32_t y = yearOfEra + era * 400 + (m <= 2 ? 1 : 0);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", static_cast<int>(m), static_cast<int>(d), static_cast<int>(y));
    return buf;
}

// Tests the shape alone, "(D)," or "(U)," in either case. The length comes first because the other
// tests index into the line. TallyArchive uses it to tell a damaged transfer from other text.
bool LooksLikeTransfer(std::string_view line) {
    return line.size() >= 4 && line[0] == '(' && line[2] == ')' && line[3] == ',' &&
           (AsciiUpper(line[1]) == 'D' || AsciiUpper(line[1]) == 'U');
}

// Returns nothing unless each needed field can be read. "(U),SYSOP,03-01-2024,12:34,DOOM19S.ZIP"
// gives direction U, user SYSOP, day 19783, minute 754 and the name DOOM19S.ZIP.
std::optional<ArchivedTransfer> ParseArchiveLine(std::string_view line) {
    if (!LooksLikeTransfer(line)) return std::nullopt;
    ArchivedTransfer t;
    t.direction = AsciiUpper(line[1]);
    std::string_view rest = line.substr(4);
    const std::size_t userEnd = rest.find(',');
    if (userEnd == std::string_view::npos) return std::nullopt;
    t.user = std::string(Trimmed(rest.substr(0, userEnd)));
    rest = rest.substr(userEnd + 1);
    // MM-DD-YYYY,HH:MM,
    if (rest.size() < 17 || rest[2] != '-' || rest[5] != '-' || rest[10] != ',' || rest[13] != ':' || rest[16] != ',')
        return std::nullopt;
    // The separators were checked at their fixed places, so each piece has a known width. Digits
    // refuses blanks and signs inside it, and DayNumber decides whether the date exists.
    std::optional<int> month = Digits(rest.substr(0, 2)), day = Digits(rest.substr(3, 2)),
                       year = Digits(rest.substr(6, 4)), hour = Digits(rest.substr(11, 2)),
                       minute = Digits(rest.substr(14, 2));
    if (!month || !day || !year || !hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
    std::optional<std::int32_t> dayNumber = DayNumber(*year, *month, *day);
    if (!dayNumber) return std::nullopt;
    t.day = *dayNumber;
    t.minute = *hour * 60 + *minute;
    rest = rest.substr(17);
    // Up to the next comma, or the rest of the line when there is none; fields after the name are
    // ignored.
    t.name = std::string(Trimmed(rest.substr(0, rest.find(','))));
    if (t.name.empty()) return std::nullopt;
    return t;
}

// Counts one transfer if it fits this bulletin and passes over it otherwise, so TallyArchive can
// offer the same transfer to each tally. Rows are keyed by the name in upper case, which joins
// different spellings of one file.
void PeriodTally::Add(const ArchivedTransfer& transfer, const ListedFiles& listed) {
    // Whole days: from the first minute of the first day to the last of
    // today. A line dated after the night (a BBS clock ahead) is outside.
    if (transfer.day > today_ || transfer.day <= today_ - days_) return;
    if (transfer.direction != (kind_ == BulletinKind::kTop ? 'D' : 'U')) return;
    // NOUSER= bears on downloads alone; a file that such a user uploaded still shows as new.
    if (kind_ == BulletinKind::kTop && BulletinUserExcluded(transfer.user)) return;
    const std::string key = AsciiUpper(transfer.name);
    auto found = listed.find(key);
    // A file no longer in a listing is left out, however often it was downloaded, as there is no
    // description to show for it.
    if (found == listed.end() || BulletinFileExcluded(transfer.name)) return;
    auto [it, added] = rows_.try_emplace(key);
    BulletinRow& row = it->second;
    if (added) {
        // Name and description are written as the listing has them, not as the archive spells
        // them.
        row.name = found->second.name;
        row.description = found->second.description;
    }
    ++row.count;
    // Keeps the latest transfer whatever the order of the archive's lines. The first one is taken
    // without comparing, so the values a fresh row starts with cannot win over it.
    if (added || std::pair(transfer.day, transfer.minute) > std::pair(row.day, row.minute)) {
        row.day = transfer.day;
        row.minute = transfer.minute;
    }
}

// Sorts a copy and leaves the tally as it is. Names break ties, and since no two rows share a name
// in upper case, the order is the same on each run.
std::vector<BulletinRow> PeriodTally::Rows(std::size_t show) const {
    std::vector<BulletinRow> rows;
    rows.reserve(rows_.size());
    for (const auto& [key, row] : rows_) rows.push_back(row);
    if (kind_ == BulletinKind::kTop) {
        std::sort(rows.begin(), rows.end(), [](const BulletinRow& a, const BulletinRow& b) {
            return a.count != b.count ? a.count > b.count : AsciiUpper(a.name) < AsciiUpper(b.name);
        });
    } else {
        std::sort(rows.begin(), rows.end(), [](const BulletinRow& a, const BulletinRow& b) {
            if (a.day != b.day) return a.day > b.day;
            if (a.minute != b.minute) return a.minute > b.minute;
            return AsciiUpper(a.name) < AsciiUpper(b.name);
        });
    }
    // Cut after sorting, so the rows dropped are the lowest ranked or the oldest.
    if (show != 0 && rows.size() > show) rows.resize(show);
    return rows;
}

std::string BulletinText(const BulletinPage& page, BulletinForm form) {
    switch (form) {
        case BulletinForm::kPlain: return ScreenText(page, false);
        case BulletinForm::kAnsi: return ScreenText(page, true);
        case BulletinForm::kHtml: return HtmlText(page);
        case BulletinForm::kJson: return JsonText(page);
    }
    return {};
}

// Expects settings that CheckBulletinSettings has let pass. The listings are read once for all
// bulletins, and the archive at most once, however many bulletins there are.
void WriteBulletins() {
    if (bulletins.bulletins.empty()) return;
    const std::vector<std::vector<HallOfFameEntry>> listings = NightListings();
    ListedFiles listed;
    for (const auto& entries : listings)
        for (const HallOfFameEntry& e : entries)
            listed.try_emplace(AsciiUpper(e.name), ListedFile{e.name, e.description});

    const std::int32_t today = Today();
    std::vector<PeriodTally> tallies;
    // `dated` holds pointers into this vector. Without the room reserved, a later emplace_back
    // could move the tallies and leave those pointers dangling.
    tallies.reserve(bulletins.bulletins.size());
    std::vector<PeriodTally*> dated;
    for (const BulletinSetting& s : bulletins.bulletins) {
        // All-time bulletins get a tally too, though it is never fed, so that tallies[i] belongs
        // to bulletins[i] in the loop below.
        tallies.emplace_back(s.kind, s.days, today);
        if (s.days > 0) dated.push_back(&tallies.back());
    }
    TallyArchive(dated, listed);

    for (std::size_t i = 0; i < bulletins.bulletins.size(); ++i) {
        const BulletinSetting& s = bulletins.bulletins[i];
        BulletinPage page{s.kind, s.days, today, {}};
        if (s.days > 0) {
            page.rows = tallies[i].Rows(s.show);
        } else {
            // The all-time ranking comes from the counts in the listings, so NOUSER= has no effect
            // on it. SHOW=ALL becomes the largest size, as a limit of 0 is this unit's own
            // convention.
            for (const HallOfFameEntry& e :
                 RankHallOfFame(listings, s.show == 0 ? std::numeric_limits<std::size_t>::max() : s.show))
                page.rows.push_back({e.name, e.count, 0, 0, e.description});
        }
        WriteBulletinFile(s.path.view(), BulletinText(page, s.form));
    }
}
