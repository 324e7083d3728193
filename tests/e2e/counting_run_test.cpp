// Whole runs of the counter: the listing rewrites, the orderly ends and the
// run-time error path.
#include "e2e/counting_run.h"

using namespace counting_run;

namespace {

// The screen line for the path in kConfig. The program shows the path in upper case, so the
// lower-case DIR= line in ConfigCases expects this same text.
const std::string kCheckingFiles = "Checking C:\\FILES\\FILES.BBS\r\n";
// The CR LF at the end lets the tests put this line after a DLST line or repeat it to build longer
// configurations.
const std::string kConfig = "DIR=C:\\FILES\\FILES.BBS\r\n";

// The arguments are swapped for std::string's count-and-character constructor. The round brackets
// matter: in braces the two values would be taken as a list of characters.
std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// Builds the count lines of one entry that is downloaded repeatedly, with both ends included. From
// 23 to 44 it gives 22 lines, and a `from` above `to` gives an empty string. The key must come
// already padded to 13 columns, since ShowCount adds no blanks.
std::string ScreenOfCounts(const std::string& key13, int from, int to) {
    std::string s;
    // The screen shows a count at least two columns wide, so 9 becomes " 9" while 10 stays as it
    // is. The listing itself takes the number without that blank.
    for (int i = from; i <= to; ++i) s += ShowCount(key13, (i < 10 ? " " : "") + std::to_string(i));
    return s;
}

// One row of the listing table. ListingRewrite writes `listing` and `log` to disk, runs the
// program once and compares the files and the screen with the last two fields. The rows are filled
// by position, so a change in the order of the fields must be made in each row too.
struct ListingCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores, as GoogleTest demands.
    const char* name;
    // Written to disk byte for byte. Rows about line ends spell out their own CR and LF instead of
    // going through Crlf.
    std::string listing;
    // Lines without their ends. Their number also sets how many progress marks the screen is
    // expected to show, whether or not a line is a download.
    std::vector<std::string> log;
    std::string expected;  // the listing after the run; equal to `listing` when nothing matched
    // Empty means that no entry matched, and the test then checks that the listing was left
    // unwritten. A row that changes the listing therefore has to give its screen lines here.
    std::string counts;    // the screen lines under the "Checking " line
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ListingCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

// An entry starts in column one, and lines that begin with a blank or a tab belong to it. A new
// count line goes in before the next entry or at the end. So with "GAME", "  more text", "OTHER"
// the count lands third, while an empty line after "GAME" is itself an entry and pushes the count
// up to second place.
std::vector<ListingCase> ListingCases() {
    // The name is filled to 13 columns, so it looks the same as the key on the screen. The 12345
    // after it is plain text to the counter: a first download still gives 1, not 12346.
    const std::string game = "GAME.ZIP     12345  A game";
    // A second entry that marks where the first one ends. It also shows that lines after an
    // insertion come through unchanged.
    const std::string other = "OTHER.ZIP        1  Other";
    // A worked row is MixedEndsAndCrCrLfKept. The text "GAME", CR, CR, LF is read as the entry
    // ended by a lone CR, then an empty line ended by CR LF. The empty line is an entry, so the
    // count goes between the two and takes the lone CR, which gives "GAME", CR, count, CR, CR, LF.
    return {
        {"FirstDownloadInsertedBeforeNextEntry",
         Crlf({game, "  more text", other}),
         {Download("GAME.ZIP")},
         Crlf({game, "  more text", CountLine("1"), other}),
         ShowCount("GAME.ZIP     ", " 1")},
        {"CountRaisedInPlace",
         Crlf({game, "  desc", CountLine("41"), "  after the count", other}),
         {Download("GAME.ZIP")},
         Crlf({game, "  desc", CountLine("42"), "  after the count", other}),
         ShowCount("GAME.ZIP     ", "42")},
        {"SingleDigitShownWithBlank",
         Crlf({game, CountLine("6")}),
         {Download("GAME.ZIP")},
         Crlf({game, CountLine("7")}),
         ShowCount("GAME.ZIP     ", " 7")},
        {"BlankAfterNumberRestarts",
         Crlf({game, CountLine("41 ")}),
         {Download("GAME.ZIP")},
         Crlf({game, CountLine("1")}),
         ShowCount("GAME.ZIP     ", " 1")},
        {"TextAfterNumberRestarts",
         Crlf({game, CountLine("41 times")}),
         {Download("GAME.ZIP")},
         Crlf({game, CountLine("1")}),
         ShowCount("GAME.ZIP     ", " 1")},
        {"LeadingBlanksAndZerosRead",
         Crlf({game, CountLine("  0041")}),
         {Download("GAME.ZIP")},
         Crlf({game, CountLine("42")}),
         ShowCount("GAME.ZIP     ", "42")},
        {"CountLineOfAnotherLayoutKeepsItsCount",
         Crlf({game, "  Times Downloaded: 41"}),
         {Download("GAME.ZIP")},
         Crlf({game, CountLine("42")}),
         ShowCount("GAME.ZIP     ", "42")},
        {"SignedCountRead",
         Crlf({game, CountLine("-5")}),
         {Download("GAME.ZIP")},
         Crlf({game, CountLine("-4")}),
         ShowCount("GAME.ZIP     ", "-4")},
        {"TimesInDescriptionStaysDescription",
         Crlf({game, " | New York Times, 1994 edition.", "  Downloaded by many", CountLine("9"), other}),
         {Download("GAME.ZIP")},
         Crlf({game, " | New York Times, 1994 edition.", "  Downloaded by many", CountLine("10"), other}),
         ShowCount("GAME.ZIP     ", "10")},
        {"CountLineGoesAfterTheDescription",
         Crlf({game, " | New York Times", "  more", other}),
         {Download("GAME.ZIP")},
         Crlf({game, " | New York Times", "  more", CountLine("1"), other}),
         ShowCount("GAME.ZIP     ", " 1")},
        {"EntryIsLastLine",
         Crlf({other, game}),
         {Download("GAME.ZIP")},
         Crlf({other, game, CountLine("1")}),
         ShowCount("GAME.ZIP     ", " 1")},
        {"DescriptionRunsToEnd",
         Crlf({game, "  one", "  two"}),
         {Download("GAME.ZIP")},
         Crlf({game, "  one", "  two", CountLine("1")}),
         ShowCount("GAME.ZIP     ", " 1")},
        {"EmptyLineIsAnEntry",
         Crlf({game, "", other}),
         {Download("GAME.ZIP")},
         Crlf({game, CountLine("1"), "", other}),
         ShowCount("GAME.ZIP     ", " 1")},
        // DOS names have no case: the log's is compared without it, and the
        // screen shows the name as the log gave it.
        {"NamesComparedWithoutCase",
         Crlf({"8n1.lha      A game"}),
         {Download("8N1.LHA")},
         Crlf({"8n1.lha      A game", CountLine("1")}),
         ShowCount("8N1.LHA      ", " 1")},
        {"TwoDownloadsInOneBatch", Crlf({game, CountLine("41"), other}), Downloads("GAME.ZIP", 2),
         Crlf({game, CountLine("43"), other}), ShowCount("GAME.ZIP     ", "42") + ShowCount("GAME.ZIP     ", "43")},
        {"TwentyFiveDownloadsInTwoBatches", Crlf({other, game}), Downloads("GAME.ZIP", 25),
         Crlf({other, game, CountLine("25")}), ScreenOfCounts("GAME.ZIP     ", 1, 25)},
        {"UnmatchedRecordsLeaveOthersAlone",
         Crlf({game, other}),
         {Download("NOSUCH.ZIP"), Download("OTHER.ZIP"), "(U),JOHN DOE,08-14-2026,21:05,GAME.ZIP,Z,2,1150"},
         Crlf({game, other, CountLine("1")}),
         ShowCount("OTHER.ZIP    ", " 1")},
        // The name is the entry's first word, compared whole.
        {"NameIsTheWholeFirstWord",
         Crlf({"ABCDEFGH.ZIPno blank here", "LONGNAME.ZIP", "syncterm-1.2a-src.tgz  a", "syncterm-1.2b-src.tgz\tb"}),
         {Download("ABCDEFGH.ZIP"), Download("LONGNAME.ZIP"), Download("syncterm-1.2b-src.tgz")},
         Crlf({"ABCDEFGH.ZIPno blank here", "LONGNAME.ZIP", CountLine("1"), "syncterm-1.2a-src.tgz  a",
               "syncterm-1.2b-src.tgz\tb", CountLine("1")}),
         ShowCount("LONGNAME.ZIP ", " 1") + ShowCount("syncterm-1.2b-src.tgz", " 1")},
        {"UnpaddedNameMatches",
         Crlf({"GAME.ZIP  12345 A game", "GAME.ZIP"}),
         {Download("GAME.ZIP")},
         Crlf({"GAME.ZIP  12345 A game", CountLine("1"), "GAME.ZIP"}),
         ShowCount("GAME.ZIP     ", " 1")},
        {"SameNameTwiceCountsAtTheFirst", Crlf({game, "GAME.ZIP     again"}), Downloads("GAME.ZIP", 2),
         Crlf({game, CountLine("2"), "GAME.ZIP     again"}),
         ShowCount("GAME.ZIP     ", " 1") + ShowCount("GAME.ZIP     ", " 2")},
        {"EmptyListingUnchanged", "", {Download("GAME.ZIP")}, "", ""},
        {"ContinuationLinesOnlyUnchanged",
         Crlf({"  GAME.ZIP     header", "  more"}),
         {Download("GAME.ZIP")},
         Crlf({"  GAME.ZIP     header", "  more"}),
         ""},
        // Every byte stays: long lines, the Ctrl-Z and what follows it (not
        // read as entries), the missing last line end.
        {"LongLinesAndTheCtrlZTailKept",
         game + "\r\n " + Repeat('a', 300) + "\r\n" + other + Repeat('b', 400) + "\x1A" + "GAME.ZIP after the mark",
         {Download("GAME.ZIP"), Download("OTHER.ZIP")},
         Crlf({game, " " + Repeat('a', 300), CountLine("1"), other + Repeat('b', 400)}) + CountLine("1") +
             "\x1AGAME.ZIP after the mark",
         ShowCount("GAME.ZIP     ", " 1") + ShowCount("OTHER.ZIP    ", " 1")},
        // What a line is, is decided from its first 255 characters.
        {"CountWordsPastColumn255AreDescription",
         Crlf({game, " " + Repeat('a', 260) + "Times Downloaded: 5"}),
         {Download("GAME.ZIP")},
         Crlf({game, " " + Repeat('a', 260) + "Times Downloaded: 5", CountLine("1")}),
         ShowCount("GAME.ZIP     ", " 1")},
        {"CarriageReturnAloneEndsALineAndStays",
         game + "\r  desc\r" + other + "\r",
         {Download("GAME.ZIP")},
         game + "\r  desc\r" + CountLine("1") + "\r" + other + "\r",
         ShowCount("GAME.ZIP     ", " 1")},
        // Each line keeps its own end; an added count line takes the end of
        // the line before it.
        {"LineFeedsKept",
         game + "\n  desc\n" + other + "\n",
         {Download("GAME.ZIP"), Download("OTHER.ZIP")},
         game + "\n  desc\n" + CountLine("1") + "\n" + other + "\n" + CountLine("1") + "\n",
         ShowCount("GAME.ZIP     ", " 1") + ShowCount("OTHER.ZIP    ", " 1")},
        {"MixedEndsAndCrCrLfKept",
         game + "\r\r\n" + other + "\n  desc\r\n" + CountLine("4") + "\n",
         {Download("GAME.ZIP"), Download("OTHER.ZIP")},
         game + "\r" + CountLine("1") + "\r\r\n" + other + "\n  desc\r\n" + CountLine("5") + "\n",
         ShowCount("GAME.ZIP     ", " 1") + ShowCount("OTHER.ZIP    ", " 5")},
        // The last line has no end: it takes the file's first, and the file
        // still ends without one.
        {"NoFinalLineEndStaysSo",
         game + "\n" + other,
         {Download("OTHER.ZIP")},
         game + "\n" + other + "\n" + CountLine("1"),
         ShowCount("OTHER.ZIP    ", " 1")},
        {"CtrlZAtTheEnd",
         Crlf({game}) + "\x1A",
         {Download("GAME.ZIP")},
         Crlf({game, CountLine("1")}) + "\x1A",
         ShowCount("GAME.ZIP     ", " 1")},
        {"TabStartsAContinuationLine",
         Crlf({game, "\tdescription", "\t" + CountLine("2").substr(1), other}),
         {Download("GAME.ZIP")},
         Crlf({game, "\tdescription", CountLine("3"), other}),
         ShowCount("GAME.ZIP     ", " 3")},
        // A counter in brackets after the name is the entry's count.
        {"BracketCountersRaisedInPlace",
         Crlf({"1WOLF3D.ZIP   [0]  Wolfenstein 3-D", "ZONE66G.ZIP  [00] **ZONE 66**", "A.ZIP\t[ 3] a",
               "PB_220.ZIP  [809]  Superb BBS program", CountLine("7")}),
         {Download("1wolf3d.zip"), Download("ZONE66G.ZIP"), Download("A.ZIP"), Download("PB_220.ZIP")},
         Crlf({"1WOLF3D.ZIP   [1]  Wolfenstein 3-D", "ZONE66G.ZIP  [01] **ZONE 66**", "A.ZIP\t[ 4] a",
               "PB_220.ZIP  [810]  Superb BBS program", CountLine("7")}),
         ShowCount("1wolf3d.zip  ", " 1") + ShowCount("ZONE66G.ZIP  ", " 1") + ShowCount("A.ZIP        ", " 4") +
             ShowCount("PB_220.ZIP   ", "810")},
        // A wider number eats blanks after the "]" while one stays, else
        // moves the rest of the line.
        {"BracketCountersWiden",
         Crlf({"A.ZIP [9]   a", "B.ZIP [9] b", "C.ZIP [99]  c", "D.ZIP [ 9]x", "E.ZIP [09]", "F.ZIP [99]"}),
         {Download("A.ZIP"), Download("B.ZIP"), Download("C.ZIP"), Download("D.ZIP"), Download("E.ZIP"),
          Download("F.ZIP")},
         Crlf({"A.ZIP [10]  a", "B.ZIP [10] b", "C.ZIP [100] c", "D.ZIP [10]x", "E.ZIP [10]", "F.ZIP [100]"}),
         ShowCount("A.ZIP        ", "10") + ShowCount("B.ZIP        ", "10") + ShowCount("C.ZIP        ", "100") +
             ShowCount("D.ZIP        ", "10") + ShowCount("E.ZIP        ", "10") + ShowCount("F.ZIP        ", "100")},
        // Counts are 32 bits wide: past the 16-bit limit, and stuck at the top.
        {"CountPast32767",
         Crlf({game, CountLine("32767")}),
         {Download("GAME.ZIP")},
         Crlf({game, CountLine("32768")}),
         ShowCount("GAME.ZIP     ", "32768")},
        {"CountOf40000Read",
         Crlf({game, CountLine("40000")}),
         {Download("GAME.ZIP")},
         Crlf({game, CountLine("40001")}),
         ShowCount("GAME.ZIP     ", "40001")},
        {"LargestCountStays",
         Crlf({game, CountLine("2147483647")}),
         {Download("GAME.ZIP")},
         Crlf({game, CountLine("2147483647")}),
         ShowCount("GAME.ZIP     ", "2147483647")},
        {"HugeCountReadAsLargest",
         Crlf({game, CountLine("99999999999")}),
         {Download("GAME.ZIP")},
         Crlf({game, CountLine("2147483647")}),
         ShowCount("GAME.ZIP     ", "2147483647")},
    };
}

// CountingRun already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class ListingRewrite : public CountingRun, public ::testing::WithParamInterface<ListingCase> {};

TEST_P(ListingRewrite, ListingScreenAndFiles) {
    const ListingCase& c = GetParam();
    tree.Write("BBS/TALM.CFG", kConfig);
    tree.Write("FILES/FILES.BBS", c.listing);
    // The stamp goes 400 days back so that a rewrite during the run shows up as a changed time.
    // With a fresh stamp, a rewrite within the same clock tick could look like no write.
    SetOld("FILES/FILES.BBS");
    // Read back from the disk instead of computed, because the file system may store the time more
    // coarsely than the clock gives it.
    auto before = Stamp("FILES/FILES.BBS");
    WriteLog(c.log);

    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0);
    // The number of marks follows from the log's length alone: 25 downloads and 25 uploads would
    // give the same import screen. The count lines come after the "Checking " line.
    EXPECT_EQ(Visible(r.out), Visible(ImportScreen(static_cast<int>(c.log.size())) + kCheckingFiles + c.counts));
    EXPECT_EQ(Visible(tree.Read("FILES/FILES.BBS")), Visible(c.expected));
    if (c.counts.empty()) {
        // Nothing matched: the listing is not even rewritten.
        EXPECT_EQ(Stamp("FILES/FILES.BBS"), before);
        // The scratch copy is missing too when nothing matched, so its presence after a run tells
        // that some listing was rewritten.
        EXPECT_FALSE(tree.Exists("BBS/TEMP.FIL"));
    } else {
        // The scratch copy stays behind, holding what the listing now holds.
        EXPECT_EQ(Visible(tree.Read("BBS/TEMP.FIL")), Visible(c.expected));
    }
    // Catches a work file left beside the listing as well as a listing that came back under
    // another name.
    EXPECT_EQ(Listing("FILES"), std::vector<std::string>{"FILES.BBS"});
    // Checked for the unmatched rows too: the log is archived and erased even when no count
    // changed.
    ExpectRotated(Crlf(c.log));
}

