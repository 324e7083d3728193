/*
 * Takes the lines of a file listing apart: the name at the start, the description after it, a
 * download counter in brackets, and the count on a line that carries kCountWords. The parsers
 * return views into the caller's line, so that line must outlive them. A bracket counter takes two
 * steps: FindBracketCounter records where the brackets stand, then WithBracketCount rebuilds the
 * same line from those positions. Nothing here keeps state between calls.
 */
#include "counter/listing_entries.h"

#include <algorithm>
#include <climits>

#include "base/text.h"
#include "terminal/output.h"

namespace {

bool IsDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// 05-20-95, 12/15/2010: the date column of a PCBoard-style entry.
bool IsDate(std::string_view s) {
    if (s.size() != 8 && s.size() != 10) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        bool separator = i == 2 || i == 5;
        if (separator ? (s[i] != '-' && s[i] != '/') : (s[i] < '0' || s[i] > '9')) return false;
    }
    return true;
}

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

std::string_view NextWord(std::string_view s) { return s.substr(0, std::min(s.find(' '), s.size())); }

}  // namespace

// Size and date are dropped only as a pair, so "1200 05-20-95 Chess game" gives "Chess game" but
// "1000 blank maps" keeps its number. A `from` past the end gives an empty description.
std::string_view EntryDescription(std::string_view line, std::size_t from) {
    std::string_view rest = TrimLeft(line.substr(std::min(from, line.size())));
    std::string_view size = NextWord(rest);
    std::string_view afterSize = TrimLeft(rest.substr(size.size()));
    std::string_view date = NextWord(afterSize);
    if (IsDigits(size) && IsDate(date)) rest = TrimLeft(afterSize.substr(date.size()));
    return TrimRight(rest);
}

std::string_view ContinuationDescription(std::string_view line) {
    std::string_view s = TrimLeft(line);
    // Only one bar goes; a second one belongs to the text.
    if (!s.empty() && s.front() == '|') s = TrimLeft(s.substr(1));
    return TrimRight(s);
}

std::string_view EntryName(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && line[n] != ' ' && line[n] != '\t') ++n;
    return line.substr(0, n);
}

std::string_view LogName(std::string_view name) {
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    return name;
}

// Case is ignored for ASCII letters only.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

std::optional<BracketCounter> FindBracketCounter(std::string_view line) {
    std::size_t at = EntryName(line).size();
    // A line that starts with a blank or tab has no name, so it has no counter either.
    if (at == 0) return std::nullopt;
    std::size_t gap = at;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at == gap || at == line.size() || line[at] != '[') return std::nullopt;
    BracketCounter b;
    b.open = at++;
    while (at < line.size() && line[at] == ' ') ++at;
    std::size_t digits = at;
    long long value = 0;
    for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
        // Once past INT_MAX the value stops growing, so it cannot overflow, but the loop still
        // walks the remaining digits to find the bracket.
        if (value <= INT_MAX) value = value * 10 + (line[at] - '0');
    }
    if (at == digits || at == line.size() || line[at] != ']') return std::nullopt;
    b.close = at;
    b.atLargest = value > INT_MAX;
    b.count = b.atLargest ? INT_MAX : static_cast<std::int32_t>(value);
    return b;
}

// `b` must come from this very line, since its positions are used unchecked. A counter beyond
// INT_MAX is left as it stands.
std::string WithBracketCount(std::string_view line, const BracketCounter& b, std::int32_t count) {
    if (b.atLargest) return std::string(line);
    std::string_view inside = line.substr(b.open + 1, b.close - b.open - 1);
    std::size_t blanks = inside.find_first_not_of(' ');
    std::string_view digits = inside.substr(blanks);
    std::string number = std::to_string(count);
    // Leading zeros stay as many digits wide; blanks fill the rest.
    if (digits.size() > 1 && digits[0] == '0' && number.size() < digits.size())
        number.insert(0, digits.size() - number.size(), '0');
    if (number.size() < inside.size()) number.insert(0, inside.size() - number.size(), ' ');

    std::string_view rest = line.substr(b.close + 1);
    if (number.size() > inside.size()) {
        std::size_t grow = number.size() - inside.size();
        std::size_t after = 0;
        while (after < rest.size() && rest[after] == ' ') ++after;
        // A wider number takes its room from the blanks after the bracket but leaves one: "[9]
        // Chess" with 10 becomes "[10] Chess". With a single blank the text moves right.
        std::size_t eat = after > 1 ? std::min(grow, after - 1) : 0;
        rest.remove_prefix(eat);
    }
    std::string out;
    out.reserve(line.size() + number.size());
    out.append(line.substr(0, b.open + 1));
    out.append(number);
    out.push_back(']');
    out.append(rest);
    return out;
}

std::int32_t CountOfLine(std::string_view line) {
    std::size_t at = line.find(kCountWords);
    if (at == std::string_view::npos) return 0;
    std::string_view s = line.substr(at + kCountWords.size());
    std::size_t i = 0;
    if (i < s.size() && s[i] == ':') ++i;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) return 0;
    long long value = 0;
    for (; i < s.size(); ++i) {
        // Anything but digits up to the line's end, even a trailing blank, makes the count 0.
        if (s[i] < '0' || s[i] > '9') return 0;
        // A count past what 32 bits hold stays at the largest one.
        if (value < INT_MAX) value = value * 10 + (s[i] - '0');
    }
    if (value > INT_MAX) value = INT_MAX;
    // The clamp comes before the sign, so the lowest result is -2147483647.
    return static_cast<std::int32_t>(negative ? -value : value);
}

LineText CountLineText(std::int32_t count) { return Concat({kCountLinePrefix, NumberText(count, 1)}); }
