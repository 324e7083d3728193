// Whole runs in which the log or a listing is not where TALM.CFG says and
// the drive is searched for it: by default what the search finds is only
// reported; with TALLYMERE_DISK_SEARCH=use it is taken.
#include "e2e/counting_run.h"

using namespace counting_run;

namespace {

// The listing line nearly every tree starts from. A counted run leaves it as it is and puts a
// count line under it, so Crlf({kGame}) alone is how an untouched listing reads back.
const std::string kGame = "GAME.ZIP     12345  A game";
const std::string kFound = "\r\nSearching for DOWNLOAD.TXT file...Found it!\r\n\r\n";

TEST_F(SearchTaking, LogInTheRootFoundFromAnotherDirectory) {
    // With no DLST line the log is looked for at C:\BBS\DOWNLOAD.TXT, which this tree lacks, so
    // the run has to search.
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\FILES.BBS\r\n");
    tree.Write("FILES/FILES.BBS", Crlf({kGame}));
    // A copy deeper down comes later in the walk: the root is looked at first.
    tree.Write("FILES/DOWNLOAD.TXT", Crlf({Download("OTHER.ZIP")}));
    WriteLog({Download("GAME.ZIP")}, "DOWNLOAD.TXT");

    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Visible(r.out), Visible(kBanner + kFound + kImportHead + Marks(1) + "\r\n" +
                                      "Checking C:\\FILES\\FILES.BBS\r\n" + ShowCount("GAME.ZIP     ", " 1")));
    EXPECT_EQ(tree.Read("FILES/FILES.BBS"), Crlf({kGame, CountLine("1")}));
    // The current directory is back in place: TEMP.FIL and OLDDLS.TXT are in C:\BBS.
    EXPECT_TRUE(tree.Exists("BBS/TEMP.FIL"));
    ExpectRotated(Crlf({Download("GAME.ZIP")}), "DOWNLOAD.TXT");
    EXPECT_TRUE(tree.Exists("FILES/DOWNLOAD.TXT"));
}

TEST_F(SearchTaking, ListingThreeLevelsDownFoundAndTableKept) {
    tree.Write("AREAS/CPM/UTILS/ALLFILES.BBS", Crlf({kGame}));
    WriteLog({Download("GAME.ZIP")});
    // Run from a subdirectory, so the walk starts away from the current one.
    tree.MakeDir("BBS/NODE1");
    // DLST gives the log in full, so the search is needed for the listing alone.
    tree.Write("BBS/NODE1/TALM.CFG", "DIR=ALLFILES.BBS\r\nDLST = C:\\BBS\\DOWNLOAD.TXT\r\n");

    RunResult r = Run("BBS/NODE1");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Visible(r.out), Visible(ImportScreen(1) + "Checking C:\\AREAS\\CPM\\UTILS\\ALLFILES.BBS\r\n" +
                                      ShowCount("GAME.ZIP     ", " 1")));
    EXPECT_EQ(tree.Read("AREAS/CPM/UTILS/ALLFILES.BBS"), Crlf({kGame, CountLine("1")}));
    // The path found serves this run only: TALM.CFG must keep its bare name, or a single search
    // would change the sysop's settings for good.
    EXPECT_EQ(tree.Read("BBS/NODE1/TALM.CFG"), "DIR=ALLFILES.BBS\r\nDLST = C:\\BBS\\DOWNLOAD.TXT\r\n");
    // TEMP.FIL and OLDDLS.TXT belong in the starting directory, even though the log was read from
    // C:\BBS and the listing lies elsewhere. The log itself must be gone from C:\BBS once its text
    // is in OLDDLS.TXT.
    EXPECT_TRUE(tree.Exists("BBS/NODE1/TEMP.FIL"));
    EXPECT_FALSE(tree.Exists("BBS/NODE1/ALLFILES.BBS"));
    EXPECT_FALSE(tree.Exists("BBS/TEMP.FIL"));
    EXPECT_FALSE(tree.Exists("BBS/DOWNLOAD.TXT"));
    EXPECT_EQ(tree.Read("BBS/NODE1/OLDDLS.TXT"), Crlf({Download("GAME.ZIP")}));
}