// The name generator replaces GoogleTest's plain index, so a single case can be picked by its name
// in a filter.
INSTANTIATE_TEST_SUITE_P(Cases, ListingRewrite, ::testing::ValuesIn(ListingCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- TALM.CFG ----

struct ConfigCase {
    // Used in the test's name through the generator below, with the same limits on its characters
    // as in ListingCase.
    const char* name;
    std::string config;
    // Relative to the root of the tree, with the host's slashes. The configuration names the same
    // file as a DOS path, possibly in another case.
    std::string logPath;  // where the one-line log is written
    // Holds everything from the end of the banner, because the messages of a search for the log
    // come before the import heading.
    std::string screen;   // after the banner
    std::string listing;  // FILES.BBS after the run
    // True in the two rows where the log is reached through the disk search. Without the setting a
    // find would be reported but not used, and the log would stay where it is.
    bool takeFinds;       // TALLYMERE_DISK_SEARCH=use
};
// Same purpose as for ListingCase: a failure names the case instead of dumping its bytes.
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

// The entry the tests below share. Its 12345 belongs to the text, so the first download gives a
// count line of 1.
const std::string kGame = "GAME.ZIP     12345  A game";

// The rows differ in TALM.CFG and in where the log lies. The listing and the single download are
// the same throughout, so the expected listing has the entry uncounted, counted once or, when it
// is named twice, counted twice.
std::vector<ConfigCase> ConfigCases() {
    // Put together here without the banner, since ImportScreen would include it and leave no room
    // for the search messages in between.
    const std::string import = kImportHead + Marks(1) + "\r\n";
    // The count as the screen shows it, with the leading blank. The listing text in `counted` has
    // the bare digit.
    const std::string one = ShowCount("GAME.ZIP     ", " 1");
    const std::string counted = Crlf({kGame, CountLine("1")});
    // Expected where no DIR= line is recognised, either because none is there or because the key
    // does not begin in column one.
    const std::string untouched = Crlf({kGame});
    return {
        {"LowerCasePathUsedInUpperCase", "dir=C:\\FILES\\FILES.BBS\r\nDIR=c:\\files\\files.bbs\r\n", "BBS/DOWNLOAD.TXT",
         import + kCheckingFiles + one, counted, false},
        {"KeysMustStartInColumnOne", " DIR=C:\\FILES\\FILES.BBS\r\n;DIR=C:\\FILES\\FILES.BBS\r\n", "BBS/DOWNLOAD.TXT",
         import, untouched, false},
        {"ListingNamedTwiceAnnotatedTwice", "DIR=C:\\FILES\\FILES.BBS\r\nDIR=C:\\FILES\\FILES.BBS\r\n",
         "BBS/DOWNLOAD.TXT", import + kCheckingFiles + one + kCheckingFiles + ShowCount("GAME.ZIP     ", " 2"),
         Crlf({kGame, CountLine("2")}), false},
        {"EmptyDirValueSkipped", "DIR=\r\nDIR=C:\\FILES\\FILES.BBS\r\n", "BBS/DOWNLOAD.TXT",
         import + "Required parameter missing\r\n" + kCheckingFiles + one, counted, false},
        {"SecondDlstWins", "DLST = C:\\LOGS\\FIRST.TXT\r\nDLST = c:\\logs\\second.txt\r\n" + kConfig, "LOGS/SECOND.TXT",
         import + kCheckingFiles + one, counted, false},
        {"ShortDlstSearchesForTheLog", "DLST\r\n" + kConfig, "BBS/DOWNLOAD.TXT",
         "\r\nSearching for DOWNLOAD.TXT file...Found it!\r\n\r\n" + import + kCheckingFiles + one, counted, true},
        {"MissingDlstTargetSearchesForTheLog", "DLST = C:\\NOWHERE\\DL.TXT\r\n" + kConfig, "BBS/DOWNLOAD.TXT",
         "\r\nSearching for DOWNLOAD.TXT file...Found it!\r\n\r\n" + import + kCheckingFiles + one, counted, true},
        {"NoDirLinesStillRotates", "; nothing to annotate\r\n", "BBS/DOWNLOAD.TXT", import, untouched, false},
    };
}

// Keeps this table apart from ListingRewrite's, since the two suites take different parameter
// types.
class Configuration : public CountingRun, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(Configuration, ScreenListingAndRotation) {
    const ConfigCase& c = GetParam();
    tree.Write("BBS/TALM.CFG", c.config);
    tree.Write("FILES/FILES.BBS", Crlf({kGame}));
    // Written in each case so that the last check can be made for the whole table. If the replaced
    // DLST line were obeyed, FIRST.ZIP would be imported and this file would be gone.
    tree.Write("LOGS/FIRST.TXT", Crlf({Download("FIRST.ZIP")}));
    WriteLog({Download("GAME.ZIP")}, c.logPath);
    // Has to come before Run, which copies the environment at the moment it starts the program.
    if (c.takeFinds) TakeSearchFinds();

    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Visible(r.out), Visible(kBanner + c.screen));
    EXPECT_EQ(Visible(tree.Read("FILES/FILES.BBS")), Visible(c.listing));
    // The archive is expected in BBS/OLDDLS.TXT even when the log itself lay in LOGS.
    ExpectRotated(Crlf({Download("GAME.ZIP")}), c.logPath);
    // A DLST line that a later one replaced names a log that is left alone.
    EXPECT_EQ(tree.Read("LOGS/FIRST.TXT"), Crlf({Download("FIRST.ZIP")}));
}

// GetParam hands each test one row of this table, and the row's name ends the test's name.
INSTANTIATE_TEST_SUITE_P(Cases, Configuration, ::testing::ValuesIn(ConfigCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- orderly ends ----

TEST_F(CountingRun, MissingConfigurationTouchesNothing) {
    WriteLog({Download("GAME.ZIP")});
    // Not a valid record, just bytes to recognise. If the program opened the count file for
    // writing before looking for its configuration, the text would change.
    tree.Write("BBS/TALM.DAT", "leftover");
    RunResult r = Run();
    // A missing configuration is an orderly end with exit code 0. Scripts can tell it from a good
    // run by the screen, not by the code.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Visible(r.out), Visible(kBanner + "\r\nTALM.CFG Not Found!\r\nProgram Terminated!\r\n\r\n"));
    EXPECT_EQ(tree.Read("BBS/DOWNLOAD.TXT"), Crlf({Download("GAME.ZIP")}));
    EXPECT_EQ(tree.Read("BBS/TALM.DAT"), "leftover");
    // The sorted names prove that no archive, scratch copy or journal was made before the program
    // gave up.
    EXPECT_EQ(Listing("BBS"), (std::vector<std::string>{"DOWNLOAD.TXT", "TALM.DAT"}));
}

// The DLST target does not exist and no DOWNLOAD.TXT is written in this tree, so the search runs
// and comes back empty. The program must then stop before it touches the listing, the archive or
// the leftover count file.
TEST_F(CountingRun, LogNowhereOnTheDriveTouchesNothing) {
    tree.Write("BBS/TALM.CFG", "DLST = C:\\LOGS\\DL.TXT\r\n" + kConfig);
    tree.Write("FILES/FILES.BBS", Crlf({kGame}));
    tree.Write("BBS/TALM.DAT", "leftover");
    tree.Write("BBS/OLDDLS.TXT", "old lines\r\n");
    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0);
    // "Found it!" is missing after the dots, unlike in the two search rows of ConfigCases, and no
    // import heading follows.
    EXPECT_EQ(Visible(r.out), Visible(kBanner + "\r\nSearching for DOWNLOAD.TXT file...\r\n"
                                                "\r\nUnable to find any new downloads!\r\n\r\n"));
    EXPECT_EQ(tree.Read("FILES/FILES.BBS"), Crlf({kGame}));
    EXPECT_EQ(tree.Read("BBS/TALM.DAT"), "leftover");
    EXPECT_EQ(tree.Read("BBS/OLDDLS.TXT"), "old lines\r\n");
    // No TEMP.FIL or journal has joined the three files that were there at the start.
    EXPECT_EQ(Listing("BBS"), (std::vector<std::string>{"OLDDLS.TXT", "TALM.CFG", "TALM.DAT"}));
}

// The limit is checked while the configuration is taken in, before the import. If it came later,
// the log and the leftover count file could already have changed.
TEST_F(CountingRun, MoreThanHundredListingsEndsBeforeTouchingAnything) {
    std::string config;
    // The same path 101 times is enough to pass the limit: the DIR= lines are counted, not the
    // different listings they name.
    for (int i = 0; i < 101; ++i) config += kConfig;
    tree.Write("BBS/TALM.CFG", config);
    tree.Write("FILES/FILES.BBS", Crlf({kGame}));
    WriteLog({Download("GAME.ZIP")});
    tree.Write("BBS/TALM.DAT", "leftover");
    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Visible(r.out),
              Visible(kBanner + "\r\nMore than 100 DIR= lines in TALM.CFG!\r\nProgram Terminated!\r\n\r\n"));
    EXPECT_EQ(tree.Read("FILES/FILES.BBS"), Crlf({kGame}));
    EXPECT_EQ(tree.Read("BBS/DOWNLOAD.TXT"), Crlf({Download("GAME.ZIP")}));
    EXPECT_EQ(tree.Read("BBS/TALM.DAT"), "leftover");
    EXPECT_EQ(Listing("BBS"), (std::vector<std::string>{"DOWNLOAD.TXT", "TALM.CFG", "TALM.DAT"}));
}

// The other side of the limit: 100 lines are accepted and worked through in the order of the
// configuration.
TEST_F(CountingRun, ExactlyHundredListingsAllAnnotated) {
    std::string config, screen = ImportScreen(1);
    // Configuration, files and expected screen grow together, so their order cannot drift apart.
    // The names run from L1.BBS to L100.BBS.
    for (int i = 1; i <= 100; ++i) {
        std::string name = "L" + std::to_string(i) + ".BBS";
        config += "DIR=C:\\FILES\\" + name + "\r\n";
        tree.Write("FILES/" + name, Crlf({kGame}));
        screen += "Checking C:\\FILES\\" + name + "\r\n" + ShowCount("GAME.ZIP     ", " 1");
    }
    tree.Write("BBS/TALM.CFG", config);
    WriteLog({Download("GAME.ZIP")});
    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Visible(r.out), Visible(screen));
    // The first and the last listing are read back; for those in between the screen text stands as
    // the proof.
    EXPECT_EQ(tree.Read("FILES/L1.BBS"), Crlf({kGame, CountLine("1")}));
    EXPECT_EQ(tree.Read("FILES/L100.BBS"), Crlf({kGame, CountLine("1")}));
    ExpectRotated(Crlf({Download("GAME.ZIP")}));
}

