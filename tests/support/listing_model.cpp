#include "support/listing_model.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace testing_support {

namespace {

constexpr char kCtrlZ = '\x1a';
// Only a line's first 255 characters are read for what the line is.
constexpr std::size_t kDecided = 255;
constexpr std::int64_t kMostCount = 2147483647;
constexpr std::size_t kLongestName = 91;
const std::string kCountWords = "Times Downloaded";
const std::string kCountPrefix = std::string(31, ' ') + "| " + kCountWords + ": ";

struct Line {
    std::string text;
    std::string end;  // "\r\n", "\n", "\r" or nothing (the last line only)
};

std::vector<Line> SplitLines(const std::string& text) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t stop = text.find_first_of("\r\n", start);
        if (stop == std::string::npos) {
            lines.push_back({text.substr(start), ""});
            break;
        }
        std::size_t endBytes = text.compare(stop, 2, "\r\n") == 0 ? 2 : 1;
        lines.push_back({text.substr(start, stop - start), text.substr(stop, endBytes)});
        start = stop + endBytes;
    }
    return lines;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsEntry(const Line& line) { return line.text.empty() || !IsBlank(line.text[0]); }

std::string Decided(const std::string& text) { return text.substr(0, kDecided); }

std::string Folded(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string NameOf(const Line& entry) {
    std::string d = Decided(entry.text);
    return d.substr(0, std::min(d.find_first_of(" \t"), d.size()));
}

std::int64_t Raised(std::int64_t count, std::int64_t by) { return std::min(count + by, kMostCount); }

// Digits read as a count that stops at the largest one.
std::int64_t DigitsValue(const std::string& digits) {
    std::int64_t v = 0;
    for (char c : digits) v = std::min(v * 10 + (c - '0'), kMostCount);
    return v;
}

// The count a count line holds: the number after the words, a ":" and
// blanks allowed before it, up to the end of the line; 0 for anything else.
std::int64_t CountLineValue(const std::string& decided) {
    std::string s = decided.substr(decided.find(kCountWords) + kCountWords.size());
    std::size_t i = 0;
    if (i < s.size() && s[i] == ':') ++i;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::string digits = s.substr(i);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    return negative ? -DigitsValue(digits) : DigitsValue(digits);
}

// Where the entry's bracketed counter stands: the positions of "[" and "]",
// or false when the entry has none.
bool FindBracket(const std::string& text, std::size_t nameEnd, std::size_t& open, std::size_t& close) {
    std::string d = Decided(text);
    std::size_t at = nameEnd;
    while (at < d.size() && IsBlank(d[at])) ++at;
    if (at == nameEnd || at >= d.size() || d[at] != '[') return false;
    open = at++;
    while (at < d.size() && d[at] == ' ') ++at;
    std::size_t digitsAt = at;
    while (at < d.size() && d[at] >= '0' && d[at] <= '9') ++at;
    if (at == digitsAt || at >= d.size() || d[at] != ']') return false;
    close = at;
    return true;
}

// The entry line with its bracketed counter raised, the number as wide as
// before: leading zeros keep the digits' width, blanks inside fill the
// rest. A number beyond the largest count is already at it and stays as
// written.
std::string WithBracketRaised(const std::string& text, std::size_t open, std::size_t close, std::int64_t by) {
    const std::string inside = text.substr(open + 1, close - open - 1);
    const std::string digits = inside.substr(inside.find_first_not_of(' '));
    const std::string significant = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    if (significant.size() > 10 || (significant.size() == 10 && significant > "2147483647")) return text;
    std::string number = std::to_string(Raised(DigitsValue(digits), by));
    if (digits.size() > 1 && digits[0] == '0' && number.size() < digits.size())
        number.insert(0, digits.size() - number.size(), '0');
    if (number.size() < inside.size()) number.insert(0, inside.size() - number.size(), ' ');
    std::size_t rest = close + 1;
    if (number.size() > inside.size()) {
        // A wider number takes blanks after the bracket, one always left.
        std::size_t blanks = 0;
        while (rest + blanks < text.size() && text[rest + blanks] == ' ') ++blanks;
        rest += std::min(number.size() - inside.size(), blanks == 0 ? 0 : blanks - 1);
    }
    return text.substr(0, open + 1) + number + "]" + text.substr(rest);
}

}  // namespace

std::string ExpectedListing(const std::string& bytes, const std::vector<std::string>& downloads) {
    const std::size_t textEnd = std::min(bytes.find(kCtrlZ), bytes.size());
    const std::string tail = bytes.substr(textEnd);
    std::vector<Line> lines = SplitLines(bytes.substr(0, textEnd));

    std::unordered_map<std::string, std::int64_t> totals;
    for (const std::string& d : downloads) {
        if (d.size() > kLongestName) continue;
        std::string name = d.substr(0, d.find_last_not_of(' ') + 1);
        if (!name.empty()) ++totals[Folded(name)];
    }

    // Each name's first entry line.
    std::unordered_map<std::string, std::size_t> firstEntry;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!IsEntry(lines[i])) continue;
        std::string key = Folded(NameOf(lines[i]));
        if (totals.count(key)) firstEntry.emplace(key, i);
    }

    std::string firstEnd = "\r\n";
    for (const Line& l : lines) {
        if (!l.end.empty()) {
            firstEnd = l.end;
            break;
        }
    }

    // Added count lines, by the line they follow.
    std::unordered_map<std::size_t, Line> added;
    for (const auto& [key, at] : firstEntry) {
        const std::int64_t by = totals[key];
        Line& entry = lines[at];
        std::size_t open = 0, close = 0;
        if (FindBracket(entry.text, NameOf(entry).size(), open, close)) {
            entry.text = WithBracketRaised(entry.text, open, close, by);
            continue;
        }
        std::size_t last = at;
        Line* countLine = nullptr;
        for (std::size_t j = at + 1; j < lines.size() && !IsEntry(lines[j]); ++j) {
            last = j;
            if (!countLine && Decided(lines[j].text).find(kCountWords) != std::string::npos) countLine = &lines[j];
        }
        if (countLine) {
            countLine->text = kCountPrefix + std::to_string(Raised(CountLineValue(Decided(countLine->text)), by));
            continue;
        }
        Line count{kCountPrefix + std::to_string(Raised(0, by)), lines[last].end};
        if (lines[last].end.empty()) lines[last].end = firstEnd;
        added.emplace(last, count);
    }

    std::string out;
    out.reserve(bytes.size() + added.size() * 64);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += lines[i].text + lines[i].end;
        auto a = added.find(i);
        if (a != added.end()) out += a->second.text + a->second.end;
    }
    return out + tail;
}

}  // namespace testing_support
