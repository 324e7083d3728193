// Whole runs in which the log or a listing is found by searching the drive.
#include "e2e/counting_run.h"

using namespace counting_run;

namespace {

const std::string kGame = "GAME.ZIP     12345  A game";
const std::string kFound = "\r\nSearching for DOWNLOAD.TXT file...Found it!\r\n\r\n";

TEST_F(CountingRun, LogInTheRootFoundFromAnotherDirectory) {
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

TEST_F(CountingRun, ListingThreeLevelsDownFoundAndTableKept) {
    tree.Write("AREAS/CPM/UTILS/ALLFILES.BBS", Crlf({kGame}));
    WriteLog({Download("GAME.ZIP")});
    // Run from a subdirectory, so the walk starts away from the current one.
    tree.MakeDir("BBS/NODE1");
    tree.Write("BBS/NODE1/TALM.CFG", "DIR=ALLFILES.BBS\r\nDLST = C:\\BBS\\DOWNLOAD.TXT\r\n");

    RunResult r = Run("BBS/NODE1");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Visible(r.out), Visible(ImportScreen(1) + "Checking C:\\AREAS\\CPM\\UTILS\\ALLFILES.BBS\r\n" +
                                      ShowCount("GAME.ZIP     ", " 1")));
    EXPECT_EQ(tree.Read("AREAS/CPM/UTILS/ALLFILES.BBS"), Crlf({kGame, CountLine("1")}));
    EXPECT_EQ(tree.Read("BBS/NODE1/TALM.CFG"), "DIR=ALLFILES.BBS\r\nDLST = C:\\BBS\\DOWNLOAD.TXT\r\n");
    EXPECT_TRUE(tree.Exists("BBS/NODE1/TEMP.FIL"));
    EXPECT_FALSE(tree.Exists("BBS/NODE1/ALLFILES.BBS"));
    EXPECT_FALSE(tree.Exists("BBS/TEMP.FIL"));
    EXPECT_FALSE(tree.Exists("BBS/DOWNLOAD.TXT"));
    EXPECT_EQ(tree.Read("BBS/NODE1/OLDDLS.TXT"), Crlf({Download("GAME.ZIP")}));
}

TEST_F(CountingRun, FirstInDepthFirstNameOrderWins) {
    // Made in reverse order, so the host's own order is not the one seen.
    tree.Write("ZZZ/X.BBS", Crlf({kGame}));
    tree.Write("BBB/X.BBS", Crlf({kGame}));
    tree.Write("AAA/SUB/X.BBS", Crlf({kGame}));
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

TEST_F(CountingRun, SearchPassesLongHostNamesAndLinks) {
    // Neither a directory nor a file with a long host name shows to the
    // search, and a link to a directory is not walked.
    tree.Write("file-areas/X.BBS", Crlf({kGame}));
    tree.Write("FILES/files-uploads.bbs", Crlf({kGame}));
    tree.Write("REAL/Y.BBS", Crlf({kGame}));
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

TEST_F(CountingRun, PathsLongerThan79AreNotTaken) {
    // C:\LEVEL001\...\LEVEL007 is 65 characters, ...\LEVEL008 is 74,
    // ...\LEVEL009 is 83.
    std::string deep;
    for (int i = 1; i <= 9; ++i) {
        deep += (i > 1 ? "/" : "") + std::string("LEVEL00") + std::to_string(i);
        if (i == 7) tree.Write(deep + "/AB/ABCDEF.BBS", Crlf({kGame}));  // 79 exactly
        if (i == 8) tree.Write(deep + "/X.BBS", Crlf({kGame}));          // 80
        if (i == 9) tree.Write(deep + "/Y.BBS", Crlf({kGame}));          // 89, in a directory of 83
    }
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

}  // namespace