// TALM.DAT keeps names of up to 91 characters whole; a longer one is told
// to the sysop and counts nowhere, not even at an entry that begins alike.
TEST_F(CountingRun, NameLongerThanTheRecordHoldsCountsNowhere) {
    // The second name has 96 characters, and its first 91 are exactly the first name. If it were
    // cut to fit, it would match the entry of the shorter one and raise that count to 2.
    const std::string longest(91, 'n'), tooLong = std::string(91, 'n') + "x.zip";
    tree.Write("BBS/TALM.CFG", kConfig);
    tree.Write("FILES/FILES.BBS", Crlf({longest, tooLong}));
    WriteLog({Download(longest), Download(tooLong)});

    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0);
    // Both log lines count for the progress marks, but one count line appears. The name is wider
    // than 13 columns, so no blanks stand before the colon.
    EXPECT_EQ(Visible(r.out), Visible(ImportScreen(2) + kCheckingFiles + ShowCount(longest, " 1")));
    EXPECT_EQ(tree.Read("FILES/FILES.BBS"), Crlf({longest, CountLine("1"), tooLong}));
    // The message goes to the error stream, which leaves the screen text as it is. It quotes the
    // first 91 characters of the name, followed by dots.
    EXPECT_NE(
        r.err.find("tallymere: a download of a name longer than 91 characters counts nowhere: " + longest + "...\n"),
        std::string::npos)
        << r.err;
}

