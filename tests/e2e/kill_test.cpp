// Runs killed with SIGKILL at every file operation in turn (a preloaded
// library counts them), each followed by a normal run: the listings and
// OLDDLS.TXT must come out as a run that was never killed leaves them, with
// nothing of the night left behind. Some of the finishing runs are killed in
// turn, and finished by a third. And two copies on one tree at once.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "e2e/counting_run.h"

using namespace counting_run;

namespace {

std::string ReadSource(const std::string& relative) {
    std::ifstream in(std::string(TALLYMERE_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Night {
    std::string cpm, games, cfg, log;
};

Night MakeNight() {
    Night n;
    n.cpm = ReadSource("tests/data/listings/walnut_cpm_PCB_DIR226");
    n.games = Crlf({"  Games", "DOOM19S.ZIP   2388430  05-20-95  DOOM v1.9 shareware.",
                    "                               | New York Times, 1994 edition.",
                    "TETRIS.ZIP      12000  01-01-90  Tetris", CountLine("41"), "  " + std::string(300, 'x'),
                    "DOOM19S.ZIP   2388430  05-20-95  listed twice"});
    n.cfg = "DIR=C:\\FILES\\CPM\\FILES.BBS\r\nDIR=C:\\FILES\\GAMES\\FILES.BBS\r\nDIR=C:\\FILES\\CPM\\FILES.BBS\r\n";
    // Names of the real listing's entries, and the games.
    std::vector<std::string> names = {"DOOM19S.ZIP", "TETRIS.ZIP", "NOSUCH.ZIP"};
    std::istringstream in(n.cpm);
    std::string line;
    while (std::getline(in, line) && names.size() < 14) {
        if (line.size() > 13 && line[0] != ' ' && line.find('.') < 12 && line[12] == ' ')
            names.push_back(line.substr(0, line.find(' ')));
    }
    std::vector<std::string> log;
    for (int i = 0; i < 45; ++i) {
        log.push_back(Download(names[static_cast<std::size_t>(i * 7) % names.size()]));
        if (i % 9 == 4) log.push_back("(U),JANE,08-14-2026,22:00,UPLOAD.ZIP,Z,0," + std::string(290, 'u'));
    }
    n.log = Crlf(log);
    return n;
}

class KillRun : public CountingRun {
protected:
    void Fresh(const Night& n) {
        std::filesystem::remove_all(tree.Path("BBS"));
        std::filesystem::remove_all(tree.Path("FILES"));
        tree.Write("FILES/CPM/FILES.BBS", n.cpm);
        tree.Write("FILES/GAMES/FILES.BBS", n.games);
        tree.Write("BBS/TALM.CFG", n.cfg);
        tree.Write("BBS/DOWNLOAD.TXT", n.log);
        tree.Write("BBS/OLDDLS.TXT", "an earlier night\r\n");
    }

    struct Result {
        std::string cpm, games, old, temp;
    };
    Result Final() const {
        return {tree.Read("FILES/CPM/FILES.BBS"), tree.Read("FILES/GAMES/FILES.BBS"), tree.Read("BBS/OLDDLS.TXT"),
                tree.Read("BBS/TEMP.FIL")};
    }

    // Nothing of the night may stay once a run ended normally.
    std::vector<std::string> LeftOver() const {
        std::vector<std::string> left;
        for (const char* f : {"BBS/DOWNLOAD.TXT", "BBS/TALM.DAT", "BBS/TALM.JNL", "BBS/TALM.JN$"})
            if (tree.Exists(f)) left.push_back(f);
        for (const char* dir : {"BBS", "FILES/CPM", "FILES/GAMES"})
            for (const auto& e : std::filesystem::directory_iterator(tree.Path(dir)))
                if (e.path().extension() == ".$$$") left.push_back(e.path().string());
        return left;
    }
};

TEST_F(KillRun, KilledAtEveryFileOperationThenFinishedCountsEachDownloadOnce) {
    const Night night = MakeNight();
    Fresh(night);
    RunResult whole = Run();
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    const Result expected = Final();
    ASSERT_NE(expected.cpm, night.cpm);
    ASSERT_NE(expected.games, night.games);
    // After some kills the BBS logs one more download before the next run:
    // the end must then be that of one night over the longer log.
    const std::string extra = Crlf({Download("TETRIS.ZIP")});
    Fresh(night);
    tree.Write("BBS/DOWNLOAD.TXT", night.log + extra);
    ASSERT_EQ(Run().exitCode, 0);
    const Result expectedGrown = Final();

    int killPoints = 0, failures = 0;
    for (long at = 1;; ++at) {
        Fresh(night);
        RunResult killed = RunKilledAt(at);
        if (killed.exitCode != 128 + SIGKILL) {
            // The run ended before its at-th operation: the sweep is done.
            ASSERT_EQ(killed.exitCode, 0) << killed.err;
            break;
        }
        ++killPoints;
        if (at % 5 == 0) {
            // The run that finishes the night is killed as well.
            RunResult again = RunKilledAt(at % 37 + 1);
            if (again.exitCode != 128 + SIGKILL) {
                ASSERT_EQ(again.exitCode, 0) << again.err;
            }
        }
        // Always when the killed run left its journal but no log: the BBS's
        // new log must then not be taken for the night's.
        bool grown = at % 4 == 2 || (!tree.Exists("BBS/DOWNLOAD.TXT") && tree.Exists("BBS/TALM.JNL"));
        if (grown) {
            // The killed run may have archived and erased the log already.
            std::string log = tree.Exists("BBS/DOWNLOAD.TXT") ? tree.Read("BBS/DOWNLOAD.TXT") : std::string();
            tree.Write("BBS/DOWNLOAD.TXT", log + extra);
        }
        RunResult finish = Run();
        EXPECT_EQ(finish.exitCode, 0) << "killed at " << at << ": " << finish.err;
        if (grown && tree.Exists("BBS/DOWNLOAD.TXT")) {
            // A log the killed run had erased starts a night of its own.
            RunResult more = Run();
            EXPECT_EQ(more.exitCode, 0) << more.err;
        }
        Result got = Final();
        const Result& want = grown ? expectedGrown : expected;
        bool same = got.cpm == want.cpm && got.games == want.games && got.old == want.old;
        // TEMP.FIL holds the newest listing the night changed, whichever run
        // changed it; a grown log's last line may make a night of its own.
        bool sameTemp = grown || got.temp == want.temp;
        std::vector<std::string> left = LeftOver();
        if (!same || !sameTemp || !left.empty()) {
            ++failures;
            ADD_FAILURE() << "killed at operation " << at << (same ? "" : ": counts or archive differ")
                          << (sameTemp ? "" : ": TEMP.FIL differs")
                          << (left.empty() ? "" : ": left behind " + left.front());
        }
    }
    RecordProperty("kill_points", killPoints);
    RecordProperty("failures", failures);
    std::fprintf(stderr, "kill points: %d, failures: %d\n", killPoints, failures);
    EXPECT_GT(killPoints, 50);
}

// The same sweep on a live tree: the BBS writes one more line into the log
// the night moved aside (it had it open) once the log was read, and another
// program appends a line to OLDDLS.TXT just before the night's first line
// goes in. So the kills fall on the move aside, the archive's append past a
// line that is not the night's, and the carry of the late line back to the
// log's name. Whatever the killed run met, the runs after it end as a run
// never killed that met the same leaves the tree.
// The screen of a night large enough for several blocks (every entry of a
// listing counted) is written in blocks: a run killed at any file operation
// leaves on standard output the start of the screen a whole run shows, as far
// as its last write, and some kills fall after a block went out.
TEST_F(KillRun, KilledAtEveryFileOperationLeavesTheScreenAsFarAsItsLastWrite) {
    std::vector<std::string> entries, log;
    for (int i = 0; i < 4000; ++i) {
        char entry[64];
        std::snprintf(entry, sizeof entry, "F%05d.ZIP   %6d  01-01-95  A file", i, 1000 + i);
        entries.emplace_back(entry);
        log.push_back(Download(std::string(entry, 10)));
    }
    auto fresh = [&] {
        std::filesystem::remove_all(tree.Path("BBS"));
        std::filesystem::remove_all(tree.Path("FILES"));
        tree.Write("FILES/ALL.BBS", Crlf(entries));
        tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\ALL.BBS\r\n");
        WriteLog(log);
    };
    fresh();
    const RunResult whole = Run();
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    constexpr std::size_t kBlock = 64 * 1024;
    ASSERT_GT(whole.out.size(), kBlock) << "the night's screen should take more than one block";

    int afterABlock = 0;
    for (long at = 1;; ++at) {
        fresh();
        const RunResult killed = RunKilledAt(at);
        if (killed.exitCode != 128 + SIGKILL) {
            ASSERT_EQ(killed.exitCode, 0) << killed.err;
            EXPECT_EQ(killed.out, whole.out);
            break;
        }
        ASSERT_LE(killed.out.size(), whole.out.size()) << "killed at " << at;
        EXPECT_EQ(whole.out.compare(0, killed.out.size(), killed.out), 0)
            << "killed at " << at << ", the screen ends: "
            << Visible(killed.out.substr(killed.out.size() - std::min<std::size_t>(killed.out.size(), 40)));
        if (killed.out.size() >= kBlock && killed.out.size() < whole.out.size()) ++afterABlock;
    }
    EXPECT_GT(afterABlock, 0) << "no kill fell after the first block of the screen went out";
}

TEST_F(KillRun, KilledAtEveryFileOperationWhileOthersWriteThenFinishedLosesAndRepeatsNoLine) {
    const Night night = MakeNight();
    const std::string late = Download("TETRIS.ZIP") + ",LATE";
    const std::string other = "(D),ANOTHER PROGRAM,08-14-2026,23:00,ELSE.ZIP,Z,0";
    TempTree marks;
    auto met = [&](bool lateLine, bool otherLine) {
        std::map<std::string, std::string> env{{"TALLYMERE_TEST_MARKS", marks.root()}};
        if (lateLine) env["TALLYMERE_TEST_LATE_LINE"] = late;
        if (otherLine) env["TALLYMERE_TEST_ARCHIVE_LINE"] = other;
        return env;
    };
    // Nights until the log the BBS goes on with is counted too.
    auto finish = [&](const std::string& what) {
        for (int n = 0; n < 3; ++n) {
            RunResult r = Run();
            EXPECT_EQ(r.exitCode, 0) << what << ": " << r.err;
            if (!tree.Exists("BBS/DOWNLOAD.TXT")) break;
        }
    };
    std::map<std::pair<bool, bool>, Result> expected;
    for (bool lateLine : {false, true})
        for (bool otherLine : {false, true}) {
            Fresh(night);
            RunResult whole = RunKilledAt(0, met(lateLine, otherLine));
            ASSERT_EQ(whole.exitCode, 0) << whole.err;
            finish("unkilled");
            expected[{lateLine, otherLine}] = Final();
        }
    // Every line once: what the other writers added is in the end's archive.
    const Result& both = expected[std::pair{true, true}];
    ASSERT_NE(both.old.find(late), std::string::npos);
    ASSERT_NE(both.old.find(other), std::string::npos);
    const Result& neither = expected[std::pair{false, false}];
    ASSERT_NE(both.games, neither.games);

    int killPoints = 0, failures = 0;
    for (long at = 1;; ++at) {
        Fresh(night);
        std::filesystem::remove(marks.Path("late"));
        std::filesystem::remove(marks.Path("archive"));
        RunResult killed = RunKilledAt(at, met(true, true));
        if (killed.exitCode != 128 + SIGKILL) {
            ASSERT_EQ(killed.exitCode, 0) << killed.err;
            break;
        }
        ++killPoints;
        if (at % 5 == 0) {
            RunResult again = RunKilledAt(at % 29 + 1);
            if (again.exitCode != 128 + SIGKILL) {
                ASSERT_EQ(again.exitCode, 0) << again.err;
            }
        }
        finish("killed at " + std::to_string(at));
        const Result& want = expected[std::pair{marks.Exists("late"), marks.Exists("archive")}];
        Result got = Final();
        bool same = got.cpm == want.cpm && got.games == want.games && got.old == want.old;
        std::vector<std::string> left = LeftOver();
        if (!same || !left.empty()) {
            ++failures;
            ADD_FAILURE() << "killed at operation " << at << (same ? "" : ": counts or archive differ")
                          << (left.empty() ? "" : ": left behind " + left.front()) << "\n"
                          << Visible(got.old);
        }
    }
    std::fprintf(stderr, "kill points: %d, failures: %d\n", killPoints, failures);
    EXPECT_GT(killPoints, 50);
}

}  // namespace

namespace {

TEST_F(CountingRun, SecondCopyWaitsForTheFirstAndCountsNothingTwice) {
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\FILES.BBS\r\n");
    tree.Write("FILES/FILES.BBS", Crlf({"GAME.ZIP     x"}));
    WriteLog(Downloads("GAME.ZIP", 3));
    // The directory's run lock, held here as a first copy would hold it.
    int dir = open(tree.Path("BBS").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    ASSERT_EQ(flock(dir, LOCK_EX), 0);
    // The second copy's report goes to a file, so this test can see it
    // waiting however slowly the machine starts it.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(dir);
        int err = open(tree.Path("WAIT.ERR").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_RDWR);
        if (err < 0 || null < 0 || chdir(tree.Path("BBS").c_str()) != 0) _exit(98);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err, 2);
        setenv("TALLYMERE_DRIVE_C", tree.root().c_str(), 1);
        execl(TALLYMERE_BINARY, TALLYMERE_BINARY, static_cast<char*>(nullptr));
        _exit(97);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (tree.Read("WAIT.ERR").find("waiting for it to end") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(tree.Read("WAIT.ERR").find("waiting for it to end"), std::string::npos) << tree.Read("WAIT.ERR");
    // A copy that did not wait would have counted by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the second copy did not wait";
    EXPECT_EQ(tree.Read("FILES/FILES.BBS"), Crlf({"GAME.ZIP     x"}));
    close(dir);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(tree.Read("FILES/FILES.BBS"), Crlf({"GAME.ZIP     x", CountLine("3")}));

    // Two copies started together: one counts, the other finds the log gone.
    WriteLog(Downloads("GAME.ZIP", 2));
    // Each copy leaves what it printed beside the tree, for a failure's message.
    auto copy = [&](const char* name) {
        pid_t p = fork();
        if (p == 0) {
            RunResult r = Run();
            std::ofstream(tree.Path(name), std::ios::binary) << r.out << r.err;
            _exit(r.exitCode);
        }
        return p;
    };
    pid_t a = copy("A.OUT");
    pid_t b = copy("B.OUT");
    for (auto [p, name] : {std::pair{a, "A.OUT"}, std::pair{b, "B.OUT"}}) {
        ASSERT_EQ(waitpid(p, &status, 0), p);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Visible(tree.Read(name));
    }
    EXPECT_EQ(tree.Read("FILES/FILES.BBS"), Crlf({"GAME.ZIP     x", CountLine("5")}));
    EXPECT_EQ(tree.Read("BBS/OLDDLS.TXT"), Crlf(Downloads("GAME.ZIP", 3)) + Crlf(Downloads("GAME.ZIP", 2)));
}

}  // namespace

namespace {

// A directory the run cannot open is one whose entries it cannot sync and
// whose lock it cannot take: the run stops at once instead of waiting a
// minute for a second copy that is not there. Root opens any directory, so
// as root the run is made as nobody.
TEST_F(CountingRun, DirectoryThatCannotBeOpenedStopsTheRunAtOnce) {
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\FILES.BBS\r\n");
    tree.Write("FILES/FILES.BBS", Crlf({"GAME.ZIP     x"}));
    WriteLog(Downloads("GAME.ZIP", 1));
    const std::string program = tree.Path("tallymere");
    std::filesystem::copy_file(TALLYMERE_BINARY, program);
    namespace fs = std::filesystem;
    fs::permissions(tree.root(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    for (const char* f : {"BBS/TALM.CFG", "BBS/DOWNLOAD.TXT", "FILES/FILES.BBS"})
        fs::permissions(tree.Path(f),
                        fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
    fs::permissions(tree.Path("FILES"), fs::perms::all);
    // Writable and searchable, but not readable.
    fs::permissions(tree.Path("BBS"), fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_write |
                                          fs::perms::group_exec | fs::perms::others_write | fs::perms::others_exec);

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
            _exit(98);
        if (chdir(tree.Path("BBS").c_str()) != 0) _exit(96);
        setenv("TALLYMERE_DRIVE_C", tree.root().c_str(), 1);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(97);
    }
    close(out[1]);
    std::string printed;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) printed.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5) << printed;
    EXPECT_NE(printed.find("cannot be opened for reading"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("waiting"), std::string::npos) << printed;
    fs::permissions(tree.Path("BBS"), fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(tree.Read("FILES/FILES.BBS"), Crlf({"GAME.ZIP     x"}));
    EXPECT_EQ(Listing("BBS"), (std::vector<std::string>{"DOWNLOAD.TXT", "TALM.CFG"}));
}

}  // namespace

namespace {

TEST_F(CountingRun, DiskFullWhileAListingIsWrittenKeepsTheNight) {
    const std::string pcb = ReadSource("tests/data/listings/walnut_cpm_PCB_DIR226");
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\SMALL.BBS\r\nDIR=C:\\FILES\\CPM.BBS\r\n");
    tree.Write("FILES/SMALL.BBS", Crlf({"GAME.ZIP     x"}));
    tree.Write("FILES/CPM.BBS", pcb);
    WriteLog({Download("GAME.ZIP"), Download("BDSCPAT.LBR"), Download("GAME.ZIP")});
    // No file may grow past 20,000 bytes: the big listing's new copy cannot
    // be written, as on a disk that is full.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct rlimit limit = {20000, 20000};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN);
        RunResult r = Run();
        bool told = r.err.find("nothing is lost") != std::string::npos;
        _exit(told ? r.exitCode : 99);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 101);
    EXPECT_EQ(tree.Read("FILES/SMALL.BBS"), Crlf({"GAME.ZIP     x", CountLine("2")}));
    EXPECT_EQ(tree.Read("FILES/CPM.BBS"), pcb);
    EXPECT_TRUE(tree.Exists("BBS/DOWNLOAD.TXT"));
    EXPECT_FALSE(tree.Exists("BBS/OLDDLS.TXT"));

    RunResult next = Run();
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(tree.Read("FILES/SMALL.BBS"), Crlf({"GAME.ZIP     x", CountLine("2")}));
    std::string cpm = tree.Read("FILES/CPM.BBS");
    EXPECT_NE(cpm.find(CountLine("1")), std::string::npos);
    EXPECT_EQ(cpm.size(), pcb.size() + CountLine("1").size() + 2);
    EXPECT_FALSE(tree.Exists("FILES/TALM002.$$$"));
    ExpectRotated(Crlf({Download("GAME.ZIP"), Download("BDSCPAT.LBR"), Download("GAME.ZIP")}));
}

}  // namespace
