// Whole runs that end in a way the screen does not show the sysop: a caller
// left without a line, a line that went dead in the middle of the night, no
// TALM.CFG, a Hall of Fame bulletin with no directory, and the run that
// finishes a stopped night. Each says on standard error what happened and
// what can be done; the screen and the exit code are not changed by it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "e2e/counting_run.h"
#include "support/bbs_tree.h"

extern char** environ;

namespace {

using counting_run::CountLine;
using counting_run::Crlf;
using counting_run::Download;
using testing_support::RunBinary;
using testing_support::RunResult;
using testing_support::TempTree;
using testing_support::Visible;

const std::string kBanner = counting_run::kBanner;

// Every run of this file: drive C: is the tree, no pause after an error
// report, and no sysop's report, so standard error holds only the lines
// that are always told.
std::map<std::string, std::string> Env(const TempTree& tree, std::map<std::string, std::string> more = {}) {
    more.emplace("TALLYMERE_DRIVE_C", tree.root());
    more.emplace("TALLYMERE_REPORT_PAUSE_MS", "0");
    more.emplace("TALLYMERE_REPORT", "off");
    return more;
}

// Three downloads of two files, one listing.
void WriteNight(const TempTree& tree) {
    tree.MakeDir("BBS");
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\FILES.BBS\r\n");
    tree.Write("FILES/FILES.BBS", Crlf({"DOOM19S.ZIP   2388430  05-20-95  DOOM v1.9 shareware.",
                                        "TETRIS.ZIP      12000  01-02-91  Falling blocks."}));
    tree.Write("BBS/DOWNLOAD.TXT", Crlf({Download("DOOM19S.ZIP"), Download("TETRIS.ZIP"), Download("DOOM19S.ZIP")}));
}

// The screen of that night run locally, which stays the screen of every
// door run below whatever its port.
std::string LocalScreen() {
    TempTree tree;
    WriteNight(tree);
    RunResult r = RunBinary(TALLYMERE_BINARY, {}, tree.Path("BBS"), Env(tree));
    EXPECT_EQ(r.exitCode, 0);
    return r.out;
}

// Reads the caller's side until `enough` says so or the line closes.
std::string ReadUntil(int fd, const std::function<bool(const std::string&)>& enough) {
    std::string s;
    char buf[4096];
    while (!enough(s)) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            s.append(buf, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    return s;
}

struct CallerRun {
    int exitCode = -1;
    std::string out, err;
    std::string caller;  // what reached the caller
};

// A door run in C:\BBS with a caller on a socket the BBS hands over as
// descriptor 3. The caller reads until `hangUp` is content, then hangs up,
// with small socket buffers that keep the program close behind what it has
// read; without it, it reads to the end.
CallerRun RunWithCaller(const TempTree& tree, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env,
                        const std::function<bool(const std::string&)>& hangUp = nullptr) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    if (hangUp) {
        int small = 4096;
        setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    const std::string outPath = tree.Path(".stdout"), errPath = tree.Path(".stderr");
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (env.count(entry.substr(0, entry.find('='))) == 0) envStrings.push_back(entry);
    }
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<std::string> argStrings = {TALLYMERE_BINARY};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    const std::string cwd = tree.Path("BBS");

    pid_t pid = fork();
    if (pid == 0) {
        int line = fcntl(sv[0], F_DUPFD, 100);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out, 1);
        dup2(err, 2);
        dup2(line, 3);
        for (int fd = 4; fd < 1024; ++fd) close(fd);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(sv[0]);
    CallerRun r;
    r.caller = ReadUntil(
        sv[1], hangUp ? hangUp : [](const std::string&) { return false; });
    close(sv[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = testing_support::ReadHostFile(outPath);
    r.err = testing_support::ReadHostFile(errPath);
    return r;
}

// A 52-line DOOR.SYS as today's BBS packages write it: the port on line 1,
// the caller's speed on line 2.
std::string DoorSys52(const std::string& speed) {
    std::vector<std::string> lines(52, "");
    lines[0] = "COM1:";
    lines[1] = speed;
    lines[2] = "8";
    lines[3] = "1";
    lines[4] = speed;
    lines[9] = "JOHN DOE";
    lines[17] = "3600";
    lines[18] = "60";
    lines[19] = "GR";
    lines[20] = "24";
    return Crlf(lines);
}

}  // namespace

// The caller the BBS handed over is on COM1; the session ends up elsewhere
// or on nothing. The run goes on without the caller (the screen locally,
// exit 0, nothing to the caller), and one line says where the port came
// from and what to change.
TEST(QuietFailures, SessionThatCannotReachTheCallerSaysWhy) {
    const std::string screen = LocalScreen();
    const std::string noCom3 =
        "tallymere: the session is on COM3, which has no line (TALLYMERE_COM3 is not set), so the caller sees "
        "nothing of this run; the port is what line 2 of C:\\NODE\\Door.Sys (\"38400\") says, but that DOOR.SYS "
        "names its port on line 1, as the 52-line layout does: read it with /S, not /D; or set TALLYMERE_COM3 to "
        "the caller's line, or give the BBS's port with /C:n\n";
    const std::string noCom2 =
        "tallymere: the session is on COM2, which has no line (TALLYMERE_COM2 is not set), so the caller sees "
        "nothing of this run; set TALLYMERE_COM2 to the caller's line, or give the BBS's port with /C:n\n";
    struct Case {
        const char* what;
        std::string doorSys;  // in C:\NODE, when there is one
        std::vector<std::string> args;
        std::string told;
    };
    const std::vector<Case> cases = {
        {"/D on a 52-line DOOR.SYS at 57600: no port at all, so a local run",
         DoorSys52("57600"),
         {"/D:C:\\NODE"},
         "tallymere: line 2 of C:\\NODE\\Door.Sys (\"57600\") names no port COM1-COM4 and no local session, so the "
         "run is local and a caller sees nothing of it; that DOOR.SYS names its port on line 1, as the 52-line "
         "layout does: read it with /S, not /D\n"},
        {"/D on a 52-line DOOR.SYS at 38400, FOSSIL driver", DoorSys52("38400"), {"/D:C:\\NODE"}, noCom3},
        {"/D on a 52-line DOOR.SYS at 38400, internal UART", DoorSys52("38400"), {"/D:C:\\NODE", "F-"}, noCom3},
        {"/C:2, FOSSIL driver", "", {"/C:2"}, noCom2},
        {"/C:2, internal UART", "", {"/C:2", "F-"}, noCom2},
        {"/I at an address where no UART sits",
         "",
         {"/I:4:02F8"},
         "tallymere: no UART answers at address 02F8 (IRQ 4), so the caller sees nothing of this run; the UARTs "
         "with a line are COM1 at 03F8 (/I:4:03F8): give /I the caller's, or set TALLYMERE_COMn_UART to put that "
         "port's UART at 02F8\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        WriteNight(tree);
        if (!c.doorSys.empty()) tree.Write("NODE/DOOR.SYS", c.doorSys);
        CallerRun r = RunWithCaller(tree, c.args, Env(tree, {{"TALLYMERE_COM1", "fd:3"}}));
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(Visible(r.out), Visible(screen));
        EXPECT_EQ(r.caller, "");
        EXPECT_EQ(r.err, c.told);
    }
    // The switches with the caller where they point: nothing to say. The
    // internal driver needs the UART at the /I address, whatever port
    // number the session has.
    struct Right {
        const char* what;
        std::vector<std::string> args;
        const char* port;
    };
    for (const Right& c : std::vector<Right>{{"/S on the 52-line DOOR.SYS", {"/S:C:\\NODE"}, "TALLYMERE_COM1"},
                                             {"/I at COM2's UART", {"/I:3:02F8"}, "TALLYMERE_COM2"}}) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        WriteNight(tree);
        tree.Write("NODE/DOOR.SYS", DoorSys52("38400"));
        CallerRun r = RunWithCaller(tree, c.args, Env(tree, {{c.port, "fd:3"}}));
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(Visible(r.caller), Visible(screen));
        EXPECT_EQ(r.err, "");
    }
}

// The caller hangs up while the night is under way. The screen ends with
// the carrier-dropped lines and the exit code is 0; the line says how far
// the night got, and the next run does finish it, each download counted
// once.
TEST(QuietFailures, LineLostInTheMiddleOfTheNightSaysWhatIsLeft) {
    const std::string kTail = "Program timeout.  Carrier Dropped.\r\nReturning control to BBS.\r\n";
    const std::string kNext = "; the next run finishes the night, counting each download once\n";
    auto lines = [](const std::string& s, const std::string& from) {
        std::size_t at = s.find(from);
        std::size_t n = 0;
        for (; at != std::string::npos; at = s.find("\r\n", at + 2)) ++n;
        return n;
    };
    struct Case {
        const char* what;
        int names;    // distinct downloaded files, all in the first listing
        int uploads;  // extra log lines the import reads
        // The caller hangs up once it has this much.
        std::function<bool(const std::string&)> hangUp;
        std::string told;
    };
    const std::vector<Case> cases = {
        {"while the log is read", 3, 100000, [](const std::string& got) { return got.size() >= kBanner.size(); },
         "tallymere: the caller's carrier dropped while the download log was read: none of the night's downloads "
         "is counted yet" +
             kNext},
        {"while the first of two listings shows its counts", 5000, 0,
         [&](const std::string& got) { return lines(got, "Checking C:\\FILES\\ONE.BBS") > 200; },
         "tallymere: the caller's carrier dropped with 1 of 2 listings counted: the other listings and the log's "
         "archive into OLDDLS.TXT are left undone" +
             kNext},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        tree.MakeDir("BBS");
        tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\ONE.BBS\r\nDIR=C:\\FILES\\TWO.BBS\r\n");
        std::vector<std::string> one, counted, log;
        for (int i = 0; i < c.names; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "F%05d.ZIP", i);
            one.push_back(std::string(name) + std::string(13 - std::strlen(name), ' ') + "100  01-01-95  A file");
            counted.push_back(one.back());
            counted.push_back(CountLine("1"));
            log.push_back(Download(name));
        }
        for (int i = 0; i < c.uploads; ++i) log.push_back("(U),JOHN DOE,08-14-2026,21:05,UP.ZIP,Z,0,1150");
        log.push_back(Download("TWO.ZIP"));
        tree.Write("FILES/ONE.BBS", Crlf(one));
        tree.Write("FILES/TWO.BBS", Crlf({"TWO.ZIP      100  01-01-95  Two"}));
        tree.Write("BBS/DOWNLOAD.TXT", Crlf(log));

        CallerRun r = RunWithCaller(tree, {"/C:1"}, Env(tree, {{"TALLYMERE_COM1", "fd:3"}}), c.hangUp);
        EXPECT_EQ(r.exitCode, 0);
        ASSERT_GE(r.out.size(), kTail.size());
        EXPECT_EQ(Visible(r.out.substr(r.out.size() - kTail.size())), Visible(kTail));
        EXPECT_EQ(r.err, c.told);

        RunResult next = RunBinary(TALLYMERE_BINARY, {}, tree.Path("BBS"), Env(tree));
        EXPECT_EQ(next.exitCode, 0) << next.err;
        EXPECT_EQ(tree.Read("FILES/ONE.BBS"), Crlf(counted));
        EXPECT_EQ(tree.Read("FILES/TWO.BBS"), Crlf({"TWO.ZIP      100  01-01-95  Two", CountLine("1")}));
        EXPECT_EQ(tree.Read("BBS/OLDDLS.TXT"), Crlf(log));
        EXPECT_FALSE(tree.Exists("BBS/DOWNLOAD.TXT"));
    }
}

// No TALM.CFG where the run starts (a cron line without its cd): the same
// screen and exit code 0, and the sysop learns where it was looked for.
TEST(QuietFailures, MissingConfigurationSaysWhereItWasLookedFor) {
    const std::string screen = kBanner + "\r\nTALM.CFG Not Found!\r\nProgram Terminated!\r\n\r\n";
    struct Case {
        const char* what;
        bool directory;  // a directory under the name
        std::string told;
    };
    const std::vector<Case> cases = {
        {"nothing under the name", false, "there is no TALM.CFG in C:\\BBS"},
        {"a directory under the name", true, "TALM.CFG in C:\\BBS is a directory, not the configuration"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        tree.MakeDir("BBS");
        tree.Write("BBS/DOWNLOAD.TXT", Crlf({Download("GAME.ZIP")}));
        if (c.directory) tree.MakeDir("BBS/TALM.CFG");
        RunResult r = RunBinary(TALLYMERE_BINARY, {}, tree.Path("BBS"), Env(tree));
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(Visible(r.out), Visible(screen));
        EXPECT_EQ(r.err, "tallymere: " + c.told + " (host directory " + tree.Path("BBS") +
                             "), the directory the run started in, so nothing was counted and no file was touched; "
                             "start the run in the directory that holds TALM.CFG\n");
        EXPECT_EQ(tree.Read("BBS/DOWNLOAD.TXT"), Crlf({Download("GAME.ZIP")}));
    }
}

// /Y names a bulletin in a directory that is not there: the screen keeps
// its ERROR 8 report and exit code 255, and the sysop is told which
// directory is missing.
TEST(QuietFailures, BulletinWithoutItsDirectorySaysWhichIsMissing) {
    const std::string screen =
        Crlf({"Tallymere Version 1.3.", "A download counter for BBS file listings",
              "The door session could not be set up; nothing was counted.", "", "Abnormal termination of program:", "",
              "ERROR 8", "Path/Filename for Hall of Fame is not valid.", "",
              "Check SYSOP.DOC for proper installation of this program.", "Report error message to SysOp.", "",
              "Error saved in ERR.LOG.", "Now returning to BBS."});
    struct Case {
        const char* what;
        std::string switchY;
        std::string told;
    };
    const std::vector<Case> cases = {
        {"full path", "/Y:C:\\NOWHERE\\HOF.DAT",
         "the Hall of Fame bulletin C:\\NOWHERE\\HOF.DAT (/Y) cannot be written: its directory C:\\NOWHERE does not "
         "exist; make it, or give /Y a path in a directory that exists"},
        {"two levels missing", "/Y:C:\\BULL\\HOF\\HOF.DAT",
         "the Hall of Fame bulletin C:\\BULL\\HOF\\HOF.DAT (/Y) cannot be written: its directory C:\\BULL\\HOF does "
         "not exist; make it, or give /Y a path in a directory that exists"},
        {"a file where the directory should be", "/Y:C:\\FILES\\FILES.BBS\\HOF.DAT",
         "the Hall of Fame bulletin C:\\FILES\\FILES.BBS\\HOF.DAT (/Y) cannot be written: its directory "
         "C:\\FILES\\FILES.BBS is a file, not a directory; give /Y a path in a directory that exists"},
        // Without a dot the value is a directory, and the bulletin has no
        // default name: there is no file to write, whether the directory
        // is there or not.
        {"a directory that exists", "/Y:C:\\FILES",
         "the Hall of Fame bulletin C:\\FILES\\ (/Y) names no file (a /Y value without a dot is a directory, and the "
         "bulletin has no default name); give /Y a file name, such as C:\\BBS\\HOF.TXT, or a path in a directory "
         "that exists"},
        {"a directory that does not", "/Y:C:\\FILES\\NEW",
         "the Hall of Fame bulletin C:\\FILES\\NEW\\ (/Y) names no file (a /Y value without a dot is a directory, and "
         "the bulletin has no default name); give /Y a file name, such as C:\\BBS\\HOF.TXT, or a path in a "
         "directory that exists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        WriteNight(tree);
        RunResult r = RunBinary(TALLYMERE_BINARY, {c.switchY}, tree.Path("BBS"), Env(tree));
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_EQ(Visible(r.out), Visible(screen));
        EXPECT_EQ(r.err, "tallymere: " + c.told + "\n");
    }
}

// A night stopped after its first listing (the second was read-only) is
// finished by the next run, whose closing line counts the stopped night's
// downloads it counted now, apart from those of its own log: each once,
// however many listings it raised, and none that the stopped run counted.
TEST(QuietFailures, FinishingRunCountsTheStoppedNightsDownloads) {
    TempTree tree;
    tree.MakeDir("BBS");
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\A.BBS\r\nDIR=C:\\FILES\\B.BBS\r\nDIR=C:\\FILES\\C.BBS\r\n");
    const std::string one = "ONE.ZIP      100  01-01-95  One", two = "TWO.ZIP      100  01-01-95  Two",
                      three = "THREE.ZIP    100  01-01-95  Three";
    tree.Write("FILES/A.BBS", Crlf({one, two}));
    tree.Write("FILES/B.BBS", Crlf({two, three}));
    tree.Write("FILES/C.BBS", Crlf({two}));
    tree.Write("BBS/DOWNLOAD.TXT", Crlf({Download("ONE.ZIP"), Download("TWO.ZIP"), Download("THREE.ZIP"),
                                         Download("THREE.ZIP"), Download("NONE.ZIP")}));
    namespace fs = std::filesystem;
    fs::permissions(tree.Path("FILES/B.BBS"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    std::map<std::string, std::string> env = Env(tree);
    env["TALLYMERE_REPORT"] = "on";
    RunResult stopped = RunBinary(TALLYMERE_BINARY, {}, tree.Path("BBS"), env);
    ASSERT_EQ(stopped.exitCode, 5) << stopped.out << stopped.err;
    ASSERT_EQ(tree.Read("FILES/A.BBS"), Crlf({one, CountLine("1"), two, CountLine("1")}));
    ASSERT_TRUE(tree.Exists("BBS/TALM.JNL"));

    fs::permissions(tree.Path("FILES/B.BBS"), fs::perms::owner_write, fs::perm_options::add);
    RunResult next = RunBinary(TALLYMERE_BINARY, {}, tree.Path("BBS"), env);
    EXPECT_EQ(next.exitCode, 0);
    EXPECT_EQ(Visible(next.out),
              Visible(counting_run::ImportScreen(0) + "Checking C:\\FILES\\A.BBS\r\nChecking C:\\FILES\\B.BBS\r\n" +
                      counting_run::ShowCount("TWO.ZIP      ", " 1") + counting_run::ShowCount("THREE.ZIP    ", " 1") +
                      counting_run::ShowCount("THREE.ZIP    ", " 2") + "Checking C:\\FILES\\C.BBS\r\n" +
                      counting_run::ShowCount("TWO.ZIP      ", " 1")));
    EXPECT_EQ(tree.Read("FILES/B.BBS"), Crlf({two, CountLine("1"), three, CountLine("2")}));
    EXPECT_EQ(next.err,
              "tallymere: going on with a night that an earlier run left unfinished; nothing is counted twice\n"
              "tallymere: log lines read: 0, downloads counted: 0, downloads of the stopped night counted now: 3, "
              "listings changed: 2, downloads matched no entry: 0\n");
}