TEST_F(CountingRun, NightOverSeveralListingsScreenAndFiles) {
    // One night with everything a listing table can hold: batches of 20 that
    // straddle two entries, a listing named twice (its second pass goes on
    // from the first's counts), one found by the disk search, an empty DIR=
    // line and a listing that is nowhere.
    const std::string config =
        "DIR=C:\\FILES\\A.BBS\r\nDIR=c:\\files\\b.bbs\r\nDIR=C:\\FILES\\A.BBS\r\nDIR=C.BBS\r\n"
        "DIR=\r\nDIR=C:\\NOPE\\X.BBS\r\n";
    // The fourth line has a bare file name that is not in the current directory, which is what
    // sends the program to the disk search.
    tree.Write("BBS/TALM.CFG", config);
    // OTHER.ZIP starts at 41 and A.BBS is passed over twice, so it is expected at 42 and then 43.
    // GAME.ZIP has no count line and goes from 1 to 22, then on to 44.
    tree.Write("FILES/A.BBS", Crlf({kGame, "  desc", "OTHER.ZIP    1 other", CountLine("41")}));
    tree.Write("FILES/B.BBS", Crlf({"OTHER.ZIP    x"}));
    // The first GAME.ZIP entry is not filled to 12 columns: it counts all the same.
    tree.Write("OTHER/SUB/C.BBS", Crlf({"GAME.ZIP  x", "GAME.ZIP     y"}));
    // These 22 downloads fill the first batch of 20 and leave two for the next, which they share
    // with OTHER.ZIP. The upload added below makes no record but still counts as the 23rd of 24
    // log lines.
    std::vector<std::string> log = Downloads("GAME.ZIP", 22);
    log.push_back("(U),JOHN DOE,08-14-2026,21:05,OTHER.ZIP,Z,2,1150");
    log.push_back(Download("OTHER.ZIP"));
    WriteLog(log);
    // Needed for C.BBS: its find under OTHER/SUB has to be rewritten, not merely reported.
    TakeSearchFinds();

    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0);
    const std::string game = "GAME.ZIP     ", other = "OTHER.ZIP    ";
    // The search's find is shown with its full path. The empty DIR= line gives its message in its
    // turn, and the listing that is nowhere leaves nothing on the screen.
    EXPECT_EQ(
        Visible(r.out),
        Visible(ImportScreen(24) + "Checking C:\\FILES\\A.BBS\r\n" + ScreenOfCounts(game, 1, 22) +
                ShowCount(other, "42") + "Checking C:\\FILES\\B.BBS\r\n" + ShowCount(other, " 1") +
                "Checking C:\\FILES\\A.BBS\r\n" + ScreenOfCounts(game, 23, 44) + ShowCount(other, "43") +
                "Checking C:\\OTHER\\SUB\\C.BBS\r\n" + ScreenOfCounts(game, 1, 22) + "Required parameter missing\r\n"));
    // Both counts carry over from the first pass to the second, so the second pass must read the
    // rewritten file and not an earlier copy in memory.
    EXPECT_EQ(Visible(tree.Read("FILES/A.BBS")),
              Visible(Crlf({kGame, "  desc", CountLine("44"), "OTHER.ZIP    1 other", CountLine("43")})));
    EXPECT_EQ(tree.Read("FILES/B.BBS"), Crlf({"OTHER.ZIP    x", CountLine("1")}));
    const std::string c = Crlf({"GAME.ZIP  x", CountLine("22"), "GAME.ZIP     y"});
    EXPECT_EQ(tree.Read("OTHER/SUB/C.BBS"), c);
    // C.BBS was the last listing rewritten, so the scratch copy still holds its text. The two DIR=
    // lines after it do not disturb that.
    EXPECT_EQ(tree.Read("BBS/TEMP.FIL"), c);
    ExpectRotated(Crlf(log));
    // The log, the count file and the journal must all be gone after a complete night, and the
    // scratch copy is what stays.
    EXPECT_EQ(Listing("BBS"), (std::vector<std::string>{"OLDDLS.TXT", "TALM.CFG", "TEMP.FIL"}));
    // The path the search found is this night's only.
    EXPECT_EQ(tree.Read("BBS/TALM.CFG"), config);
}

