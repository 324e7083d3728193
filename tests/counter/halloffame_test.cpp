// The Hall of Fame's pieces: what it takes from a listing, the ranking, and
// the bulletin's lines.
#include "counter/halloffame.h"

#include "counter/counter_fixture.h"

using testing_support::Crlf;

namespace {

// It must start with a blank: that is what makes the line a continuation of the entry above it.
const std::string kCount = "                               | Times Downloaded: ";

class HallOfFameListing : public CounterTree {};

}  // namespace

// Entries without a count are left out, so each one whose description is checked carries a count
// line, and NOCOUNT.ZIP must be missing from the result.
TEST_F(HallOfFameListing, DescriptionsFromEveryLayout) {
    tree.Write("FILES/A.BBS", Crlf({
                                  "PCB.ZIP         12345  05-20-95  After size and date.",
                                  kCount + "3",
                                  "SLASH.ZIP       12345  12/15/2010  Date with slashes.",
                                  kCount + "3",
                                  "BBS.ZIP      Right after the name.",
                                  kCount + "3",
                                  // A number and no date is description, not a size.
                                  "YEAR.ZIP     1995  edition of the almanac.",
                                  kCount + "3",
                                  "BARE.ZIP",
                                  "  RBBS continuation, two blanks.",
                                  kCount + "3",
                                  // A count line before the description: the text after it.
                                  "LATE.ZIP",
                                  kCount + "3",
                                  "                               | Came after the count.",
                                  "NOCOUNT.ZIP  Never counted.",
                                  "  Count-like text without the words: Downloaded 9 times.",
                              }));
    auto entries = ListingEntries("C:\\FILES\\A.BBS");
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& e : entries) got.emplace_back(e.name, e.description);
    // YEAR.ZIP keeps its 1995 and both blanks because no date follows the number. "Downloaded 9
    // times" is not the wording of a count line, so NOCOUNT.ZIP stays uncounted.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"PCB.ZIP", "After size and date."},
                       {"SLASH.ZIP", "Date with slashes."},
                       {"BBS.ZIP", "Right after the name."},
                       {"YEAR.ZIP", "1995  edition of the almanac."},
                       {"BARE.ZIP", "RBBS continuation, two blanks."},
                       {"LATE.ZIP", "Came after the count."},
                   }));
}

// Names as the listing writes them (unpadded, long, in any case), TAB
// continuation lines, and counters in brackets after the name, which win
// over a count line under the entry.
TEST_F(HallOfFameListing, CountsAndNamesOfRealListings) {
    // substr(1) drops the leading blank so that the TAB is the line's first character. These lines
    // end in a bare LF.
    tree.Write("FILES/A.BBS", "2all.zip  12/15/2010 06:59 PM  91458 Bytes\n\t" + kCount.substr(1) + "4\n" +
                                  "syncterm-1.2b-src.tgz  Source.\n" + kCount + "2\n" +
                                  "PB_220.ZIP  [809]  Superb BBS program\n" + kCount + "3\n" +
                                  "ZONE66G.ZIP  [00] **ZONE 66**\n" + "2ALL.ZIP  the same name again\n" + kCount +
                                  "50\n");
    auto entries = ListingEntries("C:\\FILES\\A.BBS");
    std::vector<std::string> got;
    for (const auto& e : entries) got.push_back(e.name + " " + std::to_string(e.count) + " " + e.description);
    // The bracket's 809 beats the 3 beneath it, and [00] counts as 0 yet still makes an entry. A
    // date with no size before it stays in the description. The second 2ALL.ZIP, with its 50, is
    // dropped: the first entry of a name stands, whatever the case.
    EXPECT_EQ(
        got, (std::vector<std::string>{"2all.zip 4 12/15/2010 06:59 PM  91458 Bytes", "syncterm-1.2b-src.tgz 2 Source.",
                                       "PB_220.ZIP 809 Superb BBS program", "ZONE66G.ZIP 0 **ZONE 66**"}));
}

TEST(HallOfFameText, LinesStayOnTheScreenAndCarryNoControlBytes) {
    std::vector<HallOfFameEntry> ranked = {
        {"LONG.ZIP", 5, std::string(60, 'x')},
        {"ESC.ZIP", 4, "\x1b[2JCleared\x07 your\tscreen"},
        {"NODESC.ZIP", 3, ""},
    };
    std::string text = HallOfFameText(ranked, "01-02-2026", false);
    std::size_t start = 0;
    int lines = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        // The last line needs its CRLF too. Stopping here also keeps the loop finite: npos + 2
        // wraps round to 1, and the search would start over.
        ASSERT_NE(end, std::string::npos);
        std::string line = text.substr(start, end - start);
        EXPECT_LE(line.size(), 79u) << line;
        // Unsigned, because bytes from 0x80 up would be negative in a signed char and fail here.
        for (unsigned char c : line) EXPECT_GE(c, 0x20) << line;
        start = end + 2;
        ++lines;
    }
    EXPECT_EQ(lines, 8);
    // The name is padded to 12 and followed by two blanks, so the description starts after 32
    // characters, and 79 - 32 leaves room for 47 of the 60 x's.
    EXPECT_NE(text.find("   1           5  LONG.ZIP      " + std::string(47, 'x') + "\r\n"), std::string::npos);
    // Each control byte becomes one blank: the ESC before "[2J", the BEL next to a blank already
    // there, and the TAB.
    EXPECT_NE(text.find("   2           4  ESC.ZIP        [2JCleared  your screen\r\n"), std::string::npos);
    // No blanks after a name without a description.
    EXPECT_NE(text.find("   3           3  NODESC.ZIP\r\n"), std::string::npos);
}

TEST(HallOfFameRank, HighestCountPerNameThenByName) {
    std::vector<std::vector<HallOfFameEntry>> listings = {
        {{"B.ZIP", 5, "b in one"}, {"A.ZIP", 2, "a in one"}, {"Z.ZIP", 0, ""}, {"N.ZIP", -7, ""}},
        {{"A.ZIP", 9, "a in two"}, {"B.ZIP", 5, "b in two"}, {"C.ZIP", 5, "c"}},
    };
    auto ranked = RankHallOfFame(listings, 20);
    std::vector<std::string> got;
    for (const auto& e : ranked) got.push_back(e.name + " " + std::to_string(e.count) + " " + e.description);
    // A.ZIP takes the 9 and the description that goes with it. B.ZIP has 5 in both listings and
    // keeps the first one's text. B and C tie, so the name decides; counts of 0 and -7 are not
    // ranked.
    EXPECT_EQ(got, (std::vector<std::string>{"A.ZIP 9 a in two", "B.ZIP 5 b in one", "C.ZIP 5 c"}));
    EXPECT_EQ(RankHallOfFame(listings, 1).size(), 1u);
}

TEST(HallOfFameRank, OneLineForANameWrittenInEitherCase) {
    // The spelling that comes with the higher count is the one kept.
    auto ranked = RankHallOfFame({{{"8n1.lha", 3, "lower"}}, {{"8N1.LHA", 7, "upper"}}}, 20);
    ASSERT_EQ(ranked.size(), 1u);
    EXPECT_EQ(ranked[0].name + " " + std::to_string(ranked[0].count), "8N1.LHA 7");
}
