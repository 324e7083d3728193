// Whole runs of the program whose door start-up fails: every error code from
// the switch that raises it, with the report on the screen and the entry in
// the error log compared byte for byte. The runs shorten the report's pause
// through the host setting; one run checks that the pause is there.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <ctime>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "e2e/spawn.h"
#include "support/bbs_tree.h"

using testing_support::Crlf;
using testing_support::RunBinary;
using testing_support::RunResult;
using testing_support::TempTree;
using testing_support::Visible;

namespace {

// The host settings of a run in the tree: C: is the tree, and the report's
// pause is left out so the suite does not wait for it.
std::map<std::string, std::string> Env(const TempTree& tree, std::map<std::string, std::string> more = {}) {
    // emplace leaves a key that is already there alone, so a test can pass its own pause or drive
    // in `more` and keep it over these two.
    more.emplace("TALLYMERE_DRIVE_C", tree.root());
    more.emplace("TALLYMERE_REPORT_PAUSE_MS", "0");
    return more;
}

// This is the whole output of a failed start, not an excerpt, so comparing with it also catches
// lines too many. logName is the path as the screen shows it: bare for the current directory, full
// once ZEPLOG moves the log.
std::string Screen(int code, const std::string& message, const std::string& logName = "ERR.LOG") {
    return Crlf({"Tallymere Version 1.3.", "A download counter for BBS file listings",
                 "The door session could not be set up; nothing was counted.", "",
                 "Abnormal termination of program:", "", "ERROR " + std::to_string(code), message, "",
                 "Check SYSOP.DOC for proper installation of this program.", "Report error message to SysOp.", "",
                 "Error saved in " + logName + ".", "Now returning to BBS."});
}

// The "Abnormal termination" lines a run between these two moments may
// write: the program's start, to the second, in local time. std::time may
// trail the fine clock the program reads by a few milliseconds, so the
// second after `to` counts as well.
std::set<std::string> StartLines(std::time_t from, std::time_t to) {
    std::set<std::string> lines;
    // With from == to this yields two lines, one for that second and one for the next. A set is
    // enough, as a caller just asks whether the logged line is among them.
    for (std::time_t t = from; t <= to + 1; ++t) {
        std::tm tm{};
        localtime_r(&t, &tm);
        // Numbers go out without leading zeros, and tm counts months from 0 and years from 1900:
        // three seconds past 09:05 on 14 August 2026 reads "9:5:3  8/14/2026".
        lines.insert("Abnormal termination of program at " + std::to_string(tm.tm_hour) + ":" +
                     std::to_string(tm.tm_min) + ":" + std::to_string(tm.tm_sec) + "  " +
                     std::to_string(tm.tm_mon + 1) + "/" + std::to_string(tm.tm_mday) + "/" +
                     std::to_string(tm.tm_year + 1900) + ".");
    }
    return lines;
}

// Checks one five-line entry starting at `at` in the log; returns where the
// next one starts.
std::size_t ExpectEntry(const std::string& log, std::size_t at, int code, const std::string& message,
                        const std::set<std::string>& startLines) {
    std::vector<std::string> lines;
    std::size_t pos = at;
    for (int i = 0; i < 5; ++i) {
        std::size_t end = log.find("\r\n", pos);
        // Returning here keeps the checks below from indexing lines that were not read. Giving
        // back the log's size also keeps a caller's comparison with the end of the log from adding
        // a second failure.
        if (end == std::string::npos) {
            ADD_FAILURE() << "the entry is cut short:\n" << Visible(log.substr(at));
            return log.size();
        }
        lines.push_back(log.substr(pos, end - pos));
        pos = end + 2;
    }
    EXPECT_EQ(lines[0], "Tallymere");
    EXPECT_TRUE(startLines.count(lines[1])) << lines[1];
    EXPECT_EQ(lines[2], "ERROR " + std::to_string(code));
    EXPECT_EQ(lines[3], message);
    EXPECT_EQ(lines[4], "");
    return pos;
}

struct ErrorRun {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> files;  // in the tree
    int code;
    std::string message;
};

// CTest shows the case by its name, not as bytes.
void PrintTo(const ErrorRun& run, std::ostream* os) { *os << run.name; }

// A Door.Sys as a BBS writes it, with the time left on line 19.
std::string DoorSys(const std::string& minutes) {
    std::vector<std::string> lines(31, "0");
    lines[0] = "COM1:";
    lines[9] = "JOHN DOE";
    lines[18] = minutes;
    lines[20] = "24";
    return Crlf(lines);
}

// Range errors sit right next to the limit: 20 for a Hall of Fame limit of 1-19, 4 where /A needs
// 5, 9 for ports 1-8. The last two /I cases split form from content: 2F8 has three characters
// where nnnn wants four and gives 17, while 02G8 has the right length but a G, which is no hex
// digit, and gives 18. SecondDropFile brings a door.sys with a proper time, which leaves the
// repeated directive as its one error.
const std::vector<ErrorRun> kRuns = {
    {"UnknownArgument", {"xyz"}, {}, 2, "Unknown or incorrect argument on command line."},
    {"HallOfFameLimitWithoutValue", {"/X"}, {}, 2, "Unknown or incorrect argument on command line."},
    {"OpusNotSupported", {"/3"}, {}, 3, "Opus-CBCS 1.13  file format not supported yet."},
    {"SapphireNotSupported", {"/8"}, {}, 3, "Sapphire BBS  file format not supported yet."},
    {"UbbsNotSupported", {"/U"}, {}, 3, "UBBS  file format not supported yet."},
    {"DropFileMissing",
     {"/D:C:\\BBS"},
     {},
     4,
     "Unable to find C:\\BBS\\Door.Sys.  Check implementation or notify Sysop."},
    {"DropFileTimeNotANumber",
     {"/S"},
     {{"BBS/DOOR.SYS", DoorSys("unlimited")}},
     5,
     "Error in Door.Sys.  Check implementation."},
    {"SecondDropFile", {"/S", "/D"}, {{"BBS/door.sys", DoorSys("60")}}, 7, "Duplicate directives."},
    {"HallOfFameNowhere", {"/Y:C:\\NOWHERE\\HOF.DAT"}, {}, 8, "Path/Filename for Hall of Fame is not valid."},
    {"DropFileDirectoryMissing", {"/S:C:\\NODE9"}, {}, 9, "C:\\NODE9\\ is not a valid path."},
    {"HallOfFameLimitNotANumber", {"/X:abc"}, {}, 11, "Invalid or missing numeric in /X:nn."},
    {"HallOfFameLimitOutOfRange", {"/X:20"}, {}, 12, "Hall of Fame limit out of range, must be in 1-19."},
    {"PortNotOneToEight", {"/C:9"}, {}, 13, "Invalid or missing value in /C:n.  'n' should be 1-8"},
    {"LocalThenPort", {"/L", "/C:1"}, {}, 16, "/L can not be used with either /C or /I"},
    {"PortThenLocal", {"/C:1", "/L"}, {}, 16, "/L can not be used with either /C or /I"},
    {"IrqSwitchMalformed", {"/I:3:2F8"}, {}, 17, "Invalid format in /I:i:nnnn."},
    {"IrqSwitchAddressNotHex", {"/I:3:02G8"}, {}, 18, "02G8 is not a valid Hexadecimal address in /I statement."},
    {"SwitchANotANumber", {"/A:x"}, {}, 19, "Invalid numeric in /A:x."},
    {"SwitchABelowFive", {"/A:4"}, {}, 20, "/A timeleft should be at least 5."},
    {"TimeCapNotANumber", {"/Z:abc"}, {}, 21, "Invalid or missing numeric in /Z:nn."},
};

class DoorErrorRun : public ::testing::TestWithParam<ErrorRun> {};

}  // namespace