// ---- import and rotation ----

TEST_F(CountingRun, ProgressMarksOfFortyFiveLines) {
    tree.Write("BBS/TALM.CFG", kConfig);
    tree.Write("FILES/FILES.BBS", Crlf({kGame}));
    std::vector<std::string> log;
    // Uploads are read and counted for the marks but make no records. Forty-five lines cover two
    // full rounds of 20 and five steps of a third, which shows dots at 41 and 43.
    for (int i = 1; i <= 45; ++i) log.push_back("(U),JOHN DOE,08-14-2026,21:05,UP" + std::to_string(i) + ".ZIP,Z");
    // Index 1 is the letter after the opening bracket, here in the fifth line. File names are
    // compared without case, but this letter is not.
    log[4][1] = 'd';  // a lower-case "d" is no download either
    WriteLog(log);
    // The old archive ends in Ctrl-Z, the DOS end-of-text mark. Lines added behind it would be
    // hidden from programs that stop reading there.
    tree.Write("BBS/OLDDLS.TXT", "earlier\r\n\x1A");

    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0);
    const std::string dot = ".", rub = "\b \b";
    // Spelled out by hand and not taken from Marks(45), so that a mistake in the helper cannot
    // agree with itself.
    const std::string marks =
        dot + dot + dot + dot + rub + rub + rub + rub + dot + dot + dot + dot + rub + rub + rub + rub + dot + dot;
    // The listing is still announced although there is nothing to count, and no count line
    // follows.
    EXPECT_EQ(Visible(r.out), Visible(kBanner + kImportHead + marks + "\r\n" + kCheckingFiles));
    // No download line: TALM.DAT was never made, the log moves all the same
    // (after the old end mark of OLDDLS.TXT, which goes).
    EXPECT_EQ(tree.Read("FILES/FILES.BBS"), Crlf({kGame}));
    // The text before the log is given without its Ctrl-Z, so the check fails if the mark stays in
    // the middle of the archive.
    ExpectRotated(Crlf(log), "BBS/DOWNLOAD.TXT", "earlier\r\n");
}

