/*
 * Scans text by hand, character by character, and accepts it only if the scan ends exactly at its
 * last character. Both readers write the result only on success, so a refused text leaves the
 * caller's variable unchanged. The real reader sets no limit on size, and narrowing to 16 bits is
 * a separate step that also copes with infinity and NaN.
 */
#include "door/numbers.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/text.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ReadInteger(std::string_view text, std::int32_t& value) {
    std::size_t i = 0;
    bool negative = false;
    // The sign comes before the "$": "-$10" gives -16, while "$-10" is refused.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    }
    if (i == text.size()) return false;
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
        int d = base == 16 ? AsciiHexDigit(text[i]) : (IsDigit(text[i]) ? text[i] - '0' : -1);
        if (d < 0) return false;
        v = v * base + d;
        // Checked after each digit, so v stays small enough that the next multiplication cannot
        // overflow 64 bits, however long the text.
        if (v > std::int64_t{1} << 32) return false;
    }
    if (negative) v = -v;
    // Tested after the sign is applied: -2147483648 fits, 2147483648 does not.
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

bool ReadReal(std::string_view text, double& value) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
    }
    // Digits on either side of the point count, so "5." and ".5" pass but "." fails.
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < text.size() && IsDigit(text[i])) ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    if (i != text.size()) return false;
    // The syntax is checked above; strtod only converts, in the C locale's
    // terms, which is what the checked text already is.
    value = std::strtod(std::string(text).c_str(), nullptr);
    return true;
}

std::int16_t IntegerPart(double value) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(value)) return 0;
    double cut = std::trunc(value);
    if (cut >= std::numeric_limits<std::int16_t>::max()) return std::numeric_limits<std::int16_t>::max();
    if (cut <= std::numeric_limits<std::int16_t>::min()) return std::numeric_limits<std::int16_t>::min();
    return static_cast<std::int16_t>(cut);
}
