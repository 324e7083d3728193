// How a listing writes its entries: which lines start an entry and which
// continue it, the entry's name, where its count stands (beside the name, or
// on a count line under the entry) and where its description is. A layout is
// one file of rules plus one row of the table in listing_layout.cpp. Its
// rules are called once a line at most, through the layout a listing is read
// with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "counter/listing_entries.h"

struct ListingLayout {
    std::string_view name;  // as the sysop names the layout

    // A line that belongs to the entry above it; every other line starts an
    // entry (or is a header, whose name matches no download).
    bool (*isContinuation)(std::string_view line);
    std::string_view (*entryName)(std::string_view line);

    // The count an entry line keeps beside its name, and that line with the
    // count raised, every other byte kept.
    std::optional<BracketCounter> (*counterBesideName)(std::string_view line);
    std::string (*withCounter)(std::string_view line, const BracketCounter& counter, std::int32_t count);

    // The continuation line that holds an entry's count, the count it holds,
    // and the line a count is written as (an entry without one gets it).
    bool (*isCountLine)(std::string_view line);
    std::int32_t (*countOfLine)(std::string_view line);
    LineText (*countLine)(std::int32_t count);

    // The description: on the entry line from `from` on (after the name and
    // its counter), or on a continuation line.
    std::string_view (*entryDescription)(std::string_view line, std::size_t from);
    std::string_view (*continuationDescription)(std::string_view line);
};

// FILES.BBS: names at the line's start, "Times Downloaded" count lines,
// counters in brackets after the name.
const ListingLayout& FilesBbsLayout();

// The layout of that name (the case of its letters aside); null for none.
const ListingLayout* FindListingLayout(std::string_view name);