TEST_P(DoorErrorRun, ReportOnScreenAndInTheLog) {
    const ErrorRun& run = GetParam();
    TempTree tree;
    tree.MakeDir("BBS");
    for (const auto& [path, bytes] : run.files) tree.Write(path, bytes);
    std::time_t before = std::time(nullptr);
    RunResult r = RunBinary(TALLYMERE_BINARY, run.args, tree.Path("BBS"), Env(tree));
    std::time_t after = std::time(nullptr);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(Visible(r.out), Visible(Screen(run.code, run.message)));
    std::string log = tree.Read("BBS/ERR.LOG");
    // Ending exactly at the log's size proves that the run wrote one entry and nothing after it.
    EXPECT_EQ(ExpectEntry(log, 0, run.code, run.message, StartLines(before, after)), log.size());
}

// GoogleTest takes only letters, digits and underscores in these names and wants them unique, so a
// new entry in kRuns needs a name that keeps to that.
INSTANTIATE_TEST_SUITE_P(EveryCode, DoorErrorRun, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<ErrorRun>& info) { return std::string(info.param.name); });

TEST(DoorErrorLog, FossilRequiredButAbsentIsErrorThirtyOne) {
    // F+ asks for a FOSSIL driver; without one the door does not fall back to
    // its own UART driver but stops before anything is counted.
    TempTree tree;
    tree.MakeDir("BBS");
    // The tree is complete, with a listing and a log that names its file, so a run that got past
    // the start would have something to count. Unchanged files then show that it stopped in time.
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\FILES.BBS\r\n");
    tree.Write("FILES/FILES.BBS", Crlf({"GAME.ZIP     12345  A game"}));
    tree.Write("BBS/DOWNLOAD.TXT", Crlf({"(D),JOHN DOE,08-14-2026,21:05,GAME.ZIP,Z,2,1150"}));
    const std::string message = "Unable to find/initialize FOSSIL driver.";
    std::time_t before = std::time(nullptr);
    RunResult r =
        RunBinary(TALLYMERE_BINARY, {"/C:2", "F+"}, tree.Path("BBS"), Env(tree, {{"TALLYMERE_FOSSIL", "no"}}));
    std::time_t after = std::time(nullptr);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(Visible(r.out), Visible(Screen(31, message)));
    std::string log = tree.Read("BBS/ERR.LOG");
    EXPECT_EQ(ExpectEntry(log, 0, 31, message, StartLines(before, after)), log.size());
    EXPECT_EQ(tree.Read("FILES/FILES.BBS"), Crlf({"GAME.ZIP     12345  A game"}));
    EXPECT_TRUE(tree.Exists("BBS/DOWNLOAD.TXT"));
    EXPECT_FALSE(tree.Exists("BBS/TALM.DAT"));
}