TEST_F(SearchTaking, FirstInDepthFirstNameOrderWins) {
    // Made in reverse order, so the host's own order is not the one seen.
    tree.Write("ZZZ/X.BBS", Crlf({kGame}));
    tree.Write("BBB/X.BBS", Crlf({kGame}));
    // AAA/SUB is one level deeper than BBB, yet wins: the walk finishes everything under AAA
    // before it goes on to BBB. A level-by-level search would pick BBB/X.BBS.
    tree.Write("AAA/SUB/X.BBS", Crlf({kGame}));
    // EMPTY sorts before SUB, so the walk must come back out of a directory without a match and
    // carry on.
    tree.MakeDir("AAA/EMPTY");
    tree.Write("BBS/TALM.CFG", "DIR=X.BBS\r\n");
    WriteLog({Download("GAME.ZIP")});

    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Visible(r.out),
              Visible(ImportScreen(1) + "Checking C:\\AAA\\SUB\\X.BBS\r\n" + ShowCount("GAME.ZIP     ", " 1")));
    EXPECT_EQ(tree.Read("AAA/SUB/X.BBS"), Crlf({kGame, CountLine("1")}));
    EXPECT_EQ(tree.Read("BBB/X.BBS"), Crlf({kGame}));
    EXPECT_EQ(tree.Read("ZZZ/X.BBS"), Crlf({kGame}));
}

TEST_F(SearchTaking, SearchPassesLongHostNamesAndLinks) {
    // Neither a directory nor a file with a long host name shows to the
    // search, and a link to a directory is not walked.
    tree.Write("file-areas/X.BBS", Crlf({kGame}));
    // The name before the dot has 13 characters, and file-areas above has 10, where DOS names
    // allow 8. The DIR lines below ask for both files, so they would be taken if the walk saw
    // them.
    tree.Write("FILES/files-uploads.bbs", Crlf({kGame}));
    tree.Write("REAL/Y.BBS", Crlf({kGame}));
    // LINK sorts before REAL, so a walk that followed it would report C:\LINK\Y.BBS instead of
    // C:\REAL\Y.BBS. LOOP leads back to the root and would send such a walk round in circles.
    std::filesystem::create_directory_symlink(tree.Path("REAL"), tree.Path("LINK"));
    std::filesystem::create_directory_symlink(tree.root(), tree.Path("REAL/LOOP"));
    tree.Write("BBS/TALM.CFG", "DIR=X.BBS\r\nDIR=FILES-UPLOADS.BBS\r\nDIR=Y.BBS\r\n");
    WriteLog({Download("GAME.ZIP")});

    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Visible(r.out),
              Visible(ImportScreen(1) + "Checking C:\\REAL\\Y.BBS\r\n" + ShowCount("GAME.ZIP     ", " 1")));
    EXPECT_EQ(tree.Read("file-areas/X.BBS"), Crlf({kGame}));
    EXPECT_EQ(tree.Read("FILES/files-uploads.bbs"), Crlf({kGame}));
    EXPECT_EQ(tree.Read("REAL/Y.BBS"), Crlf({kGame, CountLine("1")}));
}

