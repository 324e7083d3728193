// Output to the caller and the local screen, and the small text and number
// helpers the door kit uses everywhere.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/text.h"

// How the local screen is driven, numbered as the door kit's display modes:
// the console directly until the banner is out, standard output after it.
enum class LocalDisplay : std::uint8_t {
    kStandardOutput = 2,
    kConsole = 4,
};

struct OutputUnit {
    LocalDisplay localDisplay = LocalDisplay::kConsole;
};
extern OutputUnit output;

// Sends the text to the caller (unless local), then to the local screen.
void PrintText(std::string_view text, bool newLine);
void SendRemoteText(std::string_view text);
void WriteLocalText(std::string_view text);
void SetLocalDisplay(LocalDisplay mode);

std::uint16_t MinWord(std::uint16_t a, std::uint16_t b);
// The value of a hexadecimal digit the caller has already checked: the low
// four bits of "0"-"9", the low four bits plus 9 for any other character
// (so "A"-"F" and "a"-"f" give 10-15).
std::uint8_t HexDigitValue(char c);
LineText NumberText(std::int32_t value, std::uint8_t width);
template <std::size_t N>
void TrimSpaces(Text<N>& text) {
    std::string_view v = text.view();
    std::size_t start = v.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        text.clear();
        return;
    }
    std::size_t end = v.find_last_not_of(' ');
    text = v.substr(start, end - start + 1);
}