TEST(DoorErrorLog, ZeplogMovesTheLog) {
    TempTree tree;
    tree.MakeDir("BBS");
    tree.MakeDir("LOGS");
    std::time_t before = std::time(nullptr);
    // The repeated /Q is what makes the start fail. ZEPLOG names an existing directory in lower
    // case; the screen shows it in upper case with ERR.LOG joined on.
    RunResult r = RunBinary(TALLYMERE_BINARY, {"/Q", "/Q"}, tree.Path("BBS"), Env(tree, {{"ZEPLOG", "C:\\logs"}}));
    std::time_t after = std::time(nullptr);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(Visible(r.out), Visible(Screen(7, "Duplicate directives.", "C:\\LOGS\\ERR.LOG")));
    EXPECT_FALSE(tree.Exists("BBS/ERR.LOG"));
    std::string log = tree.Read("LOGS/ERR.LOG");
    EXPECT_EQ(ExpectEntry(log, 0, 7, "Duplicate directives.", StartLines(before, after)), log.size());
}

TEST(DoorErrorLog, SecondReportAppendsASecondEntry) {
    TempTree tree;
    tree.MakeDir("BBS");
    const std::map<std::string, std::string> env = Env(tree);
    std::time_t before = std::time(nullptr);
    // Both runs share a tree, so the second finds the first one's log. Their codes differ, 13 and
    // then 4, so an overwritten log or a swapped order would show.
    RunResult first = RunBinary(TALLYMERE_BINARY, {"/C:0"}, tree.Path("BBS"), env);
    // This reading closes the first run's window and opens the second's, so each entry is checked
    // against the times of its own run.
    std::time_t middle = std::time(nullptr);
    RunResult second = RunBinary(TALLYMERE_BINARY, {"/D:C:\\BBS"}, tree.Path("BBS"), env);
    std::time_t after = std::time(nullptr);
    EXPECT_EQ(first.exitCode, 255);
    EXPECT_EQ(second.exitCode, 255);
    const std::string missing = "Unable to find C:\\BBS\\Door.Sys.  Check implementation or notify Sysop.";
    EXPECT_EQ(Visible(second.out), Visible(Screen(4, missing)));
    std::string log = tree.Read("BBS/ERR.LOG");
    std::size_t next =
        ExpectEntry(log, 0, 13, "Invalid or missing value in /C:n.  'n' should be 1-8", StartLines(before, middle));
    EXPECT_EQ(ExpectEntry(log, next, 4, missing, StartLines(middle, after)), log.size());
}

TEST(DoorErrorLog, LogThatCannotBeOpenedEndsThroughTheRuntimeErrorPath) {
    TempTree tree;
    // A directory by the log's name cannot be opened for writing. That brings the failure about
    // without changing permissions, which would not stop a run as root.
    tree.MakeDir("BBS/ERR.LOG");
    RunResult r = RunBinary(TALLYMERE_BINARY, {"xyz"}, tree.Path("BBS"), Env(tree));
    EXPECT_EQ(r.exitCode, 103);
    const std::string head = Crlf({"Tallymere Version 1.3.", "A download counter for BBS file listings",
                                   "The door session could not be set up; nothing was counted.", "",
                                   "Abnormal termination of program:", "", "ERROR 2"});
    // The screen breaks off after "ERROR 2": the failure comes up before the message line is
    // written. This is an ASSERT because the substr below throws if the output is shorter than
    // head.
    ASSERT_EQ(Visible(r.out.substr(0, head.size())), Visible(head));
    EXPECT_EQ(r.out.substr(head.size(), 18), "Runtime error 103 ");
}

