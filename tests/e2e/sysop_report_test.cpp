// Whole runs: the sysop's report on standard error, and the setting that
// silences it. The screen never changes with it.
#include "e2e/counting_run.h"

using namespace counting_run;

namespace {

const std::string kGame = "GAME.ZIP     12345  A game";
const std::string kTool = "TOOL.ZIP      2345  A tool";

// Everything the report can say about one night, in one tree.
void MakeTroubledNight(const TempTree& t) {
    t.Write("BBS/TALM.CFG", Crlf({
                                "; a comment that names DIR= is no setting",
                                "dir=C:\\FILES\\GAMES.BBS",
                                " DIR=C:\\FILES\\GAMES.BBS",
                                "DIR = C:\\FILES\\GAMES.BBS",
                                "DLST = C:\\BBS\\NIGHT.LOG",
                                "DIR=C:\\FILES\\GAMES.BBS",
                                "DIR=UTILS.BBS",
                                "DIR=C:\\GONE\\FILES.BBS",
                                "DIR=",
                                "DIRECTORY=C:\\FILES",
                            }));
    t.Write("FILES/GAMES.BBS", Crlf({kGame}));
    t.Write("AREAS/UTILS.BBS", Crlf({kTool}));
    // The log lies neither at the path DLST names nor in BBS, so the disk search has to find it.
    // Of its five lines three match an entry, NOPE.ZIP matches none and one is no download, hence
    // the 5, 3 and 1 of the closing line.
    t.Write("LOGS/DOWNLOAD.TXT", Crlf({Download("GAME.ZIP"), "A line that is no download", Download("NOPE.ZIP"),
                                       Download("TOOL.ZIP"), Download("GAME.ZIP")}));
}

class SysopReport : public CountingRun {
protected:
    RunResult RunIn(const TempTree& t, const std::map<std::string, std::string>& env = {}) const {
        // The drive is set after the copy, so it replaces a value the caller passed for it and the
        // run stays in the given tree.
        std::map<std::string, std::string> all = env;
        all["TALLYMERE_DRIVE_C"] = t.root();
        return testing_support::RunBinary(TALLYMERE_BINARY, {}, t.Path("BBS"), all);
    }
};

TEST_F(SysopReport, SaysWhatTheRunCouldNotDoAndLeavesTheScreenAlone) {
    MakeTroubledNight(tree);
    // A run changes the listings, so the silenced run gets an equal tree of its own; a second run
    // in the first tree would start from other counts.
    TempTree quiet;
    MakeTroubledNight(quiet);

    // The search's finds are taken, so the report says what it took.
    RunResult r = RunIn(tree, {{"TALLYMERE_DISK_SEARCH", "use"}});
    RunResult q = RunIn(quiet, {{"TALLYMERE_REPORT", "Off"}, {"TALLYMERE_DISK_SEARCH", "use"}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(q.exitCode, 0);
    EXPECT_EQ(r.err,
              "tallymere: TALM.CFG line 2 is not read (key not in upper case): \"dir=C:\\FILES\\GAMES.BBS\"\n"
              "tallymere: TALM.CFG line 3 is not read (blank before the key): \" DIR=C:\\FILES\\GAMES.BBS\"\n"
              "tallymere: TALM.CFG line 4 is not read (blank before \"=\"): \"DIR = C:\\FILES\\GAMES.BBS\"\n"
              "tallymere: download log not at C:\\BBS\\NIGHT.LOG; the disk search took C:\\LOGS\\DOWNLOAD.TXT\n"
              "tallymere: listing not at UTILS.BBS; the disk search took C:\\AREAS\\UTILS.BBS\n"
              "tallymere: listing not found: \"C:\\GONE\\FILES.BBS\" (TALM.CFG line 8); its downloads go uncounted "
              "tonight\n"
              "tallymere: listing not found: TALM.CFG line 9 is a DIR= line with no path\n"
              "tallymere: matched no entry: \"NOPE.ZIP\" (downloads: 1)\n"
              "tallymere: log lines read: 5, downloads counted: 3, listings changed: 2, "
              "downloads matched no entry: 1\n");
    EXPECT_EQ(q.err, "");

    // The screen is the same with and without the report, and is the
    // night's own.
    EXPECT_EQ(Visible(r.out), Visible(q.out));
    EXPECT_EQ(Visible(r.out),
              Visible(kBanner + "\r\nSearching for DOWNLOAD.TXT file...Found it!\r\n\r\n" + kImportHead + Marks(5) +
                      "\r\nChecking C:\\FILES\\GAMES.BBS\r\n" + ShowCount("GAME.ZIP     ", " 1") +
                      ShowCount("GAME.ZIP     ", " 2") + "Checking C:\\AREAS\\UTILS.BBS\r\n" +
                      ShowCount("TOOL.ZIP     ", " 1") + "Required parameter missing\r\n"));
    // The files must agree as well as the screen: the setting may change neither the counting nor
    // the archive.
    for (const char* f : {"FILES/GAMES.BBS", "AREAS/UTILS.BBS", "BBS/OLDDLS.TXT"}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(tree.Read(f), quiet.Read(f));
    }
    EXPECT_EQ(tree.Read("FILES/GAMES.BBS"), Crlf({kGame, CountLine("2")}));
}

TEST_F(SysopReport, NamesTheFirstTwentyUnmatchedInLogOrderAndCountsTheRest) {
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\GAMES.BBS\r\nDIR=C:\\FILES\\GAMES.BBS\r\n");
    tree.Write("FILES/GAMES.BBS", Crlf({kGame}));
    std::vector<std::string> log;
    std::string named;
    // Counting down puts MISS23 first and MISS1 last, which sorting upwards by name would not do.
    // The names from 23 to 4 are the twenty shown; 3, 2 and 1 are the three left over.
    for (int i = 23; i >= 1; --i) {
        std::string name = "MISS" + std::to_string(i) + ".ZIP";
        log.push_back(Download(name));
        if (i > 3)
            named += "tallymere: matched no entry: \"" + name + "\" (downloads: " + (i == 23 ? "2" : "1") + ")\n";
    }
    // A repeated name adds to its first mention instead of taking a second place, hence 2
    // downloads for MISS23.ZIP and 23 + 1 = 24 unmatched in all.
    log.push_back(Download("MISS23.ZIP"));
    log.push_back(Download("GAME.ZIP"));
    // Blanks after a name do not matter to the match, so they do not here.
    log.push_back("(D),JOHN DOE,08-14-2026,21:05,GAME.ZIP ,Z,2,1150");
    WriteLog(log);

    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0);
    // One listing named twice is one listing changed.
    EXPECT_EQ(r.err, named +
                         "tallymere: matched no entry: more names not shown: 3\n"
                         "tallymere: log lines read: 26, downloads counted: 2, listings changed: 1, "
                         "downloads matched no entry: 24\n");
    // Each of the two DIR lines adds both GAME.ZIP downloads to the one listing, 2 x 2 = 4, while
    // the report counts the downloads once, as 2.
    EXPECT_EQ(tree.Read("FILES/GAMES.BBS"), Crlf({kGame, CountLine("4")}));
}

TEST_F(SysopReport, QuietOnAnOrdinaryNightButForTheClosingLine) {
    // A comment, an empty line and blanks around the equals sign of DLST are ordinary, so none of
    // them may draw a message.
    tree.Write("BBS/TALM.CFG", "; games\r\nDIR=C:\\FILES\\GAMES.BBS\r\n\r\nDLST = C:\\BBS\\DOWNLOAD.TXT\r\n");
    tree.Write("FILES/GAMES.BBS", Crlf({kGame}));
    WriteLog({Download("GAME.ZIP")});

    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(
        r.err,
        "tallymere: log lines read: 1, downloads counted: 1, listings changed: 1, downloads matched no entry: 0\n");
}

TEST_F(SysopReport, SettingTakesOnOrOffAndRefusesAnythingElse) {
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\GAMES.BBS\r\n");
    tree.Write("FILES/GAMES.BBS", Crlf({kGame}));
    WriteLog({Download("GAME.ZIP")});
    auto run = [&](const std::string& value) {
        return testing_support::RunBinary(TALLYMERE_BINARY, {}, tree.Path("BBS"),
                                          {{"TALLYMERE_DRIVE_C", tree.root()}, {"TALLYMERE_REPORT", value}});
    };

    // A refused value ends the run before the banner and before the log is touched, so the log
    // written above still serves the next run.
    RunResult bad = run("quiet");
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err, "tallymere: TALLYMERE_REPORT is \"quiet\"; give on or off\n");
    EXPECT_EQ(bad.out, "");
    EXPECT_TRUE(tree.Exists("BBS/DOWNLOAD.TXT"));
    EXPECT_FALSE(tree.Exists("BBS/TALM.DAT"));

    RunResult on = run("ON");
    EXPECT_EQ(on.exitCode, 0);
    EXPECT_NE(on.err.find("tallymere: log lines read: 1,"), std::string::npos) << on.err;

    // The run with ON has used up the first log, so this one needs its own.
    WriteLog({Download("GAME.ZIP")});
    RunResult off = run("off");
    EXPECT_EQ(off.exitCode, 0);
    EXPECT_EQ(off.err, "");
    // One download from ON and one from off: silence does not stop the counting, and the refused
    // run added nothing.
    EXPECT_EQ(tree.Read("FILES/GAMES.BBS"), Crlf({kGame, CountLine("2")}));
}

}  // namespace
