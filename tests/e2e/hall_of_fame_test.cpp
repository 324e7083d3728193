// Whole runs with /Y: the Hall of Fame bulletin, byte for byte, in both
// forms, and never half written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "e2e/counting_run.h"

using namespace counting_run;

namespace {

// Two areas. GAMES: PCBoard layout, a tie (TETRIS, ASTRO), a negative and a
// too-large count, an entry without a count, a name listed twice, a
// description only on the continuation line, a tab in a description, a
// name whose first entry has no count.
// UTILS: FILES.BBS layout, DOOM again with a higher count and ASTRO with a
// lower one, and a header line.
const std::string kGames = Crlf({
    "Games area",
    "============ ========  ========  =====================",
    "DOOM19S.ZIP   2388430  05-20-95  DOOM v1.9 shareware.",
    "                               | Episode 1.",
    CountLine("10"),
    "TETRIS.ZIP      41200  01-14-90  Tetris clone\twith scores.",
    CountLine("7"),
    "ASTRO.ZIP       12000  02-02-91  Asteroids.",
    CountLine("7"),
    "MINUS.ZIP        1000  03-03-93  Counted down by hand.",
    CountLine("-3"),
    "HUGE.ZIP         2000  04-04-94  Counted by a lot of callers.",
    CountLine("99999999999"),
    "NEVER.ZIP        3000  05-05-95  Never downloaded.",
    "NODESC.ZIP",
    "                               | Found on the second line.",
    CountLine("2"),
    "TETRIS.ZIP      41200  01-14-90  Listed twice, only the first counts.",
    CountLine("500"),
    "KEEN1.ZIP        3000  05-05-95  First without a count, so KEEN1 has none.",
    "KEEN1.ZIP        3000  05-05-95  Listed again.",
    CountLine("50"),
});
const std::string kUtils = Crlf({
    " Utilities",
    "DOOM19S.ZIP  DOOM again, in the utilities by mistake.",
    CountLine("12"),
    "ASTRO.ZIP    Asteroids again.",
    CountLine("1"),
    "PKZ204G.EXE  PKZIP v2.04g.",
});
const std::string kConfig = "DIR=C:\\FILES\\GAMES\\FILES.BBS\r\nDIR=C:\\FILES\\UTILS\\FILES.BBS\r\n";

std::string Today() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
    return buf;
}

const std::string kRule = "----  ----------  ------------  " + std::string(47, '-');

// The ranking after a run that counted NEVER.ZIP once: the too-large count
// kept at the 32-bit top, DOOM with its higher count (and description) from
// UTILS, the tie by name, no negative count and no second TETRIS.
const std::vector<std::string> kRanked = {
    "   1  2147483647  HUGE.ZIP      Counted by a lot of callers.",
    "   2          12  DOOM19S.ZIP   DOOM again, in the utilities by mistake.",
    "   3           7  ASTRO.ZIP     Asteroids.",
    "   4           7  TETRIS.ZIP    Tetris clone with scores.",
    "   5           2  NODESC.ZIP    Found on the second line.",
    "   6           1  NEVER.ZIP     Never downloaded.",
};

std::string PlainBulletin(std::size_t lines) {
    std::vector<std::string> text = {"Tallymere Hall of Fame - the most downloaded files", "As of " + Today(), "",
                                     "Rank   Downloads  File          Description", kRule};
    text.insert(text.end(), kRanked.begin(), kRanked.begin() + static_cast<long>(std::min(lines, kRanked.size())));
    return Crlf(text);
}

class HallOfFame : public CountingRun {
protected:
    void SetUp() override {
        CountingRun::SetUp();
        tree.Write("BBS/TALM.CFG", kConfig);
        tree.Write("FILES/GAMES/FILES.BBS", kGames);
        tree.Write("FILES/UTILS/FILES.BBS", kUtils);
        WriteLog({Download("NEVER.ZIP")});
    }

    RunResult RunWith(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) const {
        env["TALLYMERE_DRIVE_C"] = tree.root();
        return testing_support::RunBinary(TALLYMERE_BINARY, args, tree.Path("BBS"), env);
    }
};

}  // namespace

