// Listing annotation: applies TALM.DAT's records to one listing, raising the
// count of every entry that was downloaded: its counter in brackets after
// the name, or else its "Times Downloaded" line, made when it has none.
// Every other byte of the listing stays as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "counter/listing_layout.h"
#include "counter/night_names.h"

// Applies TALM.DAT to the listing in one pass: the listing is read once and,
// when anything in it was downloaded, written once beside it and renamed
// over it. The screen shows each count as it rises, batch by batch of 20
// records. `listingIndex` (1-based) ties the listing to
// the night's journal, so a night finished by a later run counts in it only
// the records it has not counted yet; 0 applies all of TALM.DAT. The
// listing's lines are read as `layout` writes them.
// `night`, when given, holds the night's downloads for every listing of the
// night, read from TALM.DAT by the first listing that needs them.
void AnnotateListing(std::string_view listingPath, int listingIndex = 0, const ListingLayout& layout = FilesBbsLayout(),
                     NightNames* night = nullptr);

// For tests: runs each time the pass over a listing has read to the
// file's end, before it looks at the file again, once the journal names the
// copy that is to replace the listing, and once the rewritten listing has
// taken the name, before the old file is watched for late lines; empty for
// none.
enum class ListingMoment { kReadToEnd, kIntentWritten, kReplaced };
void SetListingHook(std::function<void(ListingMoment)> hook);

// A replacement that a stopped run had begun: lines that another program
// appended to the listing after the copy was made (past the `read` bytes
// the copy holds, and past what the stopped run carried over already,
// which is all the copy holds beyond its `copyBytes`) go to the end of the
// copy before it takes the listing's place. Kept, not counted, as lines
// that come during a replacement are.
void CarryAppendedToCopy(std::string_view listingPath, std::string_view copyPath, std::int64_t read,
                         std::int64_t copyBytes);

// What a night would count in a listing, found by the night's own pass over
// it with nothing written: each entry that would be counted, in the
// listing's order. `downloads` holds each name with how often it was
// downloaded. `changed` says why the night would leave the listing alone
// (it changed while it was read), empty when it would not.
struct ForeseenCount {
    std::string entryName;  // as the listing writes it
    enum class Kind : std::uint8_t { kBracket, kCountLine, kNewCountLine } kind = Kind::kNewCountLine;
    std::int64_t downloads = 0;
    std::int32_t oldCount = 0;
    std::int32_t newCount = 0;
    // The bracket counter as it stands and as it would be written.
    std::string oldBracket, newBracket;
};
std::vector<ForeseenCount> ForeseeListing(std::string_view listingPath,
                                          const std::vector<std::pair<std::string, std::int64_t>>& downloads,
                                          std::string& changed, const ListingLayout& layout = FilesBbsLayout());

LineText PadRight(std::string_view text, std::size_t length);