TEST_F(SearchTaking, PathsLongerThan79AreNotTaken) {
    // C:\LEVEL001\...\LEVEL007 is 65 characters, ...\LEVEL008 is 74,
    // ...\LEVEL009 is 83.
    std::string deep;
    // Each step adds 9 characters, a backslash and LEVEL00n, to the two of C:, so seven levels
    // make 2 + 7 * 9 = 65. \AB\ABCDEF.BBS adds 14 to reach 79, and \X.BBS adds 6 to the 74 of
    // eight levels to reach 80.
    for (int i = 1; i <= 9; ++i) {
        deep += (i > 1 ? "/" : "") + std::string("LEVEL00") + std::to_string(i);
        if (i == 7) tree.Write(deep + "/AB/ABCDEF.BBS", Crlf({kGame}));  // 79 exactly
        if (i == 8) tree.Write(deep + "/X.BBS", Crlf({kGame}));          // 80
        if (i == 9) tree.Write(deep + "/Y.BBS", Crlf({kGame}));          // 89, in a directory of 83
    }
    // LEVEL001 sorts before ZZZ, so the walk meets the 80-character X.BBS first. It has to pass
    // that one by and go on looking, not give the search up.
    tree.Write("ZZZ/X.BBS", Crlf({kGame}));
    tree.Write("BBS/TALM.CFG", "DIR=ABCDEF.BBS\r\nDIR=X.BBS\r\nDIR=Y.BBS\r\n");
    WriteLog({Download("GAME.ZIP")});

    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0);
    const std::string at79 = "C:\\LEVEL001\\LEVEL002\\LEVEL003\\LEVEL004\\LEVEL005\\LEVEL006\\LEVEL007\\AB\\ABCDEF.BBS";
    ASSERT_EQ(at79.size(), 79u);
    EXPECT_EQ(Visible(r.out), Visible(ImportScreen(1) + "Checking " + at79 + "\r\n" + ShowCount("GAME.ZIP     ", " 1") +
                                      "Checking C:\\ZZZ\\X.BBS\r\n" + ShowCount("GAME.ZIP     ", " 1")));
    EXPECT_EQ(tree.Read(deep.substr(0, deep.rfind("/LEVEL009")) + "/X.BBS"), Crlf({kGame}));
    EXPECT_EQ(tree.Read(deep + "/Y.BBS"), Crlf({kGame}));
    EXPECT_EQ(tree.Read("ZZZ/X.BBS"), Crlf({kGame, CountLine("1")}));
    ExpectRotated(Crlf({Download("GAME.ZIP")}));
}

// ---- by default the search finds and reports, and takes nothing ----

const std::string kNotFound = "\r\nSearching for DOWNLOAD.TXT file...\r\n\r\nUnable to find any new downloads!\r\n\r\n";

// The TALM.CFG line the report advises, between the last two quotes of `err`.
std::string AdvisedLine(const std::string& err) {
    // Working from the end matters, as a report may quote a path earlier on: the one for a wrong
    // DLST line first quotes C:\BBS\LOGS\DL.TXT and then the advised line.
    std::size_t close = err.rfind('"');
    // At close == 0 the subtraction would wrap to npos, and rfind would then return the same quote
    // again. Fewer than two quotes leave open at npos and the result empty.
    std::size_t open = close == std::string::npos || close == 0 ? std::string::npos : err.rfind('"', close - 1);
    return open == std::string::npos ? "" : err.substr(open + 1, close - open - 1);
}