TEST_F(HallOfFame, PlainBulletinRanksAcrossListings) {
    tree.Write("BULLETIN/HOF.TXT", "the old bulletin\r\n");
    RunResult r = RunWith({"/Y:C:\\BULLETIN\\HOF.TXT"});
    ASSERT_EQ(r.exitCode, 0) << Visible(r.out) << r.err;
    EXPECT_EQ(Visible(tree.Read("BULLETIN/HOF.TXT")), Visible(PlainBulletin(20)));
    // Nothing is left beside it, and the run itself is the usual one.
    EXPECT_EQ(Listing("BULLETIN"), std::vector<std::string>{"HOF.TXT"});
    ExpectRotated(Crlf({Download("NEVER.ZIP")}));
}

TEST_F(HallOfFame, LimitFromX) {
    for (const auto& [x, lines] : {std::pair<std::string, std::size_t>{"/X:3", 3}, {"/X:1", 1}}) {
        SCOPED_TRACE(x);
        tree.Write("FILES/GAMES/FILES.BBS", kGames);
        WriteLog({Download("NEVER.ZIP")});
        RunResult r = RunWith({x, "/Y:HOF.TXT"});
        ASSERT_EQ(r.exitCode, 0) << Visible(r.out);
        EXPECT_EQ(Visible(tree.Read("BBS/HOF.TXT")), Visible(PlainBulletin(lines)));
    }
}

TEST_F(HallOfFame, AnsiFormByExtensionOrSetting) {
    const std::string e = "\x1b[";
    auto ansiLine = [&](const std::string& rank, const std::string& count, const std::string& name,
                        const std::string& desc) {
        return e + "1;32m" + rank + "  " + e + "1;36m" + count + "  " + e + "1;37m" + name + "  " + e + "0;37m" + desc +
               e + "0m";
    };
    const std::string ansi = Crlf({
        e + "1;33mTallymere Hall of Fame - the most downloaded files" + e + "0m",
        e + "0;36mAs of " + Today() + e + "0m",
        e + "0m",
        e + "1;37mRank   Downloads  File          Description" + e + "0m",
        e + "0;34m" + kRule + e + "0m",
        ansiLine("   1", "2147483647", "HUGE.ZIP    ", "Counted by a lot of callers."),
        ansiLine("   2", "        12", "DOOM19S.ZIP ", "DOOM again, in the utilities by mistake."),
    });
    struct Case {
        const char* name;
        std::string path;
        std::string setting;  // "\x01": not set
        bool wantAnsi;
    };
    for (const Case& c :
         {Case{"extension", "HOF.ANS", "\x01", true}, Case{"lower-case extension", "hof.ans", "\x01", true},
          Case{"setting", "HOF.TXT", "ansi", true}, Case{"setting overrides extension", "HOF.ANS", "PLAIN", false}}) {
        SCOPED_TRACE(c.name);
        // DOS names know no case: the last case's HOF.ANS would take hof.ans.
        for (const char* old : {"BBS/HOF.ANS", "BBS/hof.ans", "BBS/HOF.TXT"}) std::filesystem::remove(tree.Path(old));
        tree.Write("FILES/GAMES/FILES.BBS", kGames);
        WriteLog({Download("NEVER.ZIP")});
        RunResult r = RunWith({"/X:2", "/Y:" + c.path}, {{"TALLYMERE_HALL_OF_FAME", c.setting}});
        ASSERT_EQ(r.exitCode, 0) << Visible(r.out) << r.err;
        EXPECT_EQ(Visible(tree.Read("BBS/" + c.path)), Visible(c.wantAnsi ? ansi : PlainBulletin(2)));
    }
}