// A leftover record is applied along with the new log and not thrown away, so the downloads of a
// broken-off night are still counted.
TEST_F(CountingRun, LeftoverCountFileIsAppliedWithTheNewRecords) {
    // A record left by a run that ended early: OTHER.ZIP, logged 08-13-2026.
    std::string record(106, '\0');
    // Each text has its length in the byte before it: 9 for "OTHER.ZIP" at index 0 and 10 for the
    // date at index 13. The bytes that are not filled stay zero.
    record[0] = 9;
    record.replace(1, 9, "OTHER.ZIP");
    record[13] = 10;
    record.replace(14, 10, "08-13-2026");
    tree.Write("BBS/TALM.DAT", record);
    tree.Write("BBS/TALM.CFG", kConfig);
    tree.Write("FILES/FILES.BBS", Crlf({kGame, "OTHER.ZIP    1"}));
    WriteLog({Download("GAME.ZIP")});

    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0);
    // The leftover record is the older one, yet GAME.ZIP is shown first: the counts come in the
    // order of the listing's entries. ImportScreen(1) covers just the log's line, as leftovers
    // make no progress marks.
    EXPECT_EQ(Visible(r.out), Visible(ImportScreen(1) + kCheckingFiles + ShowCount("GAME.ZIP     ", " 1") +
                                      ShowCount("OTHER.ZIP    ", " 1")));
    // The "1" behind OTHER.ZIP is description, so a new count line is added instead of that digit
    // being raised.
    EXPECT_EQ(tree.Read("FILES/FILES.BBS"), Crlf({kGame, CountLine("1"), "OTHER.ZIP    1", CountLine("1")}));
    // The archive gets the new log alone; the leftover record does not turn back into a log line.
    ExpectRotated(Crlf({Download("GAME.ZIP")}));
}

// ---- the run-time error path ----

// The count file's records for the log lines, byte for byte.
std::string RecordOf(const std::string& name, const std::string& logText) {
    // The fixed size of 106 bytes lets records simply be joined to make a whole count file. Zero
    // filling makes the unused bytes comparable.
    std::string r(106, '\0');
    // The length goes into one byte, as in a Pascal string, and the text follows without an end
    // mark.
    r[0] = static_cast<char>(name.size());
    // With this layout the name may have at most 12 characters, which fill indexes 1 to 12. A
    // longer one would run into index 13, which the next step overwrites.
    r.replace(1, name.size(), name);
    r[13] = static_cast<char>(logText.size());
    // Takes the log's date as it is written there, such as "08-14-2026", which fills indexes 14 to
    // 23.
    r.replace(14, logText.size(), logText);
    return r;
}

// Error 5 is the Turbo Pascal code for access denied. The first listing succeeds before the second
// fails, which shows how far a broken run gets and what it leaves for the next one.
TEST_F(CountingRun, ReadOnlyListingEndsWithRunTimeErrorFive) {
    std::string location;
    // The run is made twice so that the two error locations can be compared. The location has to
    // be the same from run to run to be of use in a report.
    for (int run = 0; run < 2; ++run) {
        // Created inside the loop, so the second run starts from the same state and not from the
        // files the first one left.
        TempTree fresh;
        auto write = [&](const std::string& p, const std::string& b) { fresh.Write(p, b); };
        write("BBS/TALM.CFG", "DIR=C:\\FILES\\FIRST.BBS\r\nDIR=C:\\FILES\\FILES.BBS\r\n");
        write("FILES/FIRST.BBS", Crlf({"OTHER.ZIP    x"}));
        write("FILES/FILES.BBS", Crlf({kGame, "  desc"}));
        // Only the file's own mode is changed. Its directory stays writable, where POSIX would
        // still let a rename replace the file, so the refusal has to come from the listing's mode.
        std::filesystem::permissions(fresh.Path("FILES/FILES.BBS"),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
        // The middle line has its name in quotes. The quotes are kept as part of the name, so it
        // matches no entry and GAME.ZIP is expected at 1, not 2.
        const std::vector<std::string> log = {Download("OTHER.ZIP"), "(D),ANN,08-15-2026,07:00,\"GAME.ZIP\",Z",
                                              Download("GAME.ZIP")};
        write("BBS/DOWNLOAD.TXT", Crlf(log));

        // Started directly because Run works on the fixture's own tree, not on this one.
        RunResult r =
            testing_support::RunBinary(TALLYMERE_BINARY, {}, fresh.Path("BBS"), {{"TALLYMERE_DRIVE_C", fresh.root()}});
        // The exit code is the same number as in the error message.
        EXPECT_EQ(r.exitCode, 5);
        // The count is already on the screen when the replacement fails, so a shown count does not
        // prove that the listing was changed.
        std::string head = ImportScreen(3) + "Checking C:\\FILES\\FIRST.BBS\r\n" + ShowCount("OTHER.ZIP    ", " 1") +
                           kCheckingFiles + ShowCount("GAME.ZIP     ", " 1");
        // Must stop the test on failure: if the output were shorter than `head`, the substr in the
        // next step would throw. The substr used here just takes what there is.
        ASSERT_EQ(Visible(r.out.substr(0, head.size())), Visible(head));
        std::string tail = r.out.substr(head.size());
        // The helper wants the error line to be the whole rest of the output, so text before or
        // after it also makes the result empty.
        std::string where = RunTimeErrorLocation(tail, "005");
        ASSERT_FALSE(where.empty()) << Visible(tail);
        // The first run sets the location to compare with, and the check that follows then means
        // something in the second run.
        if (run == 0) location = where;
        EXPECT_EQ(where, location) << "the error's location moves between runs";

        // The listing before is done, this one is as it was, and its new
        // content waits in TEMP.FIL; log and count file stay for the next run.
        EXPECT_EQ(fresh.Read("FILES/FIRST.BBS"), Crlf({"OTHER.ZIP    x", CountLine("1")}));
        EXPECT_EQ(fresh.Read("FILES/FILES.BBS"), Crlf({kGame, "  desc"}));
        // Shows that the new text is finished in the scratch copy before the listing is touched,
        // so a refused replacement loses nothing.
        EXPECT_EQ(Visible(fresh.Read("BBS/TEMP.FIL")), Visible(Crlf({kGame, "  desc", CountLine("1")})));
        EXPECT_EQ(fresh.Read("BBS/DOWNLOAD.TXT"), Crlf(log));
        // Three records in the order of the log, 318 bytes in all. They stay even though OTHER.ZIP
        // has already been counted in the first listing.
        EXPECT_EQ(Visible(fresh.Read("BBS/TALM.DAT")),
                  Visible(RecordOf("OTHER.ZIP", "08-14-2026") + RecordOf("\"GAME.ZIP\"", "08-15-2026") +
                          RecordOf("GAME.ZIP", "08-14-2026")));
        // Archiving waits until the listings are done, so a failure in one of them leaves no
        // archive.
        EXPECT_FALSE(fresh.Exists("BBS/OLDDLS.TXT"));
        // No work file of this name is left beside the listing after the refusal.
        EXPECT_FALSE(fresh.Exists("FILES/TALM002.$$$"));
    }
}

// Here the counting is done and the failure comes at the very end. What matters is that the next
// run does not count or archive the same night twice.
TEST_F(CountingRun, LogThatCannotBeErasedEndsWithRunTimeErrorFive) {
    tree.Write("BBS/TALM.CFG", kConfig);
    tree.Write("FILES/FILES.BBS", Crlf({kGame}));
    WriteLog({Download("GAME.ZIP")});
    // Read access is kept, so the import and the copy into the archive go through and the refusal
    // comes when the log is to be erased.
    std::filesystem::permissions(tree.Path("BBS/DOWNLOAD.TXT"), std::filesystem::perms::owner_read);
    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 5);
    std::string head = ImportScreen(1) + kCheckingFiles + ShowCount("GAME.ZIP     ", " 1");
    // The whole normal screen comes first and the error line follows it directly. As above, this
    // check protects the substr after it.
    ASSERT_EQ(Visible(r.out.substr(0, head.size())), Visible(head));
    EXPECT_FALSE(RunTimeErrorLocation(r.out.substr(head.size()), "005").empty()) << Visible(r.out);
    EXPECT_EQ(tree.Read("FILES/FILES.BBS"), Crlf({kGame, CountLine("1")}));
    EXPECT_EQ(tree.Read("BBS/OLDDLS.TXT"), Crlf({Download("GAME.ZIP")}));
    // The log is still there although OLDDLS.TXT already has its lines. From the files alone the
    // next run could take it for a new night.
    EXPECT_TRUE(tree.Exists("BBS/DOWNLOAD.TXT"));
    // The night was archived: its journal says so, and the next run only
    // cleans up, counting and archiving nothing again.
    EXPECT_FALSE(tree.Exists("BBS/TALM.DAT"));
    // The journal is what tells an archived log from a new one, so it has to outlast the failed
    // erase.
    EXPECT_TRUE(tree.Exists("BBS/TALM.JNL"));

    // Lifts the obstacle and changes nothing else, so the second run meets the files just as the
    // first one left them.
    std::filesystem::permissions(tree.Path("BBS/DOWNLOAD.TXT"), std::filesystem::perms::owner_all);
    RunResult next = Run();
    EXPECT_EQ(next.exitCode, 0) << next.err;
    // Still 1: a second count of the same log would have made it 2.
    EXPECT_EQ(tree.Read("FILES/FILES.BBS"), Crlf({kGame, CountLine("1")}));
    // The download line stands in the archive once, not twice.
    EXPECT_EQ(tree.Read("BBS/OLDDLS.TXT"), Crlf({Download("GAME.ZIP")}));
    EXPECT_FALSE(tree.Exists("BBS/DOWNLOAD.TXT"));
    // Erased last, with the log already gone. A journal left over here could make the next night's
    // log look archived.
    EXPECT_FALSE(tree.Exists("BBS/TALM.JNL"));
}

