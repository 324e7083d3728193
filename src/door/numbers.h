// Numbers as the command line and the drop files write them. The whole text
// must be the number, or it is not one: "5x" is refused rather than read as
// 5, so a mistyped switch is reported instead of half used.
#pragma once

#include <cstdint>
#include <string_view>

// A whole number: optional sign, then decimal digits or "$" and hexadecimal
// digits. False for anything else, an empty text included, and for a value
// outside 32 bits.
bool ReadInteger(std::string_view text, std::int32_t& value);

// A real number: optional sign, digits with an optional fraction, an
// optional exponent. False for anything else, an empty text included.
bool ReadReal(std::string_view text, double& value);

// The integer part of a real (cut towards zero), held to the 16-bit range so
// that an absurd value from a drop file cannot wrap round into a small one.
std::int16_t IntegerPart(double value);
