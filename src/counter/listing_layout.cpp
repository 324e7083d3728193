/*
 * Binds the FILES.BBS line rules into a table of function pointers, so that a listing can be read
 * through a layout chosen once by name.
 */
#include "counter/listing_layout.h"

namespace {

constexpr ListingLayout kListingLayouts[] = {
    {.name = "files.bbs",
     .isContinuation = IsContinuationLine,
     .entryName = EntryName,
     .counterBesideName = FindBracketCounter,
     .withCounter = WithBracketCount,
     .isCountLine = IsCountLine,
     .countOfLine = CountOfLine,
     .countLine = CountLineText,
     .entryDescription = EntryDescription,
     .continuationDescription = ContinuationDescription},
};

}  // namespace

// Relies on the files.bbs row standing first in the table.
const ListingLayout& FilesBbsLayout() { return kListingLayouts[0]; }

const ListingLayout* FindListingLayout(std::string_view name) {
    for (const ListingLayout& l : kListingLayouts)
        if (AsciiUpper(l.name) == AsciiUpper(name)) return &l;
    return nullptr;
}