// Error 103 is the Turbo Pascal code for a file that is not open. The failure falls in the middle
// of the import, before any listing or archive is touched.
TEST_F(CountingRun, CountFileThatCannotBeWrittenEndsWithRunTimeError103) {
    tree.Write("BBS/TALM.CFG", kConfig);
    tree.Write("FILES/FILES.BBS", Crlf({kGame}));
    // The upload comes first and makes no record, so the count file is needed when the second line
    // is read.
    WriteLog({"(U),JOHN DOE,08-14-2026,21:05,UP.ZIP,Z", Download("GAME.ZIP")});
    // A well-formed leftover record, so the run fails on the file's mode and not on its content.
    tree.Write("BBS/TALM.DAT", RecordOf("OTHER.ZIP", "08-13-2026"));
    std::filesystem::permissions(tree.Path("BBS/TALM.DAT"), std::filesystem::perms::owner_read);
    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 103);
    // The open is refused, so the size query after it finds no open file.
    const std::string head = kBanner + kImportHead + Marks(2);
    // The head has no CR LF after the marks, unlike ImportScreen, because the import breaks off
    // there. Marks(2) is a single dot, as step 2 shows nothing.
    ASSERT_EQ(Visible(r.out.substr(0, head.size())), Visible(head));
    EXPECT_FALSE(RunTimeErrorLocation(r.out.substr(head.size()), "103").empty()) << Visible(r.out);
    // The older record must survive the failed run byte for byte, since it is the one trace of
    // that earlier download.
    EXPECT_EQ(tree.Read("BBS/TALM.DAT"), RecordOf("OTHER.ZIP", "08-13-2026"));
    // With the log whole as well, the run can be repeated once the count file is writable again.
    EXPECT_EQ(tree.Read("BBS/DOWNLOAD.TXT"), Crlf({"(U),JOHN DOE,08-14-2026,21:05,UP.ZIP,Z", Download("GAME.ZIP")}));
    EXPECT_EQ(tree.Read("FILES/FILES.BBS"), Crlf({kGame}));
    EXPECT_FALSE(tree.Exists("BBS/OLDDLS.TXT"));
}

// Three ways to name a listing: relative to the directory the program runs in, with another
// drive's letter, and a bare name that exists on the other drive alone.
TEST_F(CountingRun, ListingsInTheCurrentDirectoryAndOnAnotherDrive) {
    // A separate tree acts as drive D:, so files written to the wrong drive can be told apart.
    TempTree driveD;
    driveD.Write("AREA/FILES.BBS", Crlf({kGame}));
    // Lies in the root of D:, where a search that left the current drive would come upon it.
    driveD.Write("ONLYD.BBS", Crlf({kGame}));
    tree.Write("BBS/HERE.BBS", Crlf({kGame}));
    // The first name resolves to C:\BBS, where the program is started. On the screen it appears in
    // upper case but without a path added.
    tree.Write("BBS/TALM.CFG", "DIR=here.bbs\r\nDIR=D:\\AREA\\FILES.BBS\r\nDIR=ONLYD.BBS\r\n");
    WriteLog({Download("GAME.ZIP")});

    // Started directly because both drives are handed over in one map, while Run sets just drive
    // C:.
    RunResult r =
        testing_support::RunBinary(TALLYMERE_BINARY, {}, tree.Path("BBS"),
                                   {{"TALLYMERE_DRIVE_C", tree.root()}, {"TALLYMERE_DRIVE_D", driveD.root()}});
    EXPECT_EQ(r.exitCode, 0);
    // The disk search looks through the current drive only.
    EXPECT_EQ(Visible(r.out), Visible(ImportScreen(1) + "Checking HERE.BBS\r\n" + ShowCount("GAME.ZIP     ", " 1") +
                                      "Checking D:\\AREA\\FILES.BBS\r\n" + ShowCount("GAME.ZIP     ", " 1")));
    EXPECT_EQ(tree.Read("BBS/HERE.BBS"), Crlf({kGame, CountLine("1")}));
    EXPECT_EQ(driveD.Read("AREA/FILES.BBS"), Crlf({kGame, CountLine("1")}));
    // ONLYD.BBS stays uncounted, and the expected screen has no "Checking " line for it.
    EXPECT_EQ(driveD.Read("ONLYD.BBS"), Crlf({kGame}));
    EXPECT_FALSE(driveD.Exists("AREA/TALM002.$$$"));
    // The scratch copy belongs in the program's directory, even for a listing on another drive.
    EXPECT_FALSE(driveD.Exists("TEMP.FIL"));
    ExpectRotated(Crlf({Download("GAME.ZIP")}));
}