TEST(DoorErrorLog, ReportPausesForTheSysop) {
    // Five seconds unless the host setting says otherwise.
    TempTree tree;
    tree.MakeDir("BBS");
    struct Case {
        const char* pause;  // nullptr: not set
        std::chrono::milliseconds atLeast;
    };
    for (const Case& c :
         {Case{nullptr, std::chrono::milliseconds(5000)}, Case{"300", std::chrono::milliseconds(300)}}) {
        SCOPED_TRACE(c.pause ? c.pause : "(unset)");
        auto start = std::chrono::steady_clock::now();
        RunResult r =
            RunBinary(TALLYMERE_BINARY, {"xyz"}, tree.Path("BBS"),
                      {{"TALLYMERE_DRIVE_C", tree.root()}, {"TALLYMERE_REPORT_PAUSE_MS", c.pause ? c.pause : "\x01"}});
        // A lower bound is enough: starting the process and a busy machine add time to the run,
        // and steady_clock does not jump when the system time is set.
        EXPECT_GE(std::chrono::steady_clock::now() - start, c.atLeast);
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_EQ(Visible(r.out), Visible(Screen(2, "Unknown or incorrect argument on command line.")));
    }
}

// The screen says the error is saved before the pause: a program ended
// during the pause (by the BBS, or the sysop at the console) has saved it.
TEST(DoorErrorLog, EntryIsSavedBeforeThePause) {
    TempTree tree;
    tree.MakeDir("BBS");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    spawn::Options o;
    o.argv = {TALLYMERE_BINARY, "xyz"};
    o.cwd = tree.Path("BBS");
    // Twice the 30-second deadline below, so the program is still in its pause when the loop finds
    // the text. A short pause could be over before the kill.
    o.env = {{"TALLYMERE_DRIVE_C", tree.root()}, {"TALLYMERE_REPORT_PAUSE_MS", "60000"}};
    o.outFd = out[1];
    std::time_t before = std::time(nullptr);
    pid_t pid = spawn::Start(o);
    // The child has its own copy of the write end. Were this one left open, the pipe would not
    // report its end if the child died early, and the loop would run on to the deadline.
    close(out[1]);
    const std::string saved = "Error saved in ERR.LOG.\r\n";
    std::string screen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (screen.find(saved) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        // Waking at least once a second lets the loop check the deadline. A timeout leaves revents
        // at 0, so n is 0 and the loop goes round again; the end of the output needs POLLHUP
        // together with an empty read.
        if (poll(&p, 1, 1000) < 0 && errno != EINTR) break;
        char buf[4096];
        ssize_t n = (p.revents & (POLLIN | POLLHUP)) ? read(out[0], buf, sizeof buf) : 0;
        if (n < 0 && errno != EINTR) break;
        if ((p.revents & POLLHUP) && n == 0) break;
        if (n > 0) screen.append(buf, static_cast<std::size_t>(n));
    }
    std::time_t after = std::time(nullptr);
    ASSERT_NE(screen.find(saved), std::string::npos) << Visible(screen);
    EXPECT_TRUE(spawn::StillRunning(pid)) << "the report should be in its pause";
    // SIGKILL cannot be caught, so the program gets no chance to flush or write on its way out:
    // whatever the log holds below was there before.
    kill(pid, SIGKILL);
    EXPECT_EQ(spawn::Wait(pid), 128 + SIGKILL);
    close(out[0]);
    // The screen stopped where the pause began, as it would without the kill.
    const std::string full = Screen(2, "Unknown or incorrect argument on command line.");
    EXPECT_EQ(Visible(screen), Visible(full.substr(0, full.find(saved) + saved.size())));
    ASSERT_TRUE(tree.Exists("BBS/ERR.LOG"));
    const std::string log = tree.Read("BBS/ERR.LOG");
    EXPECT_EQ(ExpectEntry(log, 0, 2, "Unknown or incorrect argument on command line.", StartLines(before, after)),
              log.size());
}

TEST(DoorErrorLog, UnusablePauseSettingStopsBeforeTheRun) {
    TempTree tree;
    tree.MakeDir("BBS");
    // -1 and 60001 lie just outside the allowed 0 to 60000, 1e3 shows that exponents are not read,
    // and the last value does not fit 32 bits, so it must be refused and not wrap.
    for (const char* bad : {"five", "-1", "60001", "1e3", "100000000000"}) {
        SCOPED_TRACE(bad);
        RunResult r = RunBinary(TALLYMERE_BINARY, {"xyz"}, tree.Path("BBS"),
                                {{"TALLYMERE_DRIVE_C", tree.root()}, {"TALLYMERE_REPORT_PAUSE_MS", bad}});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("tallymere: TALLYMERE_REPORT_PAUSE_MS is \"") + bad +
                             "\"; give the pause in milliseconds, 0 to 60000\n");
        // "xyz" alone would raise error 2 and write the log, so its absence shows that the setting
        // is judged before the command line.
        EXPECT_FALSE(tree.Exists("BBS/ERR.LOG"));
    }
}
