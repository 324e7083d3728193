// Listing annotation: applies TALM.DAT's records to one listing, raising the
// "Times Downloaded" count under every entry that was downloaded.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/text.h"

// The count line's text before the number: 31 blanks, the bar in column 32.
inline constexpr std::string_view kCountLinePrefix = "                               | Times Downloaded: ";

void AnnotateListing(std::string_view listingPath);
// Rewrites the listing with the count of the entry at `lineNumber` raised by one.
void UpdateListingEntry(std::string_view listingPath, std::int32_t lineNumber);

LineText PadRight(std::string_view text, std::size_t length);

// The count a count line holds: its text after the first 51 characters as a
// decimal number, 0 when that is no number.
std::int32_t CountOfLine(std::string_view line);