// ---- the replacement of a listing ----

TEST_F(CountingRun, NewListingTakesTheScratchCopysStampAndKeepsItsPermissions) {
    tree.Write("BBS/TALM.CFG", kConfig);
    tree.Write("FILES/FILES.BBS", Crlf({kGame}));
    // Owner may read and write, group may read, others nothing. A newly created file would often
    // let others read too, so a listing that loses its mode is noticed.
    std::filesystem::permissions(tree.Path("FILES/FILES.BBS"), std::filesystem::perms::owner_read |
                                                                   std::filesystem::perms::owner_write |
                                                                   std::filesystem::perms::group_read);
    // The old stamp makes sure that the time found afterwards comes from the run.
    SetOld("FILES/FILES.BBS");
    WriteLog({Download("GAME.ZIP")});
    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(tree.Read("FILES/FILES.BBS"), Crlf({kGame, CountLine("1")}));
    // DOS stamps count in two seconds.
    auto seconds = [&](const std::string& p) {
        // The epoch of file_clock is left to the library, so the time is first converted to the
        // system clock. Otherwise rounding to even seconds could start from a different point.
        auto sys = std::chrono::file_clock::to_sys(Stamp(p));
        // Counted in nanoseconds, so that a left-over fraction of a second in the listing's stamp
        // is seen.
        return std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
    };
    // Drops the fraction of the scratch copy's time, which leaves whole seconds for the rounding
    // below.
    long long temp = seconds("BBS/TEMP.FIL") / 1000000000LL;
    // Rounds down to an even second. If TEMP.FIL is stamped 1001.7 seconds, `temp` is 1001 and the
    // listing must stand at exactly 1000 seconds, with no fraction.
    EXPECT_EQ(seconds("FILES/FILES.BBS"), (temp - temp % 2) * 1000000000LL);
    EXPECT_EQ(
        std::filesystem::status(tree.Path("FILES/FILES.BBS")).permissions(),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read);
    // The replacement leaves no work file in the listing's directory.
    EXPECT_EQ(Listing("FILES"), std::vector<std::string>{"FILES.BBS"});
}

TEST_F(CountingRun, LongHostNamesReadAndRewrittenUnderTheirOwnNames) {
    // Both names are longer than the eight characters DOS allows, and they are given in upper case
    // while the files on disk are not.
    tree.Write("BBS/TALM.CFG", "DLST = C:\\LOGS\\DOWNLOAD-LOG.TXT\r\nDIR=C:\\FILES\\FILES-UPLOADS.BBS\r\n");
    tree.Write("FILES/files-uploads.bbs", Crlf({kGame}));
    WriteLog({Download("GAME.ZIP")}, "LOGS/Download-Log.txt");
    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Visible(r.out), Visible(ImportScreen(1) + "Checking C:\\FILES\\FILES-UPLOADS.BBS\r\n" +
                                      ShowCount("GAME.ZIP     ", " 1")));
    // The rewritten listing must keep its lower-case name. On a host that tells case apart,
    // writing to the upper-case path would leave two files here.
    EXPECT_EQ(Listing("FILES"), std::vector<std::string>{"files-uploads.bbs"});
    EXPECT_EQ(tree.Read("FILES/files-uploads.bbs"), Crlf({kGame, CountLine("1")}));
    // The log was erased under its mixed-case name, so nothing is left in LOGS.
    EXPECT_TRUE(Listing("LOGS").empty());
    ExpectRotated(Crlf({Download("GAME.ZIP")}), "LOGS/Download-Log.txt");
}

// ---- sizes beyond 16-bit numbers ----

TEST_F(CountingRun, CountFileBeyond32767Records) {
    // 33000 records that match nothing, left over, then the run's own.
    std::string dat;
    // The run's own record goes behind these and becomes number 33001, beyond what a signed 16-bit
    // number can reach. Its count in the listing proves that the count file was read to the end.
    for (int i = 0; i < 33000; ++i) dat += RecordOf("NOSUCH.ZIP", "08-13-2026");
    tree.Write("BBS/TALM.DAT", dat);
    tree.Write("FILES/FILES.BBS", Crlf({kGame}));
    tree.Write("BBS/TALM.CFG", kConfig);
    WriteLog({Download("GAME.ZIP")});

    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0);
    // A single mark for the one log line: the 33000 leftovers add nothing to the screen.
    EXPECT_EQ(Visible(r.out), Visible(ImportScreen(1) + kCheckingFiles + ShowCount("GAME.ZIP     ", " 1")));
    EXPECT_EQ(tree.Read("FILES/FILES.BBS"), Crlf({kGame, CountLine("1")}));
    // ExpectRotated also checks that the large count file is erased.
    ExpectRotated(Crlf({Download("GAME.ZIP")}));
}

TEST_F(CountingRun, ListingBeyond32767Lines) {
    std::string head;
    // Makes the entries F0.ZIP to F39999.ZIP with no description lines, so the count for one of
    // them goes directly below it.
    for (int i = 0; i < 40000; ++i) head += "F" + std::to_string(i) + ".ZIP       " + std::to_string(i) + "\r\n";
    const std::string tail = Crlf({"  desc", "LAST.ZIP     x"});
    tree.Write("FILES/FILES.BBS", head + kGame + "\r\n" + tail);
    tree.Write("BBS/TALM.CFG", kConfig);
    // F5.ZIP comes first in the listing, so the scan goes on past line
    // 32767 in a listing already rewritten once.
    WriteLog({Download("GAME.ZIP"), Download("F5.ZIP"), Download("LAST.ZIP")});

    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0);
    // The log has GAME.ZIP first, but the screen follows the order of the entries in the listing,
    // so F5.ZIP is shown before it.
    EXPECT_EQ(Visible(r.out), Visible(ImportScreen(3) + kCheckingFiles + ShowCount("F5.ZIP       ", " 1") +
                                      ShowCount("GAME.ZIP     ", " 1") + ShowCount("LAST.ZIP     ", " 1")));
    std::string expected = head;
    // The text occurs once: in names such as F55.ZIP another digit stands before the dot, so the
    // search cannot stop at the wrong line.
    std::string f5 = "F5.ZIP       5\r\n";
    // The position is the end of F5.ZIP's line including its CR LF, so the count line becomes a
    // line of its own before F6.ZIP.
    expected.insert(expected.find(f5) + f5.size(), CountLine("1") + "\r\n");
    // GAME.ZIP's count comes after its description line, and LAST.ZIP's becomes the last line of
    // the file.
    expected += Crlf({kGame, "  desc", CountLine("1"), "LAST.ZIP     x", CountLine("1")});
    EXPECT_EQ(tree.Read("FILES/FILES.BBS"), expected);
    ExpectRotated(Crlf({Download("GAME.ZIP"), Download("F5.ZIP"), Download("LAST.ZIP")}));
}

}  // namespace
