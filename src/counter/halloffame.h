// The Hall of Fame: after a counting run that ends normally, a bulletin of
// the most downloaded files across the configured listings, written where
// /Y says (/X: how many). It is written beside its place and renamed over
// it, so a caller who reads it while the run ends sees the old bulletin or
// the new one, never half of one.
//
// The counts are the listings' own: their "Times Downloaded" lines, or the
// counters in brackets after the names. A name listed
// in more than one listing gets one line with the highest of its counts
// (each listing counts the same downloads, so adding them would count them
// twice); within one listing only its first entry of a name counts, as in
// the annotation. Entries without a count, or with a count of 0 or less,
// are left out, and so are names of TALM.CFG's NOFILE= lines; ties are
// ranked by name.
//
// Two forms: plain text, or ANSI colour for a file named *.ANS. The host
// setting TALLYMERE_HALL_OF_FAME (plain or ansi) chooses a form whatever
// the name.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "counter/listing_layout.h"

enum class HallOfFameForm { kByName, kPlain, kAnsi };

struct HallOfFameEntry {
    std::string name;  // the entry's first word
    std::int32_t count = 0;
    std::string description;  // the first line of the description
};

struct HallOfFameUnit {
    // The listings the run annotated, in order, with the path it found them by.
    std::array<PathText, 100> listings;
    int listingCount = 0;
    HallOfFameForm form = HallOfFameForm::kByName;
};
extern HallOfFameUnit hallOfFame;

// Reads TALLYMERE_HALL_OF_FAME; a value that is neither plain nor ansi
// ends the program with one line on standard error and exit code 1.
void HallOfFameStart();

// The driver notes each listing it annotated.
void NoteHallOfFameListing(std::string_view listingPath);
// Writes the bulletin when /Y was given.
void WriteHallOfFame();

// Writes a bulletin's bytes beside `path` and renames them over it; a
// failure leaves the old bulletin whole and ends the run through the
// run-time error path.
void WriteBulletinFile(std::string_view path, std::string_view text);

// The pieces, for tests: the entries of one listing in file order (those
// without a count too when `uncounted`, with a count of 0), the ranking
// across listings, and the bulletin's bytes.
std::vector<HallOfFameEntry> ListingEntries(std::string_view listingPath,
                                            const ListingLayout& layout = FilesBbsLayout(), bool uncounted = false);
std::vector<HallOfFameEntry> RankHallOfFame(const std::vector<std::vector<HallOfFameEntry>>& listings,
                                            std::size_t limit);
std::string HallOfFameText(const std::vector<HallOfFameEntry>& ranked, std::string_view date, bool ansi);