// A door game keeps a DOWNLOAD.TXT of its own; the BBS's log is not where
// TALM.CFG says tonight.
TEST(DiskSearchFinds, ADoorGamesLogIsLeftAloneUnlessTheSettingTakesIt) {
    // Just the first line is a download record. The second still gets a mark on the screen, hence
    // Marks(2) with a count of 1 when this log is taken.
    const std::string doorLog = Crlf({Download("GAME.ZIP"), "TW2002 turn 41"});
    struct Case {
        const char* setting;  // "\x01": unset
        std::string config;
        bool taken;
        std::string told;  // the report's line when left alone
    } cases[] = {
        {"\x01", "DIR=C:\\FILES\\FILES.BBS\r\n", false,
         "tallymere: the download log is not at C:\\BBS\\DOWNLOAD.TXT, where it is looked for when TALM.CFG has no "
         "DLST line; the disk search found C:\\DOORS\\TW2002\\DOWNLOAD.TXT and left it alone. To count it, add the "
         "line \"DLST = C:\\DOORS\\TW2002\\DOWNLOAD.TXT\" to TALM.CFG.\n"},
        {"Report", "; the BBS's log\r\nDLST = C:\\BBS\\LOGS\\DL.TXT\r\nDIR=C:\\FILES\\FILES.BBS\r\n", false,
         "tallymere: the download log is not at \"C:\\BBS\\LOGS\\DL.TXT\", where TALM.CFG line 2 has it; the disk "
         "search found C:\\DOORS\\TW2002\\DOWNLOAD.TXT and left it alone. To count it, make that line \"DLST = "
         "C:\\DOORS\\TW2002\\DOWNLOAD.TXT\".\n"},
        {"use", "DIR=C:\\FILES\\FILES.BBS\r\n", true, ""},
        {"USE", "DLST = C:\\BBS\\LOGS\\DL.TXT\r\nDIR=C:\\FILES\\FILES.BBS\r\n", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " / " + c.config);
        TempTree t;
        t.Write("BBS/TALM.CFG", c.config);
        t.Write("BBS/OLDDLS.TXT", "old\r\n");
        t.Write("FILES/FILES.BBS", Crlf({kGame}));
        t.Write("DOORS/TW2002/DOWNLOAD.TXT", doorLog);
        auto run = [&] {
            return testing_support::RunBinary(TALLYMERE_BINARY, {}, t.Path("BBS"),
                                              {{"TALLYMERE_DRIVE_C", t.root()}, {"TALLYMERE_DISK_SEARCH", c.setting}});
        };
        RunResult r = run();
        EXPECT_EQ(r.exitCode, 0) << r.err;
        if (c.taken) {
            EXPECT_EQ(Visible(r.out), Visible(kBanner + kFound + kImportHead + Marks(2) + "\r\n" +
                                              "Checking C:\\FILES\\FILES.BBS\r\n" + ShowCount("GAME.ZIP     ", " 1")));
            EXPECT_EQ(t.Read("FILES/FILES.BBS"), Crlf({kGame, CountLine("1")}));
            // A log that is taken is used up like one in its proper place: gone from the door's
            // directory, with its whole text, stray line included, added to OLDDLS.TXT in C:\BBS.
            EXPECT_FALSE(t.Exists("DOORS/TW2002/DOWNLOAD.TXT"));
            EXPECT_EQ(t.Read("BBS/OLDDLS.TXT"), "old\r\n" + doorLog);
            continue;
        }
        EXPECT_EQ(Visible(r.out), Visible(kBanner + kNotFound));
        EXPECT_NE(r.err.find(c.told), std::string::npos) << r.err;
        EXPECT_EQ(t.Read("DOORS/TW2002/DOWNLOAD.TXT"), doorLog);
        EXPECT_EQ(t.Read("FILES/FILES.BBS"), Crlf({kGame}));
        EXPECT_EQ(t.Read("BBS/OLDDLS.TXT"), "old\r\n");
        EXPECT_EQ(t.Names("BBS"), (std::vector<std::string>{"OLDDLS.TXT", "TALM.CFG"}));

        // The line the report advises counts that log.
        const std::string advised = AdvisedLine(c.told);
        ASSERT_EQ(advised.rfind("DLST = ", 0), 0u) << advised;
        t.Write("BBS/TALM.CFG", advised + "\r\nDIR=C:\\FILES\\FILES.BBS\r\n");
        // The setting is still one that takes nothing, so counting now works through the advised
        // DLST line alone, and the search text no longer appears.
        RunResult again = run();
        EXPECT_EQ(again.exitCode, 0) << again.err;
        EXPECT_EQ(Visible(again.out),
                  Visible(ImportScreen(2) + "Checking C:\\FILES\\FILES.BBS\r\n" + ShowCount("GAME.ZIP     ", " 1")));
        EXPECT_EQ(t.Read("FILES/FILES.BBS"), Crlf({kGame, CountLine("1")}));
        EXPECT_EQ(t.Read("BBS/OLDDLS.TXT"), "old\r\n" + doorLog);
    }
}

