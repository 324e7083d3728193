/*
 * Checks how download counts are read out of a listing's lines and written back into them. The
 * first tests call CountOfLine and PadRight directly. The others put a listing and a count file
 * into the fixture's tree, run AnnotateListing on the DOS path, and compare the screen, the
 * listing and TEMP.FIL. A failed run arrives as a platform::ProgramEnd exception, so those tests
 * can still look at what it left on disk.
 */
#include "counter/annotate.h"
#include "counter/listing_entries.h"

#include <filesystem>

#include "counter/import.h"
#include "counter_fixture.h"
#include "platform/process.h"

namespace {

const std::string kPrefix(kCountLinePrefix);

struct CountCase {
    std::string afterPrefix;
    std::int32_t count;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in CountCase's namespace.
// The quotes make cases such as "" and "   " tell apart in a test's output.
void PrintTo(const CountCase& c, std::ostream* os) { *os << '"' << c.afterPrefix << '"'; }

class CountOfLineTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountOfLineTest, NumberAfterColumn51) {
    // Blanks and one sign may come before the digits, but anything after them, even a blank, makes
    // the count 0. A number too large stops at 2147483647 instead of wrapping.
    EXPECT_EQ(CountOfLine(kPrefix + GetParam().afterPrefix), GetParam().count);
}

INSTANTIATE_TEST_SUITE_P(Cases, CountOfLineTest,
                         ::testing::Values(CountCase{"41", 41}, CountCase{"   41", 41}, CountCase{"0041", 41},
                                           CountCase{"+7", 7}, CountCase{"-5", -5}, CountCase{"", 0},
                                           CountCase{"   ", 0}, CountCase{"+", 0}, CountCase{"41 ", 0},
                                           CountCase{"41x", 0}, CountCase{"4 1", 0}, CountCase{"$1F", 0},
                                           CountCase{"32767", 32767}, CountCase{"40000", 40000},
                                           CountCase{"2147483647", 2147483647}, CountCase{"2147483648", 2147483647},
                                           CountCase{"99999999999999999999", 2147483647}));

TEST(CountOfLine, TheNumberAfterTimesDownloadedCounts) {
    // Whatever the layout before the words, digits included; a ":" and
    // blanks may follow them.
    EXPECT_EQ(CountOfLine(std::string(51, '9') + "12"), 0);
    EXPECT_EQ(CountOfLine("  Times Downloaded: 41"), 41);
    EXPECT_EQ(CountOfLine(" 99 | Times Downloaded:7"), 7);
    EXPECT_EQ(CountOfLine("  Times Downloaded   12"), 12);
    EXPECT_EQ(CountOfLine("  Times Downloaded:: 12"), 0);
    EXPECT_EQ(CountOfLine("  Times Downloaded: 12 times"), 0);
    EXPECT_EQ(CountOfLine("  Downloaded: 12"), 0);
}

TEST(PadRight, FillsWithBlanksAndKeepsLongerTexts) {
    EXPECT_EQ(PadRight("GAME.ZIP", 13).str(), "GAME.ZIP     ");
    EXPECT_EQ(PadRight("", 3).str(), "   ");
    EXPECT_EQ(PadRight("ABCDEFGH.ZIP", 12).str(), "ABCDEFGH.ZIP");
    EXPECT_EQ(PadRight("ABCDEFGH.ZIP", 5).str(), "ABCDEFGH.ZIP");
    // The result holds at most 255 characters, so a width of 300 is cut to that.
    EXPECT_EQ(PadRight("x", 300).size(), 255u);
}

class AnnotateListingTest : public CounterTree {};

TEST_F(AnnotateListingTest, NoRoomEndsTheRunWithTheListingUnchanged) {
    // Going on would archive the listing's downloads uncounted.
    const std::string listing = "GAME.ZIP     12345  A game\r\n  desc\r\nOTHER.ZIP    1\r\n";
    tree.Write("FILES/FILES.BBS", listing);
    WriteCountFile({"GAME.ZIP", "OTHER.ZIP"});
    platform::OverrideDiskFree(3, 0);

    try {
        AnnotateListing("C:\\FILES\\FILES.BBS");
        FAIL() << "the run went on";
    } catch (const platform::ProgramEnd& end) {
        EXPECT_EQ(end.runtimeError, 101);
    }

    // The count reaches the screen before the lack of room ends the run, and OTHER.ZIP is never
    // shown.
    EXPECT_EQ(Screen(), "Checking C:\\FILES\\FILES.BBS\r\nGAME.ZIP     :   1\r\n");
    EXPECT_EQ(tree.Read("FILES/FILES.BBS"), listing);
    // TEMP.FIL holds the listing as its first count would have made it;
    // nothing is left beside the listing.
    EXPECT_EQ(tree.Read("BBS/TEMP.FIL"),
              "GAME.ZIP     12345  A game\r\n  desc\r\n" + kPrefix + "1\r\nOTHER.ZIP    1\r\n");
    EXPECT_FALSE(tree.Exists("FILES/TALMCOPY.$$$"));
}

TEST_F(AnnotateListingTest, EachDownloadIsOneScreenLineAsLoggedWithItsRisingCount) {
    // The longest name a record holds, counts of one, two and three digits,
    // and a name logged in another case than the listing has it.
    const std::string longest(kRecordNameChars - 4, 'L');
    const std::string longName = longest + ".ZIP";
    tree.Write("FILES/FILES.BBS",
               longName + " x\r\nGAME.ZIP     x\r\n" + kPrefix + "98\r\nTOOL.ZIP  y\r\n" + kPrefix + "8\r\n");
    // GAME.ZIP is logged three times in mixed case and rises from 98 to 99, 100 and 101; TOOL.ZIP
    // goes from 8 to 9 and 10. The long name has no count line yet and starts at 1.
    WriteCountFile({"GAME.ZIP", "tool.zip", longName, "game.zip", "TOOL.ZIP", "GAME.ZIP"});
    AnnotateListing("C:\\FILES\\FILES.BBS");
    // One batch: its downloads in the order of their entries.
    EXPECT_EQ(Screen(), "Checking C:\\FILES\\FILES.BBS\r\n" + longName +
                            ":   1\r\n"
                            "GAME.ZIP     :  99\r\n"
                            "game.zip     :  100\r\n"
                            "GAME.ZIP     :  101\r\n"
                            "tool.zip     :   9\r\n"
                            "TOOL.ZIP     :  10\r\n");
}

// The 70 bytes are 16 for the listing line and 54 for the new count line: the prefix of 51, one
// digit and CR LF.
TEST_F(AnnotateListingTest, RoomForTheListingReplacesIt) {
    tree.Write("FILES/FILES.BBS", "GAME.ZIP     x\r\n");
    WriteCountFile({"GAME.ZIP"});
    // TEMP.FIL is 70 bytes: one more byte of room is enough.
    platform::OverrideDiskFree(3, 71);
    AnnotateListing("C:\\FILES\\FILES.BBS");
    EXPECT_EQ(tree.Read("FILES/FILES.BBS"), "GAME.ZIP     x\r\n" + kPrefix + "1\r\n");
}

TEST_F(AnnotateListingTest, ReadOnlyListingIsRunTimeErrorFive) {
    const std::string listing = "GAME.ZIP     x\r\n";
    tree.Write("FILES/FILES.BBS", listing);
    std::filesystem::permissions(tree.Path("FILES/FILES.BBS"), std::filesystem::perms::owner_read);
    WriteCountFile({"GAME.ZIP"});
    try {
        AnnotateListing("C:\\FILES\\FILES.BBS");
        FAIL() << "the run went on";
    } catch (const platform::ProgramEnd& end) {
        EXPECT_EQ(end.runtimeError, 5);
        EXPECT_EQ(end.exitCode, 5);
    }
    // The new text was already complete in TEMP.FIL when the replacement was refused, so the old
    // listing keeps its bytes.
    EXPECT_EQ(tree.Read("FILES/FILES.BBS"), listing);
    EXPECT_EQ(tree.Read("BBS/TEMP.FIL"), listing + kPrefix + "1\r\n");
}

// A missing listing is no error here: the second call returns normally, and neither call creates
// TEMP.FIL.
TEST_F(AnnotateListingTest, NothingButTheCheckingLineWithoutCountFile) {
    tree.Write("FILES/FILES.BBS", "GAME.ZIP     x\r\n");
    AnnotateListing("C:\\FILES\\FILES.BBS");
    AnnotateListing("C:\\FILES\\NOSUCH.BBS");
    EXPECT_EQ(Screen(), "Checking C:\\FILES\\FILES.BBS\r\nChecking C:\\FILES\\NOSUCH.BBS\r\n");
    EXPECT_FALSE(tree.Exists("BBS/TEMP.FIL"));
}

}  // namespace