TEST_F(HallOfFame, BadSettingStopsBeforeAnything) {
    RunResult r = RunWith({"/Y:HOF.TXT"}, {{"TALLYMERE_HALL_OF_FAME", "color"}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tallymere: TALLYMERE_HALL_OF_FAME is \"color\"; give plain or ansi\n");
    EXPECT_FALSE(tree.Exists("BBS/HOF.TXT"));
    EXPECT_EQ(tree.Read("FILES/GAMES/FILES.BBS"), kGames);
}

TEST_F(HallOfFame, OnlyAfterANormalEndWithY) {
    // Without /Y nothing is written; without new downloads the run ends
    // early and the old bulletin stays.
    RunResult r = RunWith({"/X:5"});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(Listing("BBS"), (std::vector<std::string>{"OLDDLS.TXT", "TALM.CFG", "TEMP.FIL"}));

    tree.Write("BBS/HOF.TXT", "old\r\n");
    r = RunWith({"/Y:HOF.TXT"});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("Unable to find any new downloads!"), std::string::npos);
    EXPECT_EQ(tree.Read("BBS/HOF.TXT"), "old\r\n");
}

TEST_F(HallOfFame, EmptyHallOfFameSaysSo) {
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\UTILS\\FILES.BBS\r\n");
    tree.Write("FILES/UTILS/FILES.BBS", Crlf({"PKZ204G.EXE  PKZIP v2.04g.", CountLine("0")}));
    RunResult r = RunWith({"/Y:HOF.TXT"});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(
        Visible(tree.Read("BBS/HOF.TXT")),
        Visible(Crlf({"Tallymere Hall of Fame - the most downloaded files", "As of " + Today(), "",
                      "Rank   Downloads  File          Description", kRule, "No downloads have been counted yet."})));
}

TEST_F(HallOfFame, FailedWriteLeavesTheOldBulletinWhole) {
    // The scratch place beside the bulletin is taken by a directory: the
    // new bulletin cannot be made, and the old one is not touched.
    tree.Write("BBS/HOF.TXT", "the old bulletin\r\n");
    tree.MakeDir("BBS/TALMHOF.$$$");
    RunResult r = RunWith({"/Y:HOF.TXT"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.out.find("Runtime error "), std::string::npos) << Visible(r.out);
    EXPECT_EQ(tree.Read("BBS/HOF.TXT"), "the old bulletin\r\n");
}

TEST_F(HallOfFame, KillAtAnyMomentLeavesOldOrNewBulletin) {
    // Kills spread over the whole run: whatever the moment, the bulletin is
    // the old one or the complete new one.
    const std::string old = "the old bulletin\r\n";
    const std::string fresh = PlainBulletin(20);
    auto start = std::chrono::steady_clock::now();
    RunWith({"/Y:HOF.TXT"});
    const auto runTime = std::chrono::steady_clock::now() - start;
    int sawOld = 0, sawNew = 0;
    const int trials = 40;
    for (int i = 0; i < trials; ++i) {
        tree.Write("FILES/GAMES/FILES.BBS", kGames);
        tree.Write("FILES/UTILS/FILES.BBS", kUtils);
        WriteLog({Download("NEVER.ZIP")});
        tree.Write("BBS/HOF.TXT", old);
        std::filesystem::remove(tree.Path("BBS/TALM.DAT"));
        std::filesystem::remove(tree.Path("BBS/OLDDLS.TXT"));
        // A killed run's journal would finish that night instead.
        std::filesystem::remove(tree.Path("BBS/TALM.JNL"));

        const std::string root = "TALLYMERE_DRIVE_C=" + tree.root();
        const std::string cwd = tree.Path("BBS");
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(cwd.c_str()) != 0) _exit(126);
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            putenv(const_cast<char*>(root.c_str()));
            execl(TALLYMERE_BINARY, TALLYMERE_BINARY, "/Y:HOF.TXT", static_cast<char*>(nullptr));
            _exit(127);
        }
        // From half the run's time to past its end: most kills fall near
        // the end, where the bulletin is written.
        std::this_thread::sleep_for(runTime / 2 + runTime * i / trials);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);

        const std::string now = tree.Read("BBS/HOF.TXT");
        if (now == old) {
            ++sawOld;
        } else {
            ASSERT_EQ(Visible(now), Visible(fresh)) << "trial " << i;
            ++sawNew;
        }
    }
    RecordProperty("old", sawOld);
    RecordProperty("new", sawNew);
}
