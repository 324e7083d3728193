// Whole runs among files the program shares with the rest of the host:
// listings reached through symbolic links, files that other programs hold
// locked, and names that are no regular file. No run may hang, lose a file or
// take one from under its holder.
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/counting_run.h"
#include "support/bbs_tree.h"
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
            ASSERT_EQ(symlink(testing_support::PrivateDevice(std::string(c.kind) == "zero" ? "zero" : "null").c_str(),
                              path.c_str()),
                      0);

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
// start-up's error report, at once; its directory is no less valid.
TEST_F(CountingRun, DropFileThatIsAFifoIsReportedNotWaitedFor) {
    tree.MakeDir("DOOR");
    ASSERT_EQ(mkfifo(tree.Path("DOOR/DOOR.SYS").c_str(), 0644), 0);
    RunResult r = testing_support::RunBinary("/usr/bin/timeout", {"-s", "KILL", "30", TALLYMERE_BINARY, "/D:C:\\DOOR"},
                                             tree.Path("BBS"),
                                             {{"TALLYMERE_DRIVE_C", tree.root()}, {"TALLYMERE_REPORT_PAUSE_MS", "0"}});
    EXPECT_EQ(r.exitCode, 255) << r.out << r.err;
    EXPECT_NE(r.out.find("ERROR 4\r\nUnable to find C:\\DOOR\\Door.Sys.  Check implementation or notify Sysop.\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("tallymere: C:\\DOOR\\DOOR.SYS is a FIFO, not a file; it is not used"), std::string::npos)
        << r.err;
}

// Every other file a night opens, held by another program with each kind of
// lock: what the program does then is what DOS shows for a file held with a
// deny mode (a shared lock denies writing, an exclusive one everything), after
// the shared opens' retries. The night is never half lost: whatever the held
// run left, the run after the lock is gone counts each download once and
// archives the log once.
TEST(HeldFiles, EachFileHeldByAnotherProgramEndsAsDefinedAndTheNextRunCountsOnce) {
    const std::string kLog = Crlf({Download("GAME.ZIP")});
    const std::string kOldNight = Crlf({Download("OLD.ZIP")});
    const std::string kNotFound = "\r\nTALM.CFG Not Found!\r\nProgram Terminated!\r\n\r\n";
    struct Case {
        const char* what;
        const char* file;  // the held file, relative to the tree
        bool exclusive;
        int exitCode;
        // The screen's end for an orderly end; a run-time error's line
        // otherwise.
        std::string screenEnd;
        // Whether the sysop is told that the file is locked, and what else.
        bool toldLocked;
        const char* alsoTold;
        bool countedWhileHeld;
    };
    const char* kKept = "nothing is lost: the next run finishes it";
    const std::vector<Case> cases = {
        {"TALM.CFG, exclusive: not found after the retries", "BBS/TALM.CFG", true, 0, kNotFound, true, "", false},
        {"TALM.CFG, shared: read as usual", "BBS/TALM.CFG", false, 0, "", false, "", true},
        {"TALM.DAT, exclusive: not read", "BBS/TALM.DAT", true, 5, "", true, "", false},
        // The import's open for writing fails, and its first write finds
        // the file not open.
        {"TALM.DAT, shared: not written", "BBS/TALM.DAT", false, 103, "", true, kKept, false},
        {"TEMP.FIL, exclusive: not created over", "BBS/TEMP.FIL", true, 163, "", true, kKept, false},
        {"TEMP.FIL, shared: not created over", "BBS/TEMP.FIL", false, 163, "", true, kKept, false},
        {"the copy beside the listing, exclusive: not erased", "FILES/TALM001.$$$", true, 5, "", true, kKept, false},
        {"the copy beside the listing, shared: not erased", "FILES/TALM001.$$$", false, 5, "", true, kKept, false},
        // Counted in the new copy beside it, which is not renamed over it.
        {"a listing, shared: not replaced", "FILES/FILES.BBS", false, 5, "", true, kKept, false},
        // Where the archive ends is read before anything is imported.
        {"OLDDLS.TXT, exclusive: the night does not start", "BBS/OLDDLS.TXT", true, 5, "", true, "", false},
        {"OLDDLS.TXT, shared: counted, not archived", "BBS/OLDDLS.TXT", false, 163, "", true, kKept, true},
        // The archive is written; the log is moved aside only once nobody
        // holds it.
        {"the log, shared: counted and archived, not erased", "BBS/DOWNLOAD.TXT", false, 5, "", true, kKept, true},
        {"the drop file, exclusive: not found after the retries", "DOOR/DOOR.SYS", true, 255, "", true, "", false},
        {"the drop file, shared: read as usual", "DOOR/DOOR.SYS", false, 0, "", false, "", true},
    };
    for (const Case& c : cases) {
        for (LockKind kind : {LockKind::kFlock, LockKind::kPosix, LockKind::kOfd}) {
            SCOPED_TRACE(std::string(c.what) + ", " + NameOf(kind));
            const bool door = std::string(c.file).starts_with("DOOR/");
            TempTree t;
            t.Write("FILES/FILES.BBS", Crlf({kGame}));
            t.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\FILES.BBS\r\n");
            t.Write("BBS/DOWNLOAD.TXT", kLog);
            t.Write("BBS/OLDDLS.TXT", kOldNight);
            if (door) t.Write("DOOR/DOOR.SYS", testing_support::TestData("dropfiles/DOOR.SYS.cycon-odyssey"));
            // Left by earlier runs, so there is something to hold; a count
            // file left over empty holds no downloads.
            if (!t.Exists(c.file)) t.Write(c.file, std::string(c.file).ends_with(".DAT") ? "" : "left over\r\n");
            const std::string heldBefore = t.Read(c.file);
            auto run = [&] {
                std::vector<std::string> args{"-s", "KILL", "60", TALLYMERE_BINARY};
                if (door) args.push_back("/S:C:\\DOOR");
                return testing_support::RunBinary(
                    "/usr/bin/timeout", args, t.Path("BBS"),
                    {{"TALLYMERE_DRIVE_C", t.root()}, {"TALLYMERE_REPORT_PAUSE_MS", "0"}});
            };
            {
                LockHolder holder(t.Path(c.file), kind, c.exclusive);
                ASSERT_TRUE(holder.locked());
                RunResult r = run();
                EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
                if (c.exitCode == 255) {
                    EXPECT_NE(
                        r.out.find(
                            "ERROR 4\r\nUnable to find C:\\DOOR\\Door.Sys.  Check implementation or notify Sysop."),
                        std::string::npos)
                        << r.out;
                } else if (c.exitCode != 0) {
                    char code[4];
                    std::snprintf(code, sizeof code, "%03d", c.exitCode);
                    std::size_t at = r.out.rfind("Runtime error ");
                    ASSERT_NE(at, std::string::npos) << r.out;
                    EXPECT_NE(RunTimeErrorLocation(r.out.substr(at), code), "") << r.out;
                } else if (!c.screenEnd.empty()) {
                    ASSERT_GE(r.out.size(), c.screenEnd.size());
                    EXPECT_EQ(Visible(r.out.substr(r.out.size() - c.screenEnd.size())), Visible(c.screenEnd));
                }
                std::string full = "C:\\" + std::string(c.file);
                std::replace(full.begin(), full.end(), '/', '\\');
                const std::string locked =
                    "tallymere: " + full + " is locked by another program, so it cannot be used now\n";
                EXPECT_EQ(r.err.find(locked) != std::string::npos, c.toldLocked) << r.err;
                EXPECT_NE(r.err.find(c.alsoTold), std::string::npos) << r.err;
                // What the holder has is never changed under it.
                EXPECT_EQ(t.Read(c.file), heldBefore);
                EXPECT_EQ(t.Read("FILES/FILES.BBS"),
                          c.countedWhileHeld ? Crlf({kGame, CountLine("1")}) : Crlf({kGame}));
                if (c.exitCode != 0) {
                    EXPECT_EQ(t.Read("BBS/DOWNLOAD.TXT"), kLog);
                }
            }
            RunResult again = run();
            EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
            EXPECT_EQ(t.Read("FILES/FILES.BBS"), Crlf({kGame, CountLine("1")}));
            EXPECT_FALSE(t.Exists("BBS/DOWNLOAD.TXT"));
            EXPECT_FALSE(t.Exists("BBS/TALM.DAT"));
            EXPECT_FALSE(t.Exists("BBS/TALM.JNL"));
            EXPECT_EQ(Visible(t.Read("BBS/OLDDLS.TXT")), Visible(kOldNight + kLog));
            EXPECT_FALSE(t.Exists("FILES/TALM001.$$$"));
        }
    }
}

namespace {

// Puts something that is no file at a path of the tree: a FIFO, a socket, a
// link to a device or a link to nothing. Returns what the sysop's report
// says of it after its name.
std::string MakeNoFile(const TempTree& t, const std::string& relative, const std::string& kind) {
    std::string path = t.Path(relative);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::remove(path);
    if (kind == "FIFO") {
        EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
        return " is a FIFO, not a file; it is not used\n";
    }
    if (kind == "socket") {
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        EXPECT_LT(path.size(), sizeof addr.sun_path);
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        close(s);
        return " is a socket, not a file; it is not used\n";
    }
    if (kind == "link to nothing") {
        EXPECT_EQ(symlink("NOWHERE.TXT", path.c_str()), 0);
        return " is a link that leads to no file (or round in a loop); it is not used\n";
    }
    EXPECT_EQ(symlink(testing_support::PrivateDevice("null").c_str(), path.c_str()), 0);
    return " is a character device, not a file; it is not used\n";
}

}  // namespace

// The disk search sees files and directories only, as DOS does: a FIFO, a
// socket, a device or a link to nothing named like the log or a listing is
// never "found", and a listing in such a thing's place is not taken for one
// another program holds.
TEST(NoFiles, TheDiskSearchPassesWhatIsNoFile) {
    const std::string kSearchFailed =
        "\r\nSearching for DOWNLOAD.TXT file...\r\n\r\nUnable to find any new downloads!\r\n\r\n";
    for (const std::string kind : {"FIFO", "socket", "device", "link to nothing"}) {
        SCOPED_TRACE(kind);
        auto run = [](const TempTree& t, const char* diskSearch = "report") {
            return testing_support::RunBinary("/usr/bin/timeout", {"-s", "KILL", "60", TALLYMERE_BINARY}, t.Path("BBS"),
                                              {{"TALLYMERE_DRIVE_C", t.root()}, {"TALLYMERE_DISK_SEARCH", diskSearch}});
        };
        auto base = [](TempTree& t) {
            t.Write("FILES/FILES.BBS", Crlf({kGame}));
            t.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\FILES.BBS\r\n");
            t.Write("BBS/DOWNLOAD.TXT", Crlf({Download("GAME.ZIP")}));
        };
        {
            SCOPED_TRACE("the log, and no other on the drive");
            TempTree t;
            base(t);
            std::string what = MakeNoFile(t, "BBS/DOWNLOAD.TXT", kind);
            RunResult r = run(t);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(Visible(r.out), Visible(kBanner + kSearchFailed));
            EXPECT_NE(r.err.find("tallymere: C:\\BBS\\DOWNLOAD.TXT" + what), std::string::npos) << r.err;
            EXPECT_EQ(t.Read("FILES/FILES.BBS"), Crlf({kGame}));
        }
        {
            SCOPED_TRACE("the log, and the real one further on");
            TempTree t;
            base(t);
            MakeNoFile(t, "BBS/DOWNLOAD.TXT", kind);
            MakeNoFile(t, "AAA/DOWNLOAD.TXT", kind);
            t.Write("LOGS/DOWNLOAD.TXT", Crlf({Download("GAME.ZIP")}));
            RunResult r = run(t, "use");
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_NE(r.out.find("\r\nSearching for DOWNLOAD.TXT file...Found it!\r\n\r\n" + kImportHead),
                      std::string::npos)
                << Visible(r.out);
            EXPECT_EQ(t.Read("FILES/FILES.BBS"), Crlf({kGame, CountLine("1")}));
            EXPECT_FALSE(t.Exists("LOGS/DOWNLOAD.TXT"));
        }
        {
            SCOPED_TRACE("the listing searched for");
            TempTree t;
            base(t);
            std::filesystem::remove(t.Path("FILES/FILES.BBS"));
            MakeNoFile(t, "AAA/FILES.BBS", kind);
            // Found nowhere, so the night is kept.
            RunResult r = run(t);
            EXPECT_EQ(r.exitCode, 3) << r.err;
            EXPECT_NE(RunTimeErrorLocation(r.out.substr(kBanner.size()), "003"), "") << r.out;
            EXPECT_NE(r.err.find("tallymere: TALM.CFG line 1: the listing \"C:\\FILES\\FILES.BBS\" is not there, and "
                                 "the disk search found none\n"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(r.err.find("AAA"), std::string::npos) << r.err;
            EXPECT_EQ(t.Read("BBS/DOWNLOAD.TXT"), Crlf({Download("GAME.ZIP")}));
        }
        {
            SCOPED_TRACE("the listing itself");
            TempTree t;
            base(t);
            std::string what = MakeNoFile(t, "FILES/FILES.BBS", kind);
            RunResult r = run(t);
            EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
            EXPECT_NE(RunTimeErrorLocation(r.out.substr(r.out.rfind("Runtime")), "005"), "") << r.out;
            const std::string line = "tallymere: C:\\FILES\\FILES.BBS" + what;
            std::size_t at = r.err.find(line);
            EXPECT_NE(at, std::string::npos) << r.err;
            EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("another program"), std::string::npos) << r.err;
            EXPECT_TRUE(t.Exists("BBS/DOWNLOAD.TXT"));
            // The night waits for a listing that is a file again.
            std::filesystem::remove(t.Path("FILES/FILES.BBS"));
            t.Write("FILES/FILES.BBS", Crlf({kGame}));
            RunResult again = run(t);
            EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
            EXPECT_EQ(t.Read("FILES/FILES.BBS"), Crlf({kGame, CountLine("1")}));
        }
    }
}
