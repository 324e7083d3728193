#include "counter/listing_entries.h"

#include <climits>

#include "platform/text.h"

std::string_view EntryName(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && line[n] != ' ' && line[n] != '\t') ++n;
    return line.substr(0, n);
}

std::string_view LogName(std::string_view name) {
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    return name;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

std::optional<BracketCounter> FindBracketCounter(std::string_view line) {
    std::size_t at = EntryName(line).size();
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
        if (value <= INT_MAX) value = value * 10 + (line[at] - '0');
    }
    if (at == digits || at == line.size() || line[at] != ']') return std::nullopt;
    b.close = at;
    b.atLargest = value > INT_MAX;
    b.count = b.atLargest ? INT_MAX : static_cast<std::int32_t>(value);
    return b;
}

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
