// Whole runs among files the program shares with the rest of the host:
// listings reached through symbolic links, files that other programs hold
// locked, and names that are no regular file. No run may hang, lose a file or
// take one from under its holder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/counting_run.h"
#include "support/lock_holder.h"

using namespace counting_run;
using testing_support::LockHolder;
using testing_support::LockKind;
using testing_support::NameOf;

namespace {

const std::string kGame = "GAME.ZIP     12345  A game";

// The program run with a hard limit, so a run that would block forever
// fails the test instead of stalling the suite (137: killed).
RunResult RunLimited(const TempTree& tree, const std::string& cwd = "BBS") {
    return testing_support::RunBinary("/usr/bin/timeout", {"-s", "KILL", "30", TALLYMERE_BINARY}, tree.Path(cwd),
                                      {{"TALLYMERE_DRIVE_C", tree.root()}});
}

bool IsLink(const std::string& hostPath) {
    struct stat st;
    return lstat(hostPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

// A listing that is a link keeps the link; what it leads to gets the counts,
// rewritten beside itself, and nothing is left in the link's directory.
TEST_F(CountingRun, LinkedListingKeepsItsLinkAndItsTargetIsCounted) {
    tree.Write("AREAS/GAMES/FILES.BBS", Crlf({kGame}));
    tree.MakeDir("FILES");
    ASSERT_EQ(symlink("../AREAS/GAMES/FILES.BBS", tree.Path("FILES/GAMES.BBS").c_str()), 0);
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\GAMES.BBS\r\n");
    WriteLog({Download("GAME.ZIP")});

    RunResult r = RunLimited(tree);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(IsLink(tree.Path("FILES/GAMES.BBS")));
    EXPECT_EQ(tree.Read("AREAS/GAMES/FILES.BBS"), Crlf({kGame, CountLine("1")}));
    EXPECT_EQ(Listing("FILES"), std::vector<std::string>{"GAMES.BBS"});
    EXPECT_EQ(Listing("AREAS/GAMES"), std::vector<std::string>{"FILES.BBS"});
}

// A link out of the mapped drive is read like any listing but never
// written: the run ends as for a listing it may not replace (run-time error
// 5), the night's downloads wait for the next run, the file outside is
// untouched and the sysop is told why.
TEST_F(CountingRun, LinkOutOfTheDriveIsNeverWritten) {
    TempTree outside;
    outside.Write("FILES.BBS", Crlf({kGame}));
    tree.MakeDir("FILES");
    ASSERT_EQ(symlink(outside.Path("FILES.BBS").c_str(), tree.Path("FILES/FILES.BBS").c_str()), 0);
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\FILES.BBS\r\n");
    WriteLog({Download("GAME.ZIP")});

    RunResult r = RunLimited(tree);
    EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
    EXPECT_NE(RunTimeErrorLocation(r.out.substr(r.out.rfind("Runtime")), "005"), "") << r.out;
    EXPECT_NE(r.err.find("tallymere: C:\\FILES\\FILES.BBS is a link that leads out of the mapped drives"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(outside.Read("FILES.BBS"), Crlf({kGame}));
    EXPECT_TRUE(IsLink(tree.Path("FILES/FILES.BBS")));
    EXPECT_TRUE(tree.Exists("BBS/DOWNLOAD.TXT"));
}

// Another program's lock on a listing, of every kind: an exclusive one keeps
// the run from reading it, a shared one from replacing it. Either way the
// run ends with run-time error 5, the listing is as it was, and once the
// lock is gone the next run counts the night once.
TEST_F(CountingRun, ListingLockedByAnotherProgramIsLeftAloneUntilReleased) {
    for (LockKind kind : {LockKind::kFlock, LockKind::kPosix, LockKind::kOfd}) {
        for (bool exclusive : {true, false}) {
            SCOPED_TRACE(std::string(NameOf(kind)) + (exclusive ? " exclusive" : " shared"));
            TempTree t;
            t.Write("FILES/FILES.BBS", Crlf({kGame}));
            t.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\FILES.BBS\r\n");
            t.Write("BBS/DOWNLOAD.TXT", Crlf({Download("GAME.ZIP")}));
            {
                LockHolder holder(t.Path("FILES/FILES.BBS"), kind, exclusive);
                ASSERT_TRUE(holder.locked());
                RunResult r = RunLimited(t);
                EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
                EXPECT_EQ(t.Read("FILES/FILES.BBS"), Crlf({kGame}));
                EXPECT_TRUE(t.Exists("BBS/DOWNLOAD.TXT"));
            }
            RunResult again = RunLimited(t);
            EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
            EXPECT_EQ(t.Read("FILES/FILES.BBS"), Crlf({kGame, CountLine("1")}));
            EXPECT_FALSE(t.Exists("BBS/DOWNLOAD.TXT"));
        }
    }
}

// A log another program holds locked (the BBS still writing it) is neither
// read past its lock nor erased: with an exclusive lock the night waits
// whole for the next run.
TEST_F(CountingRun, LogLockedByAnotherProgramIsNotErased) {
    for (LockKind kind : {LockKind::kFlock, LockKind::kPosix, LockKind::kOfd}) {
        SCOPED_TRACE(NameOf(kind));
        TempTree t;
        t.Write("FILES/FILES.BBS", Crlf({kGame}));
        t.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\FILES.BBS\r\n");
        const std::string log = Crlf({Download("GAME.ZIP")});
        t.Write("BBS/DOWNLOAD.TXT", log);
        {
            LockHolder holder(t.Path("BBS/DOWNLOAD.TXT"), kind, true);
            ASSERT_TRUE(holder.locked());
            RunResult r = RunLimited(t);
            EXPECT_NE(r.exitCode, 137) << r.out << r.err;
            EXPECT_EQ(t.Read("BBS/DOWNLOAD.TXT"), log);
            EXPECT_EQ(t.Read("FILES/FILES.BBS"), Crlf({kGame}));
        }
        RunResult again = RunLimited(t);
        EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
        EXPECT_EQ(t.Read("FILES/FILES.BBS"), Crlf({kGame, CountLine("1")}));
        EXPECT_FALSE(t.Exists("BBS/DOWNLOAD.TXT"));
    }
}

// A FIFO, a device or a socket in any file's place: the run neither blocks
// nor reads forever, ends as for a file it cannot use, says so on standard
// error, and leaves the name as it was.
TEST_F(CountingRun, NoRegularFileInAnyFilesPlaceNeverStallsTheRun) {
    struct Case {
        const char* what;
        const char* file;  // relative to the tree
        const char* kind;  // "fifo", "zero", "null"
        int exitCode;
        const char* screenEnd;  // the screen ends so, or "" for a run-time error
    };
    const std::vector<Case> cases = {
        {"configuration FIFO", "BBS/TALM.CFG", "fifo", 0, "TALM.CFG Not Found!\r\nProgram Terminated!\r\n\r\n"},
        {"configuration device", "BBS/TALM.CFG", "zero", 0, "TALM.CFG Not Found!\r\nProgram Terminated!\r\n\r\n"},
        {"log FIFO", "BBS/DOWNLOAD.TXT", "fifo", 0, "Unable to find any new downloads!\r\n\r\n"},
        {"log device", "BBS/DOWNLOAD.TXT", "zero", 0, "Unable to find any new downloads!\r\n\r\n"},
        {"count file FIFO", "BBS/TALM.DAT", "fifo", 5, ""},
        {"count file device", "BBS/TALM.DAT", "null", 5, ""},
        {"listing FIFO", "FILES/FILES.BBS", "fifo", 5, ""},
        {"listing device", "FILES/FILES.BBS", "zero", 5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree t;
        t.Write("FILES/FILES.BBS", Crlf({kGame}));
        t.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\FILES.BBS\r\n");
        t.Write("BBS/DOWNLOAD.TXT", Crlf({Download("GAME.ZIP")}));
        std::string path = t.Path(c.file);
        std::filesystem::remove(path);
        if (std::string(c.kind) == "fifo")
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        else
            ASSERT_EQ(symlink(std::string(c.kind) == "zero" ? "/dev/zero" : "/dev/null", path.c_str()), 0);

        RunResult r = RunLimited(t);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        if (*c.screenEnd) {
            EXPECT_GE(r.out.size(), std::string(c.screenEnd).size());
            EXPECT_EQ(Visible(r.out.substr(r.out.size() - std::min(r.out.size(), std::string(c.screenEnd).size()))),
                      Visible(c.screenEnd));
        } else {
            EXPECT_NE(r.out.find("Runtime error 005 at "), std::string::npos) << r.out;
        }
        EXPECT_NE(r.err.find(" is a "), std::string::npos) << r.err;
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode));
        if (std::string(c.file) != "FILES/FILES.BBS") {
            EXPECT_EQ(t.Read("FILES/FILES.BBS"), Crlf({kGame}));
        }
    }
}

// A drop file that is a FIFO is a drop file the door cannot find: the
// start-up's error report, at once.
TEST_F(CountingRun, DropFileThatIsAFifoIsReportedNotWaitedFor) {
    tree.MakeDir("DOOR");
    ASSERT_EQ(mkfifo(tree.Path("DOOR/DOOR.SYS").c_str(), 0644), 0);
    RunResult r = testing_support::RunBinary("/usr/bin/timeout", {"-s", "KILL", "30", TALLYMERE_BINARY, "/D:C:\\DOOR"},
                                             tree.Path("BBS"),
                                             {{"TALLYMERE_DRIVE_C", tree.root()}, {"TALLYMERE_REPORT_PAUSE_MS", "0"}});
    EXPECT_EQ(r.exitCode, 255) << r.out << r.err;
    EXPECT_NE(r.out.find("ERROR 9\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("tallymere: C:\\DOOR\\DOOR.SYS is a FIFO, not a file; it is not used"), std::string::npos)
        << r.err;
}
