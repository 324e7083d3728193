// Whole runs: the disk search stays on the drive's own files. It never
// walks into the host's virtual file systems, wherever they are mounted,
// and never takes a file through a link that leads out of the drive.
#include <unistd.h>

#include "e2e/counting_run.h"

using namespace counting_run;

namespace {

const std::string kGame = "GAME.ZIP     12345  A game";

TEST_F(SearchTaking, SearchTakesNoFileThroughALinkOutOfTheDrive) {
    TempTree otherTree;
    otherTree.Write("FILES/X.BBS", Crlf({kGame}));
    otherTree.Write("BBS/DOWNLOAD.TXT", Crlf({Download("GAME.ZIP")}));
    // Met first in the walk, but they are the other tree's files.
    tree.MakeDir("AAA");
    std::filesystem::create_symlink(otherTree.Path("FILES/X.BBS"), tree.Path("AAA/X.BBS"));
    std::filesystem::create_symlink(otherTree.Path("BBS/DOWNLOAD.TXT"), tree.Path("AAA/DOWNLOAD.TXT"));
    tree.Write("ZZZ/X.BBS", Crlf({kGame}));
    // A link that leads nowhere is no file either.
    std::filesystem::create_symlink(otherTree.Path("GONE/Z.BBS"), tree.Path("AAA/Z.BBS"));
    tree.Write("ZZZ/Z.BBS", Crlf({kGame}));
    // A link that stays inside the drive is a file of the drive.
    tree.Write("REAL/Y.BBS", Crlf({kGame}));
    tree.MakeDir("LINKS");
    std::filesystem::create_symlink("../REAL/Y.BBS", tree.Path("LINKS/Y.BBS"));
    tree.Write("BBS/TALM.CFG", "DIR=X.BBS\r\nDIR=Y.BBS\r\nDIR=Z.BBS\r\n");

    // No log on this drive but the other tree's: nothing to do tonight.
    RunResult none = Run();
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(Visible(none.out), Visible(kBanner + "\r\nSearching for DOWNLOAD.TXT file...\r\n\r\n"
                                                   "Unable to find any new downloads!\r\n\r\n"));
    EXPECT_EQ(otherTree.Read("BBS/DOWNLOAD.TXT"), Crlf({Download("GAME.ZIP")}));
    EXPECT_TRUE(tree.Exists("AAA/DOWNLOAD.TXT"));

    WriteLog({Download("GAME.ZIP")});
    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Visible(r.out),
              Visible(ImportScreen(1) + "Checking C:\\ZZZ\\X.BBS\r\n" + ShowCount("GAME.ZIP     ", " 1") +
                      "Checking C:\\LINKS\\Y.BBS\r\n" + ShowCount("GAME.ZIP     ", " 1") +
                      "Checking C:\\ZZZ\\Z.BBS\r\n" + ShowCount("GAME.ZIP     ", " 1")));
    EXPECT_EQ(otherTree.Read("FILES/X.BBS"), Crlf({kGame}));
    EXPECT_EQ(tree.Read("ZZZ/X.BBS"), Crlf({kGame, CountLine("1")}));
    EXPECT_EQ(tree.Read("LINKS/Y.BBS"), Crlf({kGame, CountLine("1")}));
}

// The program runs in a mount namespace of its own in which the tree holds
// a /proc, a /sys and a /dev of the host's kind. The names asked for exist
// in those (version, power/state, null), and ordinary copies come later in
// the walk.
TEST_F(SearchTaking, SearchNeverEntersTheHostsVirtualFileSystems) {
    const std::string unshare = "/usr/bin/unshare";
    if (access(unshare.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << unshare << " to make a mount namespace";
    const char* mounts[][2] = {{"proc", "AAPROC"}, {"sysfs", "ABSYS"}, {"devtmpfs", "ACDEV"}};
    std::string script;
    for (const auto& m : mounts) {
        tree.MakeDir(m[1]);
        script += std::string("mount -t ") + m[0] + " none \"$1/" + m[1] + "\" || exit 99; ";
    }
    // A bind of the host's /proc is the same file system under another name.
    tree.MakeDir("ADBIND");
    script += "mount --bind /proc \"$1/ADBIND\" || exit 99; exec \"$2\"";
    RunResult probe = testing_support::RunBinary(unshare, {"-m", "true"}, tree.root());
    if (probe.exitCode != 0)
        GTEST_SKIP() << "cannot make a mount namespace here (needs root or user namespaces): " << probe.err;

    tree.Write("ZZZ/VERSION", Crlf({kGame}));
    tree.Write("ZZZ/STATE", Crlf({kGame}));
    tree.Write("ZZZ/NULL", Crlf({kGame}));
    tree.Write("BBS/TALM.CFG", "DIR=VERSION\r\nDIR=STATE\r\nDIR=NULL\r\n");
    WriteLog({Download("GAME.ZIP")});

    RunResult r = testing_support::RunBinary(unshare, {"-m", "sh", "-c", script, "sh", tree.root(), TALLYMERE_BINARY},
                                             tree.Path("BBS"),
                                             {{"TALLYMERE_DRIVE_C", tree.root()}, {"TALLYMERE_DISK_SEARCH", "use"}});
    if (r.exitCode == 99) GTEST_SKIP() << "cannot mount the virtual file systems here: " << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Visible(r.out),
              Visible(ImportScreen(1) + "Checking C:\\ZZZ\\VERSION\r\n" + ShowCount("GAME.ZIP     ", " 1") +
                      "Checking C:\\ZZZ\\STATE\r\n" + ShowCount("GAME.ZIP     ", " 1") + "Checking C:\\ZZZ\\NULL\r\n" +
                      ShowCount("GAME.ZIP     ", " 1")));
    EXPECT_EQ(tree.Read("ZZZ/VERSION"), Crlf({kGame, CountLine("1")}));
}

}  // namespace
