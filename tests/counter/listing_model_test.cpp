// The listing checker of the whole-run tests against bytes worked out by
// hand. The same table says, case by case, what a night makes of a
// listing's line ends, names, count lines and bracket counters.

#include "support/listing_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing_support::ExpectedListing;

const std::string P = std::string(31, ' ') + "| Times Downloaded: ";

struct ListingCase {
    const char* label;
    std::string before;
    std::vector<std::string> downloads;
    std::string after;
};

void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.label; }

class ExpectedListingTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(ExpectedListingTest, HandWorkedBytes) {
    EXPECT_EQ(ExpectedListing(GetParam().before, GetParam().downloads), GetParam().after);
}

std::vector<std::string> Many(const std::string& name, int n) { return std::vector<std::string>(n, name); }

const std::string kName91 = std::string(79, 'L') + ".ZIP" + std::string(8, 'x');

INSTANTIATE_TEST_SUITE_P(
    LineEnds, ExpectedListingTest,
    ::testing::Values(
        ListingCase{"Lf", "A.ZIP  desc\n  more\nB.ZIP  x\n", {"A.ZIP"}, "A.ZIP  desc\n  more\n" + P + "1\nB.ZIP  x\n"},
        ListingCase{"LoneCr", "A.ZIP  d\rB.ZIP  x\r", {"B.ZIP"}, "A.ZIP  d\rB.ZIP  x\r" + P + "1\r"},
        // CR CR LF is a lone CR and then an empty line, which is an entry
        // line of its own: the description after it is no longer A's.
        ListingCase{"CrCrLf",
                    "A.ZIP  d\r\r\n  more\r\r\nB.ZIP  x\r\r\n",
                    {"A.ZIP"},
                    "A.ZIP  d\r" + P + "1\r\r\n  more\r\r\nB.ZIP  x\r\r\n"},
        ListingCase{"MixedEndsEachKept",
                    "A.ZIP  d\r\n  e\n  f\rB.ZIP\n",
                    {"A.ZIP", "B.ZIP"},
                    "A.ZIP  d\r\n  e\n  f\r" + P + "1\rB.ZIP\n" + P + "1\n"},
        ListingCase{"NoFinalEnd", "A.ZIP  d\r\n  more", {"A.ZIP"}, "A.ZIP  d\r\n  more\r\n" + P + "1"},
        ListingCase{
            "NoFinalEndTakesFirstEnd", "A.ZIP  d\n  e\r\n  more", {"A.ZIP"}, "A.ZIP  d\n  e\r\n  more\n" + P + "1"},
        ListingCase{"NoLineEndAtAll", "A.ZIP", {"A.ZIP"}, "A.ZIP\r\n" + P + "1"},
        ListingCase{"CtrlZInTheMiddle",
                    "A.ZIP  d\r\n\x1a"
                    "B.ZIP  x\r\n",
                    {"A.ZIP", "B.ZIP"},
                    "A.ZIP  d\r\n" + P +
                        "1\r\n\x1a"
                        "B.ZIP  x\r\n"},
        ListingCase{"CtrlZAfterAnEnd", "A.ZIP  d\r\n\x1a", {"A.ZIP"}, "A.ZIP  d\r\n" + P + "1\r\n\x1a"},
        ListingCase{"CtrlZRightAfterTheText",
                    "A.ZIP  d\r\nB.ZIP  x\x1a\x1a",
                    {"B.ZIP"},
                    "A.ZIP  d\r\nB.ZIP  x\r\n" + P + "1\x1a\x1a"},
        ListingCase{"CtrlZEndsALoneCr", "A.ZIP  d\r\x1a\n", {"A.ZIP"}, "A.ZIP  d\r" + P + "1\r\x1a\n"}),
    [](const auto& info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(
    EntriesAndNames, ExpectedListingTest,
    ::testing::Values(
        ListingCase{"TabContinuations",
                    "A.ZIP\tdesc\r\n\tmore\r\nB.ZIP\r\n",
                    {"A.ZIP"},
                    "A.ZIP\tdesc\r\n\tmore\r\n" + P + "1\r\nB.ZIP\r\n"},
        ListingCase{"TabLedCountLine",
                    "A.ZIP\tdesc\r\n\tmore\r\n\t| Times Downloaded: 4\r\nB.ZIP\r\n",
                    {"A.ZIP"},
                    "A.ZIP\tdesc\r\n\tmore\r\n" + P + "5\r\nB.ZIP\r\n"},
        ListingCase{"UnpaddedNames",
                    "2all.zip  12/15/2010 06:34 PM  11258 Bytes\r\n" + std::string(33, ' ') +
                        "2all v1.00\r\n4btmutil.zip  12/16/2010 08:17 PM  6005 Bytes\r\n",
                    {"2ALL.ZIP", "2all.zip", "4BTMUTIL"},
                    "2all.zip  12/15/2010 06:34 PM  11258 Bytes\r\n" + std::string(33, ' ') + "2all v1.00\r\n" + P +
                        "2\r\n4btmutil.zip  12/16/2010 08:17 PM  6005 Bytes\r\n"},
        ListingCase{"LongNamesSharingTwelve",
                    "syncterm-1.2a-src.tgz  a\nsyncterm-1.2b-src.tgz  b\n",
                    {"syncterm-1.2b-src.tgz", "syncterm-1.2"},
                    "syncterm-1.2a-src.tgz  a\nsyncterm-1.2b-src.tgz  b\n" + P + "1\n"},
        ListingCase{"NameIsTheWholeFirstWord",
                    "GAME.ZIP2  x\r\nGAME.ZIP\r\n",
                    {"GAME.ZIP"},
                    "GAME.ZIP2  x\r\nGAME.ZIP\r\n" + P + "1\r\n"},
        ListingCase{
            "LowerCaseListingUpperCaseLog", "8n1.lha  x\r\n", {"8N1.LHA", "8n1.LHA"}, "8n1.lha  x\r\n" + P + "2\r\n"},
        ListingCase{"LogNameTrailingBlanksDropped", "8N1.LHA  x\r\n", {"8n1.lha   "}, "8N1.LHA  x\r\n" + P + "1\r\n"},
        ListingCase{"LogNameLeadingBlankMatchesNothing", "8N1.LHA  x\r\n", {" 8N1.LHA", ""}, "8N1.LHA  x\r\n"},
        ListingCase{"FirstEntryOfANameOnly",
                    "INTRO28  one\r\nINTRO28  two\r\n",
                    {"intro28", "INTRO28", "Intro28"},
                    "INTRO28  one\r\n" + P + "3\r\nINTRO28  two\r\n"},
        ListingCase{"EmptyLineEndsTheEntry",
                    "  header\r\nA.ZIP\r\n  d\r\n\r\n  orphan\r\n",
                    {"A.ZIP"},
                    "  header\r\nA.ZIP\r\n  d\r\n" + P + "1\r\n\r\n  orphan\r\n"},
        ListingCase{"Name91CountsLongerNowhere",
                    kName91 + " a\r\n" + kName91 + "y b\r\n",
                    {kName91, kName91 + "y"},
                    kName91 + " a\r\n" + P + "1\r\n" + kName91 + "y b\r\n"},
        ListingCase{"NothingMatchedUnchanged",
                    "  h\r\nA.ZIP\r\n\x1a"
                    "B.ZIP\n",
                    {"B.ZIP", "C.ZIP"},
                    "  h\r\nA.ZIP\r\n\x1a"
                    "B.ZIP\n"}),
    [](const auto& info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(
    CountLines, ExpectedListingTest,
    ::testing::Values(
        ListingCase{"Raised", "A.ZIP\n  d\n" + P + "41\nB.ZIP\n", Many("A.ZIP", 2), "A.ZIP\n  d\n" + P + "43\nB.ZIP\n"},
        ListingCase{"OwnLayoutRewritten",
                    "A.ZIP\r\n  Times Downloaded:7\r\n  d\r\n",
                    {"A.ZIP"},
                    "A.ZIP\r\n" + P + "8\r\n  d\r\n"},
        ListingCase{"TextAfterNumberRestarts",
                    "A.ZIP\r\n  | Times Downloaded: 12 times\r\n",
                    {"A.ZIP"},
                    "A.ZIP\r\n" + P + "1\r\n"},
        ListingCase{"FirstCountLineOnly",
                    "A.ZIP\r\n" + P + "3\r\n" + P + "9\r\n",
                    {"A.ZIP"},
                    "A.ZIP\r\n" + P + "4\r\n" + P + "9\r\n"},
        ListingCase{"NegativeCount", "A.ZIP\r\n" + P + "-5\r\n", Many("A.ZIP", 3), "A.ZIP\r\n" + P + "-2\r\n"},
        ListingCase{"StopsAtTheLargest",
                    "A.ZIP\r\n" + P + "2147483646\r\nB.ZIP\r\n" + P + "99999999999\r\n",
                    {"A.ZIP", "A.ZIP", "B.ZIP"},
                    "A.ZIP\r\n" + P + "2147483647\r\nB.ZIP\r\n" + P + "2147483647\r\n"},
        ListingCase{"WordsPast255NotACountLine",
                    "A.ZIP\r\n " + std::string(254, 'x') + "Times Downloaded: 3\r\n",
                    {"A.ZIP"},
                    "A.ZIP\r\n " + std::string(254, 'x') + "Times Downloaded: 3\r\n" + P + "1\r\n"},
        ListingCase{"CountLineWithoutEndKeepsNone", "A.ZIP\n" + P + "5", {"A.ZIP"}, "A.ZIP\n" + P + "6"}),
    [](const auto& info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(
    Brackets, ExpectedListingTest,
    ::testing::Values(
        ListingCase{"OneDigit",
                    "1WOLF3D.ZIP   [0]  Wolfenstein 3-D\r\n",
                    {"1wolf3d.zip"},
                    "1WOLF3D.ZIP   [1]  Wolfenstein 3-D\r\n"},
        ListingCase{"ZeroPadded", "ZONE66G.ZIP  [00] **ZONE 66**\r\n", Many("ZONE66G.ZIP", 3),
                    "ZONE66G.ZIP  [03] **ZONE 66**\r\n"},
        ListingCase{"TosserZeroPadded", "NAME.EXT     [000] description\n", Many("NAME.EXT", 12),
                    "NAME.EXT     [012] description\n"},
        ListingCase{"BlankPadded", "A.ZIP [ 3] x\r\n", Many("A.ZIP", 2), "A.ZIP [ 5] x\r\n"},
        ListingCase{"BlankPaddedFillsItsWidth",
                    "A.ZIP [ 9] x\r\nB.ZIP [ 99] y\r\n",
                    {"A.ZIP", "B.ZIP"},
                    "A.ZIP [10] x\r\nB.ZIP [100] y\r\n"},
        ListingCase{"ThreeDigits",
                    "PB_220.ZIP  [809]  Superb BBS program\r\n",
                    {"PB_220.ZIP"},
                    "PB_220.ZIP  [810]  Superb BBS program\r\n"},
        ListingCase{"TabsAroundIt", "A.ZIP\t[7]\tx\r\n", {"A.ZIP"}, "A.ZIP\t[8]\tx\r\n"},
        ListingCase{"NineToTenEatsABlank", "A.ZIP  [9]  desc\r\n", {"A.ZIP"}, "A.ZIP  [10] desc\r\n"},
        ListingCase{"NineToTenKeepsTheLastBlank", "A.ZIP  [9] desc\r\n", {"A.ZIP"}, "A.ZIP  [10] desc\r\n"},
        ListingCase{"NineToTenNoBlank", "A.ZIP [9]desc\r\n", {"A.ZIP"}, "A.ZIP [10]desc\r\n"},
        ListingCase{"ZeroToTen", "X.ZIP [0]  d\n", Many("X.ZIP", 10), "X.ZIP [10] d\n"},
        ListingCase{"NinetyNineToHundredEatsABlank", "A.ZIP  [99]   desc\r\n", {"A.ZIP"}, "A.ZIP  [100]  desc\r\n"},
        ListingCase{"NinetyNineToHundredNoBlankToEat",
                    "A.ZIP [99] x\r\nB.ZIP [99]\r\n",
                    {"A.ZIP", "B.ZIP"},
                    "A.ZIP [100] x\r\nB.ZIP [100]\r\n"},
        ListingCase{
            "ExistingCountLineLeftAsItIs", "A.ZIP [4] x\r\n" + P + "7\r\n", {"A.ZIP"}, "A.ZIP [5] x\r\n" + P + "7\r\n"},
        ListingCase{"NotACounter",
                    "A.ZIP [x] d\nB.ZIP [3 ] d\nC.ZIP d [3]\nD.ZIP [ ] d\nE.ZIP[3] d\n",
                    {"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP", "E.ZIP"},
                    "A.ZIP [x] d\n" + P + "1\nB.ZIP [3 ] d\n" + P + "1\nC.ZIP d [3]\n" + P + "1\nD.ZIP [ ] d\n" + P +
                        "1\nE.ZIP[3] d\n"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