// Most areas' listings are all called FILES.BBS: a DIR= line that misses
// its own finds another area's.
TEST(DiskSearchFinds, ADirLineThatMissesLeavesAnotherAreasListingAlone) {
    const std::string kTool = "TOOL.ZIP      2345  A tool";
    for (const char* setting : {"\x01", "use"}) {
        const bool taken = std::string(setting) == "use";
        SCOPED_TRACE(taken ? "taken" : "default");
        TempTree t;
        // Line 3 meant the BBS's own area, C:\BBS\FILES.BBS, which is not there.
        t.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\GAMES\\FILES.BBS\r\n; the main area\r\nDIR=FILES.BBS\r\n");
        t.Write("FILES/GAMES/FILES.BBS", Crlf({kGame}));
        // AREAS sorts before FILES, so the walk for the bare name reaches this listing ahead of
        // the games area's.
        t.Write("AREAS/UTILS/FILES.BBS", Crlf({kTool}));
        t.Write("BBS/DOWNLOAD.TXT", Crlf({Download("GAME.ZIP"), Download("TOOL.ZIP")}));
        RunResult r = testing_support::RunBinary(TALLYMERE_BINARY, {}, t.Path("BBS"),
                                                 {{"TALLYMERE_DRIVE_C", t.root()}, {"TALLYMERE_DISK_SEARCH", setting}});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::string games = "Checking C:\\FILES\\GAMES\\FILES.BBS\r\n" + ShowCount("GAME.ZIP     ", " 1");
        const std::string utils = "Checking C:\\AREAS\\UTILS\\FILES.BBS\r\n" + ShowCount("TOOL.ZIP     ", " 1");
        EXPECT_EQ(Visible(r.out), Visible(ImportScreen(2) + games + (taken ? utils : "")));
        EXPECT_EQ(t.Read("FILES/GAMES/FILES.BBS"), Crlf({kGame, CountLine("1")}));
        EXPECT_EQ(t.Read("AREAS/UTILS/FILES.BBS"), taken ? Crlf({kTool, CountLine("1")}) : Crlf({kTool}));
        const std::string told =
            "tallymere: the listing \"FILES.BBS\" of TALM.CFG line 3 is not there; the disk search found "
            "C:\\AREAS\\UTILS\\FILES.BBS and left it alone. To count into it, make that line "
            "\"DIR=C:\\AREAS\\UTILS\\FILES.BBS\".\n";
        // One comparison covers both sides: by default the report must be there, and once the
        // listing is taken it must not.
        EXPECT_EQ(r.err.find(told) != std::string::npos, !taken) << r.err;
        EXPECT_EQ(t.Read("BBS/OLDDLS.TXT"), Crlf({Download("GAME.ZIP"), Download("TOOL.ZIP")}));
    }
}

TEST(DiskSearchFinds, SettingTakesReportOrUseAndRefusesAnythingElse) {
    TempTree t;
    t.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\FILES.BBS\r\n");
    t.Write("BBS/DOWNLOAD.TXT", Crlf({Download("GAME.ZIP")}));
    // The blank in " use" is not trimmed away, and "reports" shows that a word which merely starts
    // with a valid one is refused too.
    for (const char* bad : {"yes", "take", " use", "reports"}) {
        SCOPED_TRACE(bad);
        RunResult r = testing_support::RunBinary(TALLYMERE_BINARY, {}, t.Path("BBS"),
                                                 {{"TALLYMERE_DRIVE_C", t.root()}, {"TALLYMERE_DISK_SEARCH", bad}});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("tallymere: TALLYMERE_DISK_SEARCH is \"") + bad + "\"; give report or use\n");
        EXPECT_EQ(t.Read("BBS/DOWNLOAD.TXT"), Crlf({Download("GAME.ZIP")}));
    }
}

}  // namespace
