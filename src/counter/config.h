// TALM.CFG: where the download log is and which listings to annotate.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/text.h"

constexpr int kMaxListings = 100;

struct ConfigUnit {
    PathText downloadLogPath = "DOWNLOAD.TXT";
    std::array<PathText, kMaxListings> listingPaths{};  // entries 0..listingCount-1 valid
    std::int16_t listingCount = 0;
};
extern ConfigUnit config;

// Reads TALM.CFG from the current directory, or ends the program when it is
// missing (or names more listings than the table holds).
void ReadConfiguration();

LineText UpperCase(std::string_view text);
