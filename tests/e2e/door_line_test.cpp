// Whole door runs with a caller on the other end of a real line: a socket
// pair handed over as a descriptor, a loopback TCP connection, a pty and the
// program's own standard input and output. The caller must receive the
// whole screen byte for byte, the local screen shows the same, and a caller
// who hangs up or stops reading ends the run as a dead line does.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "e2e/counting_run.h"
#include "support/bbs_tree.h"

// Runs the built program as a child process with one end of a line in its hands while the test
// plays the caller on the other end. A test fills a temporary tree, forks the program through a
// helper or directly, reads the caller's end, collects the exit code and compares what arrived
// with the screen of a local run. Two orders matter: the test drops its own copy of the program's
// socket before reading to the end, or the end would not come, and it reads before it waits, or a
// program blocked on a full line could not finish.
extern char** environ;

namespace {

using counting_run::CountLine;
using counting_run::Crlf;
using counting_run::Download;
using counting_run::Downloads;
using testing_support::RunBinary;
using testing_support::TempTree;
using testing_support::Visible;

// With the reason between them, these two make the last lines of the local screen when a run is
// cut short; the tests compare that whole tail, so nothing may be printed after it.
const std::string kTimeoutHead = "Program timeout.  ";
const std::string kReturning = "Returning control to BBS.\r\n";

// A BBS tree with a small night's work: three downloads of two files.
void WriteNight(const TempTree& tree, int extraLogLines = 0) {
    tree.MakeDir("BBS");
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\FILES.BBS\r\n");
    tree.Write("FILES/FILES.BBS", Crlf({"DOOM19S.ZIP   2388430  05-20-95  DOOM v1.9 shareware.",
                                        "TETRIS.ZIP      12000  01-02-91  Falling blocks."}));
    std::vector<std::string> log = {Download("DOOM19S.ZIP"), Download("TETRIS.ZIP"), Download("DOOM19S.ZIP")};
    // The extra lines name UP.ZIP, which FILES.BBS does not list, and serve as bulk: 40000 of them
    // make a log of 40003 lines, enough to keep the program busy while a test hangs up or stops
    // reading.
    for (int i = 0; i < extraLogLines; ++i) log.push_back("(U),JOHN DOE,08-14-2026,21:05,UP.ZIP,Z,0,1150");
    tree.Write("BBS/DOWNLOAD.TXT", Crlf(log));
}

// The screen of the same night run locally, which a caller must see too.
std::string LocalScreen(int extraLogLines = 0) {
    // Builds a tree of its own, so the run leaves the caller's tree untouched. No port switch and
    // no line setting are given, so what comes back is the plain local output. A bad exit code is
    // recorded as a failure, but the text is still returned.
    TempTree tree;
    WriteNight(tree, extraLogLines);
    auto r = RunBinary(TALLYMERE_BINARY, {}, tree.Path("BBS"), {{"TALLYMERE_DRIVE_C", tree.root()}});
    EXPECT_EQ(r.exitCode, 0);
    return r.out;
}

// A started program and the files its output goes to. The files lie in the tree passed to Start,
// so that tree must outlive the reading of them, and the pid must be waited for once.
struct Child {
    pid_t pid = -1;
    std::string outPath, errPath;
};

// Starts the program in `cwd` with the descriptors `keep` (child number to
// parent descriptor) and nothing else open but 0-2; standard output and error
// go to files, standard input is /dev/null unless `keep` names 0.
Child Start(const TempTree& tree, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            const std::map<int, int>& keep) {
    // The strings, pointer arrays and paths are prepared before the fork, so the child has little
    // left to do but arrange descriptors and exec.
    Child c;
    c.outPath = tree.Path(".stdout");
    c.errPath = tree.Path(".stderr");
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // Compares the name before the equals sign, so an inherited variable gives way to the one
        // the test sets; otherwise the environment would hold both.
        if (env.count(entry.substr(0, entry.find('='))) == 0) envStrings.push_back(entry);
    }
    envStrings.push_back("TALLYMERE_DRIVE_C=" + tree.root());
    envStrings.push_back("TALLYMERE_REPORT=off");
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<std::string> argStrings = {TALLYMERE_BINARY};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    // The pointers reach into the strings' own storage, so both string vectors must be complete
    // before this point: a later push_back could move the strings and leave the pointers dangling.
    std::vector<char*> argv, envp;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string cwd = tree.Path("BBS");

    c.pid = fork();
    // The parent leaves here, also with -1 when the fork failed; what follows runs in the child.
    if (c.pid != 0) return c;
    // Out of the way of the numbers the child wants.
    std::map<int, int> high;
    // Copies numbered 100 or higher cannot be overwritten while the wanted numbers are filled. If
    // the wanted number 3 were itself the source for 8, a direct dup2 onto 3 would lose it first.
    for (const auto& [target, fd] : keep) high[target] = fcntl(fd, F_DUPFD, 100);
    int out = open(c.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(c.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Runs after 0-2 are set, so an entry for 0 or 1 replaces /dev/null or the output file. That
    // is how a caller gets onto standard input and output.
    for (const auto& [target, fd] : high) dup2(fd, target);
    // This also closes the high copies and the caller's end inherited through the fork. Were that
    // end left open here, the program would hold its own caller's line up, and a hang-up by the
    // test would go unnoticed.
    for (int fd = 3; fd < 1024; ++fd)
        if (keep.count(fd) == 0) close(fd);
    // _exit skips the exit handlers and stdio buffers copied from the test process. Codes 126 and
    // 127 differ from the codes the tests expect, so a failed start shows up as a failed
    // comparison.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

struct Ended {
    int exitCode = -1;
    double cpuSeconds = 0;
};

// Reaps the child and takes its CPU use in the same call, since the figures are gone once it is
// reaped. A process may be waited for once, so tests that call waitpid themselves do not come
// here.
Ended Wait(pid_t pid) {
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    Ended e;
    // A death by signal becomes 128 plus its number, so SIGTERM, 15, gives 143 and cannot pass for
    // a normal 0.
    e.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // User and system time together, in seconds: 30000 and 20000 microseconds make 0.05.
    e.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return e;
}

// Everything the caller gets until the line closes.
std::string ReadToEnd(int fd) {
    // Blocks until the other side has no open descriptor left, so the caller of this must have
    // closed its own copy of the program's end. An error other than EINTR ends the reading too,
    // with the bytes received so far.
    std::string s;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            s.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return s;  // end of file, or EIO from a pty whose other side closed
        }
    }
}

// Owns both ends and closes them when it goes out of scope; -1 marks an end already closed, and a
// test that closes one by hand must set it so.
struct SocketPair {
    int program = -1, caller = -1;
    SocketPair() {
        int sv[2];
        // A non-fatal check, because GoogleTest's ASSERT macros return from the function and
        // cannot be used in a constructor.
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        program = sv[0];
        caller = sv[1];
    }
    ~SocketPair() {
        if (program >= 0) close(program);
        if (caller >= 0) close(caller);
    }
    // To be called after Start, when the child has its own copy. From then on the program's exit
    // is what closes the line.
    void CloseProgramSide() {
        close(program);
        // Without this the destructor would close the number again, by then perhaps belonging to
        // another open file.
        program = -1;
    }
};

}  // namespace

TEST(DoorLine, CallerOnADescriptorGetsTheWholeScreen) {
    const std::string expected = LocalScreen();
    // Guards the comparisons below: if the local run had printed nothing, an equally empty
    // caller's screen would pass.
    ASSERT_NE(expected.find("Checking C:\\FILES\\FILES.BBS"), std::string::npos);
    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"FOSSIL driver", {"/C:1"}},
        {"internal UART forced by F-", {"/C:1", "F-"}},
        {"FOSSIL required and there", {"/C:1", "F+@"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        WriteNight(tree);
        SocketPair line;
        Child child = Start(tree, c.args, {{"TALLYMERE_COM1", "fd:3"}}, {{3, line.program}});
        line.CloseProgramSide();
        // Drained before the wait: the line holds a limited amount, and a program blocked on
        // sending the rest would not exit.
        std::string caller = ReadToEnd(line.caller);
        EXPECT_EQ(Wait(child.pid).exitCode, 0);
        EXPECT_EQ(Visible(caller), Visible(expected));
        EXPECT_EQ(Visible(testing_support::ReadHostFile(child.outPath)), Visible(expected));
        EXPECT_EQ(testing_support::ReadHostFile(child.errPath), "");
        // The catalogue shows that the counting was done as well as displayed: two downloads of
        // DOOM19S.ZIP and one of TETRIS.ZIP in the log give the counts 2 and 1.
        EXPECT_EQ(tree.Read("FILES/FILES.BBS"),
                  Crlf({"DOOM19S.ZIP   2388430  05-20-95  DOOM v1.9 shareware.", CountLine("2"),
                        "TETRIS.ZIP      12000  01-02-91  Falling blocks.", CountLine("1")}));
    }
}

TEST(DoorLine, CallerHangsUpMidRun) {
    // A long log keeps the program sending while the caller is gone; the
    // caller's small receive window keeps it waiting on the line.
    for (const char* driver : {"F+", "F-"}) {
        SCOPED_TRACE(driver);
        TempTree tree;
        WriteNight(tree, 40000);
        // A drop file of 300 bytes in which just the fields set below differ from the filler, so
        // the blanking checked at the end is visible in every byte from 9 on.
        std::string pcboard(300, 'A');
        pcboard.replace(84, 8, "JOHN DOE");
        pcboard[109] = 60;
        pcboard[110] = 0;
        // Must agree with the TALLYMERE_COM2 setting given to Start, as the command line has no /C
        // switch to name the port.
        pcboard[125] = '2';  // COM2
        tree.Write("BBS/PCBOARD.SYS", pcboard);
        SocketPair line;
        int small = 4096;
        // Buffer sizes belong to the socket and not to the descriptor, so setting them before the
        // fork also covers the child's copy.
        setsockopt(line.caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        setsockopt(line.program, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        Child child = Start(tree, {"/P", driver}, {{"TALLYMERE_COM2", "fd:3"}}, {{3, line.program}});
        line.CloseProgramSide();
        // Take the banner, then hang up.
        char buf[256];
        // Waits for the first bytes, which proves that the run had begun to send. A hang-up before
        // that would test another case.
        ASSERT_GT(read(line.caller, buf, sizeof buf), 0);
        // Time for the program to go on sending into a line nobody reads, so the hang-up meets it
        // in the middle of its output.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        close(line.caller);
        // Keeps the destructor from closing the number a second time.
        line.caller = -1;
        // A dropped carrier is an orderly end for the program: it exits with 0, not with an error
        // or by SIGPIPE.
        EXPECT_EQ(Wait(child.pid).exitCode, 0);
        std::string screen = testing_support::ReadHostFile(child.outPath);
        const std::string tail = kTimeoutHead + "Carrier Dropped.\r\n" + kReturning;
        // The sizes are unsigned, so on a shorter screen the subtraction below would wrap and
        // substr would throw; the fatal check stops the test first.
        ASSERT_GE(screen.size(), tail.size());
        EXPECT_EQ(Visible(screen.substr(screen.size() - tail.size())), Visible(tail));
        // The run ended early: the log is still there, the exit handler
        // blanked PCBoard.Sys from byte 9.
        EXPECT_TRUE(tree.Exists("BBS/DOWNLOAD.TXT"));
        // 9 bytes kept and 291 blanks make up the 300 again, so the file must keep its length.
        EXPECT_EQ(tree.Read("BBS/PCBOARD.SYS"), pcboard.substr(0, 9) + std::string(291, ' '));
    }
}

TEST(DoorLine, LineThatCannotBeUsedStopsTheProgramFirst) {
    struct Case {
        std::string value;
        std::string message;
        // Most rows leave this out and so try their value on TALLYMERE_COM1; the first two name
        // another variable.
        std::string variable = "TALLYMERE_COM1";
    };
    const std::vector<Case> cases = {
        {"maybe", "tallymere: TALLYMERE_FOSSIL is \"maybe\"; give yes or no\n", "TALLYMERE_FOSSIL"},
        {"2E0",
         "tallymere: TALLYMERE_COM5_UART is \"2E0\"; give the IRQ and the base address in hexadecimal as /I "
         "takes them, e.g. 5:02E0\n",
         "TALLYMERE_COM5_UART"},
        {"fd:77", "tallymere: TALLYMERE_COM1 is \"fd:77\", but descriptor 77 is not open\n"},
        {"fd:x", "tallymere: TALLYMERE_COM1 is \"fd:x\"; give fd: and a descriptor number, e.g. fd:3\n"},
        {"fd:0", "tallymere: TALLYMERE_COM1 is \"fd:0\", but descriptor 0 is neither a socket nor a terminal\n"},
        {"tcp:127.0.0.1",
         "tallymere: TALLYMERE_COM1 is \"tcp:127.0.0.1\"; give tcp:HOST:PORT, e.g. tcp:127.0.0.1:2323\n"},
        {"/nonexistent/ttyS9",
         "tallymere: TALLYMERE_COM1 is \"/nonexistent/ttyS9\", but it cannot be opened: No such file or directory\n"},
        {"/dev/null", "tallymere: TALLYMERE_COM1 is \"/dev/null\", but it is not a serial device or terminal\n"},
        {"com1",
         "tallymere: TALLYMERE_COM1 is \"com1\"; give fd:N, tcp:HOST:PORT, stdio or a device path such as "
         "/dev/ttyS0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        TempTree tree;
        WriteNight(tree);
        auto r = RunBinary(TALLYMERE_BINARY, {"/C:1"}, tree.Path("BBS"),
                           {{"TALLYMERE_DRIVE_C", tree.root()}, {c.variable, c.value}});
        EXPECT_EQ(r.exitCode, 1);
        // The complaint goes to standard error and the screen stays empty, so the setting was
        // refused before the program displayed anything.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message);
        // The log must survive a refused start, so that its downloads can still be counted by a
        // later run.
        EXPECT_TRUE(tree.Exists("BBS/DOWNLOAD.TXT"));
    }
}

TEST(DoorLine, LoopbackTcpConnectionToTheBbs) {
    const std::string expected = LocalScreen();
    for (const char* driver : {"F+", "F-"}) {
        SCOPED_TRACE(driver);
        TempTree tree;
        WriteNight(tree);
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port was left at 0, so the kernel picks a free one and test runs side by side do not
        // collide.
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // Listening must come before Start: the backlog then takes the program's connection even
        // if it arrives before accept is called.
        ASSERT_EQ(listen(listener, 1), 0);
        socklen_t len = sizeof addr;
        // Fetches the port the kernel chose. It comes in network byte order, hence the ntohs below
        // before it is written out in decimal.
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        std::string where = "tcp:127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
        // Passes no descriptor at all: the program has to make the connection itself from the
        // address in the setting.
        Child child = Start(tree, {"/C:2", driver}, {{"TALLYMERE_COM2", where}}, {});
        int caller = accept(listener, nullptr, nullptr);
        ASSERT_GE(caller, 0);
        std::string got = ReadToEnd(caller);
        close(caller);
        close(listener);
        EXPECT_EQ(Wait(child.pid).exitCode, 0);
        EXPECT_EQ(Visible(got), Visible(expected));
        EXPECT_EQ(Visible(testing_support::ReadHostFile(child.outPath)), Visible(expected));
    }
}

TEST(DoorLine, PtyByPathAndByDescriptor) {
    const std::string expected = LocalScreen();
    for (bool byPath : {true, false}) {
        for (const char* driver : {"F+", "F-"}) {
            SCOPED_TRACE(std::string(byPath ? "device path, " : "descriptor, ") + driver);
            TempTree tree;
            WriteNight(tree);
            int master = -1, slave = -1;
            ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
            // ttyname returns a static buffer, so the name is copied into a string at once.
            std::string setting = byPath ? std::string(ttyname(slave)) : "fd:3";
            std::map<int, int> keep;
            // With a device path the child inherits no descriptor of the pty, and the program must
            // open the device by its name.
            if (!byPath) keep[3] = slave;
            Child child = Start(tree, {"/C:1", driver}, {{"TALLYMERE_COM1", setting}}, keep);
            // The caller reads while the program runs; the slave stays open
            // here, so the end is the program's exit.
            std::string got;
            char buf[4096];
            int status = 0;
            bool exited = false;
            // Polls the line and the process in turn. With the slave held open here, the master
            // reports no end when the program exits, so a plain read to the end would block for
            // good.
            for (;;) {
                pollfd p{master, POLLIN, 0};
                if (poll(&p, 1, 100) > 0) {
                    ssize_t n = read(master, buf, sizeof buf);
                    if (n > 0) {
                        got.append(buf, static_cast<std::size_t>(n));
                        continue;
                    }
                }
                // Leaves one round after the exit was seen: a further poll must find nothing
                // first, so output written just before the exit is still collected. The exit is
                // reaped here and the status kept for the check below.
                if (exited) break;
                exited = waitpid(child.pid, &status, WNOHANG) == child.pid;
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            EXPECT_EQ(Visible(got), Visible(expected));
            EXPECT_EQ(Visible(testing_support::ReadHostFile(child.outPath)), Visible(expected));
            // The terminal's settings are given back.
            termios now{};
            tcgetattr(slave, &now);
            // A new pty has output processing on, which turns LF into CR LF and would have made
            // the screen's CR LF into CR CR LF. The exact match above therefore needs it off
            // during the run, and this needs it on again afterwards. A failed tcgetattr leaves the
            // flags 0 and fails here too.
            EXPECT_NE(now.c_oflag & OPOST, 0u);
            close(master);
            close(slave);
        }
    }
}

TEST(DoorLine, CallerOnStandardInputAndOutput) {
    const std::string expected = LocalScreen();
    for (const char* driver : {"F+", "F-"}) {
        SCOPED_TRACE(driver);
        TempTree tree;
        WriteNight(tree);
        SocketPair line;
        // The program's standard input and output are the caller's socket; the
        // local screen goes to standard error.
        pid_t pid = fork();
        if (pid == 0) {
            int err = open(tree.Path(".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(line.program, 0);
            // One socket serves both directions, so the local screen cannot use standard output
            // and is looked for on standard error.
            dup2(line.program, 1);
            dup2(err, 2);
            // Closes the original socket numbers, the caller's end among them; 0-2 are then the
            // program's only descriptors.
            for (int fd = 3; fd < 1024; ++fd) close(fd);
            if (chdir(tree.Path("BBS").c_str()) != 0) _exit(126);
            std::string drive = "TALLYMERE_DRIVE_C=" + tree.root();
            // The whole environment: nothing is inherited from the test process. The casts are
            // there because execve takes pointers to non-const characters.
            std::vector<char*> envp = {drive.data(), const_cast<char*>("TALLYMERE_COM1=stdio"),
                                       const_cast<char*>("TALLYMERE_REPORT=off"), nullptr};
            std::vector<char*> argv = {const_cast<char*>(TALLYMERE_BINARY), const_cast<char*>("/C:1"),
                                       const_cast<char*>(driver), nullptr};
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        line.CloseProgramSide();
        std::string got = ReadToEnd(line.caller);
        EXPECT_EQ(Wait(pid).exitCode, 0);
        EXPECT_EQ(Visible(got), Visible(expected));
        EXPECT_EQ(Visible(testing_support::ReadHostFile(tree.Path(".stderr"))), Visible(expected));
    }
}

TEST(DoorLine, PortFromTheDropFile) {
    // Door.Sys says COM4; the caller is behind TALLYMERE_COM4.
    TempTree tree;
    // The command line carries /S and no port number, so the caller gets the screen if the program
    // takes the port from the drop file and then looks up that port's setting.
    WriteNight(tree);
    tree.Write("BBS/DOOR.SYS", testing_support::TestData("dropfiles/DOOR.SYS.roo"));
    SocketPair line;
    Child child = Start(tree, {"/S"}, {{"TALLYMERE_COM4", "fd:3"}}, {{3, line.program}});
    line.CloseProgramSide();
    std::string got = ReadToEnd(line.caller);
    EXPECT_EQ(Wait(child.pid).exitCode, 0);
    EXPECT_EQ(Visible(got), Visible(LocalScreen()));
    EXPECT_EQ(Visible(testing_support::ReadHostFile(child.outPath)), Visible(got));
}

TEST(DoorLine, Door32SysHandsOverTheSocket) {
    const std::string expected = LocalScreen();
    for (const char* sample : {"DOOR32.SYS.godoors-talisman", "DOOR32.SYS.ec2game-talisman"}) {
        for (const char* driver : {"F+", "F-"}) {
            SCOPED_TRACE(std::string(sample) + " " + driver);
            TempTree tree;
            WriteNight(tree);
            // Written to NODE1 rather than BBS, so the program must follow the directory given
            // with /V. Its drive C: is the root of the tree.
            tree.Write("NODE1/door32.sys", testing_support::TestData(std::string("dropfiles/") + sample));
            SocketPair line;
            // No TALLYMERE_COMn: the handle on line 2 is the line.
            Child child = Start(tree, {"/V:C:\\NODE1", driver}, {}, {{8, line.program}});
            line.CloseProgramSide();
            std::string got = ReadToEnd(line.caller);
            EXPECT_EQ(Wait(child.pid).exitCode, 0);
            EXPECT_EQ(Visible(got), Visible(expected));
            EXPECT_EQ(Visible(testing_support::ReadHostFile(child.outPath)), Visible(expected));
            // Standard error must stay empty: a handle accepted with a complaint would fail here.
            EXPECT_EQ(testing_support::ReadHostFile(child.errPath), "");
        }
    }
}

TEST(DoorLine, Door32SysLinesOneAndTwoMustAgree) {
    // Each row supplies the first two lines of the file; the rest is the same throughout, so the
    // refusal can be put down to those two.
    struct Case {
        const char* what;
        std::string head;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"handle of nothing", "2\n9\n", "comm type 2 wants a socket, but handle 9 is no open descriptor"},
        {"a socket writer's -1", "2\n-1\n", "comm type 2 wants a socket, but handle -1 is no open descriptor"},
        {"a socket called serial", "1\n8\n", "comm type 1 wants a serial line, but handle 8 is not one"},
        {"unknown comm type", "3\n8\n", "line 1 is \"3\", not a comm type 0, 1 or 2"},
        {"handle not a number", "2\nx\n", "line 2 is \"x\", not a handle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        WriteNight(tree);
        tree.Write("BBS/DOOR32.SYS", c.head + "38400\nTalisman\n1\nJohn Doe\nJD\n100\n60\n1\n1\n");
        SocketPair line;
        // Descriptor 8 is an open socket in every row, while Start has closed 9. The rows thus
        // differ in what the file claims, not in what the program was handed.
        Child child = Start(tree, {"/V", "F-"}, {{"TALLYMERE_REPORT_PAUSE_MS", "0"}}, {{8, line.program}});
        line.CloseProgramSide();
        // Unlike a bad setting in the environment, which ends with 1, an unusable drop file ends
        // with 255 and also shows an error on the screen.
        EXPECT_EQ(Wait(child.pid).exitCode, 255);
        EXPECT_NE(testing_support::ReadHostFile(child.outPath).find("Error in Door32.Sys.  Check implementation."),
                  std::string::npos);
        EXPECT_EQ(testing_support::ReadHostFile(child.errPath), "tallymere: Door32.Sys: " + c.why + "\n");
        EXPECT_TRUE(tree.Exists("BBS/DOWNLOAD.TXT"));
    }
    // Comm type 0 is a local session: nothing reaches the handle.
    TempTree tree;
    WriteNight(tree);
    // Handle 8 is a working socket here as well, so the silence checked below comes from comm type
    // 0 and not from a dead line.
    tree.Write("BBS/DOOR32.SYS", "0\n8\n38400\nTalisman\n1\nJohn Doe\nJD\n100\n60\n1\n1\n");
    SocketPair line;
    Child child = Start(tree, {"/V"}, {}, {{8, line.program}});
    line.CloseProgramSide();
    // Returns when the program exits and its copy of the socket closes; an empty result means that
    // not one byte was sent.
    EXPECT_EQ(ReadToEnd(line.caller), "");
    EXPECT_EQ(Wait(child.pid).exitCode, 0);
    EXPECT_EQ(Visible(testing_support::ReadHostFile(child.outPath)), Visible(LocalScreen()));
}

namespace {

// A night whose screen shows a 255: the downloaded file's name has one.
const std::string kNameWith255 = "CAF\xff.ZIP";

void WriteNightWith255(const TempTree& tree) {
    // The same name goes into the catalogue and the log, so the download finds its entry and the
    // byte 255 reaches the screen.
    tree.MakeDir("BBS");
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\FILES.BBS\r\n");
    tree.Write("FILES/FILES.BBS", Crlf({kNameWith255 + "        1200  05-20-95  A name with a 255."}));
    tree.Write("BBS/DOWNLOAD.TXT", Crlf({Download(kNameWith255)}));
}

// What a telnet sender makes of plain data: 255 introduces a command there, so a data byte 255 is
// sent twice. The 8 bytes of CAF\xff.ZIP become 9; other bytes pass unchanged.
std::string Doubled255(const std::string& bytes) {
    std::string s;
    for (char c : bytes) {
        s += c;
        if (c == '\xff') s += c;
    }
    return s;
}

}  // namespace

// A BBS that hands over the client's raw telnet connection: the client's
// negotiation and keys arrive amid the run, nothing is answered, and the
// screen reaches it with its 255 doubled.
TEST(DoorLine, TelnetCallerGetsThe255DoubledAndNoAnswer) {
    std::string expected;
    {
        TempTree tree;
        WriteNightWith255(tree);
        auto r = RunBinary(TALLYMERE_BINARY, {}, tree.Path("BBS"), {{"TALLYMERE_DRIVE_C", tree.root()}});
        ASSERT_EQ(r.exitCode, 0);
        expected = r.out;
    }
    // Without a 255 on the screen, doubling would change nothing and the comparisons below would
    // prove nothing.
    ASSERT_NE(expected.find(kNameWith255), std::string::npos);
    enum class Hand { kDescriptor, kStdio, kTcp };
    struct Case {
        const char* what;
        Hand hand;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        // The number the child gets the socket under, read for kDescriptor rows alone; for
        // DOOR32.SYS it must equal the handle 8 in the file written below.
        int fd = -1;
    };
    const std::vector<Case> cases = {
        {"descriptor, FOSSIL driver",
         Hand::kDescriptor,
         {"/C:1"},
         {{"TALLYMERE_COM1", "fd:3"}, {"TALLYMERE_COM1_TELNET", "yes"}},
         3},
        {"descriptor, internal UART",
         Hand::kDescriptor,
         {"/C:2", "F-"},
         {{"TALLYMERE_COM2", "fd:3"}, {"TALLYMERE_COM2_TELNET", "YES"}},
         3},
        {"DOOR32.SYS socket", Hand::kDescriptor, {"/V:C:\\NODE1"}, {{"TALLYMERE_COM1_TELNET", "yes"}}, 8},
        {"standard input and output, internal UART",
         Hand::kStdio,
         {"/C:1", "F-"},
         {{"TALLYMERE_COM1", "stdio"}, {"TALLYMERE_COM1_TELNET", "yes"}}},
        {"tcp:, FOSSIL driver", Hand::kTcp, {"/C:3"}, {{"TALLYMERE_COM3_TELNET", "yes"}}},
    };
    // The length is given because the text contains zero bytes, at the first of which a plain C
    // string would end. The three pieces have 12, 7 and 9 bytes, 28 together. The window report
    // reads 0x0050 by 0x0018, 80 columns by 24 rows.
    const std::string negotiation = std::string(
        "\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"  // WILL NAWS, its report
        "q\xff\xfd\x01\xff\xfd\x03"                         // a key, DO ECHO, DO SGA
        "\r\x00\xff\xff\xff\xf6\xff\xfe\x22",               // CR NUL, a data 255, AYT, DONT LINEMODE
        28);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        WriteNightWith255(tree);
        tree.Write("NODE1/door32.sys", "2\r\n8\r\n38400\r\nBBS\r\n1\r\nJohn Doe\r\nJD\r\n100\r\n60\r\n1\r\n1\r\n");
        SocketPair line;
        // A copy, since the port of the tcp: row is known only once the listener is bound.
        std::map<std::string, std::string> env = c.env;
        std::map<int, int> keep;
        int listener = -1;
        if (c.hand == Hand::kDescriptor) keep[c.fd] = line.program;
        // Both numbers refer to one socket, and Start puts them in place of /dev/null and the
        // output file.
        if (c.hand == Hand::kStdio) keep[0] = keep[1] = line.program;
        if (c.hand == Hand::kTcp) {
            listener = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
            ASSERT_EQ(listen(listener, 1), 0);
            socklen_t len = sizeof addr;
            getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
            env["TALLYMERE_COM3"] = "tcp:127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
        }
        Child child = Start(tree, c.args, env, keep);
        int caller = line.caller;
        if (c.hand == Hand::kTcp) {
            pollfd p{listener, POLLIN, 0};
            // Bounded to a minute, so a program that exits without connecting fails the test
            // instead of leaving it blocked in accept.
            ASSERT_EQ(poll(&p, 1, 60000), 1) << "the program never connected";
            caller = accept(listener, nullptr, nullptr);
            close(listener);
            ASSERT_GE(caller, 0);
        }
        // Sent while the test still holds the program's end of the socket pair. If the program had
        // already exited, closing that end first would turn this into a write on a broken line,
        // with SIGPIPE.
        ASSERT_EQ(send(caller, negotiation.data(), negotiation.size(), 0), static_cast<ssize_t>(negotiation.size()));
        line.CloseProgramSide();
        std::string got = ReadToEnd(caller);
        // The accepted connection belongs to this loop; in the other rows the descriptor is the
        // SocketPair's, which closes it itself.
        if (c.hand == Hand::kTcp) close(caller);
        EXPECT_EQ(Wait(child.pid).exitCode, 0);
        // An exact match also shows the silence towards the client: a reply to WILL, DO or AYT
        // would stand as extra bytes in the stream.
        EXPECT_EQ(Visible(got), Visible(Doubled255(expected)));
        // The local screen has the 255 once; with the caller on standard
        // output it is on standard error.
        if (c.hand == Hand::kStdio) {
            EXPECT_EQ(Visible(testing_support::ReadHostFile(child.errPath)), Visible(expected));
        } else {
            EXPECT_EQ(Visible(testing_support::ReadHostFile(child.outPath)), Visible(expected));
            EXPECT_EQ(testing_support::ReadHostFile(child.errPath), "");
        }
    }
}

TEST(DoorLine, TelnetOnALineThatIsNoSocketStopsTheProgramFirst) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        std::vector<std::string> args;
        // Whether the child gets the pty as descriptor 8. The pty is opened in every row but
        // handed over just in those that set this.
        bool ptyOn8;
        int exitCode;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"neither yes nor no",
         {{"TALLYMERE_COM1", "fd:3"}, {"TALLYMERE_COM1_TELNET", "on"}},
         {"/C:1"},
         false,
         1,
         "tallymere: TALLYMERE_COM1_TELNET is \"on\"; give yes or no\n"},
        {"a serial device",
         {{"TALLYMERE_COM2", "/dev/ttyS1"}, {"TALLYMERE_COM2_TELNET", "yes"}},
         {"/C:2"},
         false,
         1,
         "tallymere: TALLYMERE_COM2_TELNET is \"yes\", but TALLYMERE_COM2 is the device /dev/ttyS1, not a socket\n"},
        {"a pty descriptor",
         {{"TALLYMERE_COM1", "fd:8"}, {"TALLYMERE_COM1_TELNET", "Yes"}},
         {"/C:1"},
         true,
         1,
         "tallymere: TALLYMERE_COM1_TELNET is \"Yes\", but descriptor 8 is not a socket\n"},
        {"standard input and output that are files",
         {{"TALLYMERE_COM1", "stdio"}, {"TALLYMERE_COM1_TELNET", "yes"}},
         {"/C:1"},
         false,
         1,
         "tallymere: TALLYMERE_COM1_TELNET is \"yes\", but standard input or output is not a socket\n"},
        {"a serial line from DOOR32.SYS",
         {{"TALLYMERE_COM1_TELNET", "yes"}, {"TALLYMERE_REPORT_PAUSE_MS", "0"}},
         {"/V"},
         true,
         255,
         "tallymere: the line DOOR32.SYS names cannot be used: TALLYMERE_COM1_TELNET is \"yes\", but descriptor 8 "
         "is not a socket\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        WriteNight(tree);
        // Comm type 1 is a serial line, which a pty on handle 8 satisfies, so the /V row gets past
        // that check and fails on the telnet setting.
        tree.Write("BBS/DOOR32.SYS", "1\n8\n38400\nBBS\n1\nJohn Doe\nJD\n100\n60\n1\n1\n");
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        std::map<int, int> keep;
        if (c.ptyOn8) keep[8] = slave;
        Child child = Start(tree, c.args, c.env, keep);
        EXPECT_EQ(Wait(child.pid).exitCode, c.exitCode);
        EXPECT_EQ(testing_support::ReadHostFile(child.errPath), c.err);
        // Exit code 1 means a stop before any display. The row ending with 255 fails while reading
        // the drop file, when the screen may already have text, so it is left out here.
        if (c.exitCode == 1) {
            EXPECT_EQ(testing_support::ReadHostFile(child.outPath), "");
        }
        EXPECT_TRUE(tree.Exists("BBS/DOWNLOAD.TXT"));
        close(master);
        close(slave);
    }
}

namespace {

// Host CPU time of a running process so far, from /proc.
double CpuSecondsOf(pid_t pid) {
    std::string stat = testing_support::ReadHostFile("/proc/" + std::to_string(pid) + "/stat");
    // The program's name stands in parentheses and may itself contain spaces or a closing
    // parenthesis, so the last one in the line marks its end. Splitting from the start could shift
    // the fields.
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::string field;
    // Skips the parenthesis and the blank after it, so fields[0] is field 3 of the line. A field
    // is stored at the blank that follows it.
    for (char ch : stat.substr(close + 2)) {
        if (ch == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += ch;
        }
    }
    // utime and stime are fields 14 and 15 of the whole line, 12 and 13 after
    // the name.
    if (fields.size() < 13) return 0;
    // Index 11 is field 14 and index 12 field 15. Both count clock ticks: 30 and 20 of them at 100
    // per second give 0.5 seconds.
    return static_cast<double>(std::stol(fields[11]) + std::stol(fields[12])) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

// The caller stops reading with the carrier up: after about a minute without
// progress (1092 ticks) the program gives up. This runs in real time, a
// minute, and measures how much host CPU the wait costs through the serial
// driver the F word `driver` chooses; the guard itself is tested for both
// drivers in-process (tests/serial).
namespace {

void StopReadingWithTheCarrierPresent(const char* driver) {
    TempTree tree;
    WriteNight(tree, 40000);
    // The caller's end stays open until this goes out of scope and is not read from, so the line
    // is up but stalled.
    SocketPair line;
    int small = 4096;
    setsockopt(line.caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    setsockopt(line.program, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    auto start = std::chrono::steady_clock::now();
    Child child = Start(tree, {"/C:1", driver}, {{"TALLYMERE_COM1", "fd:3"}}, {{3, line.program}});
    line.CloseProgramSide();
    // The line is full well within this; from here the program only waits.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // Must be read while the process still runs, as its /proc entry goes once it is reaped.
    // Subtracted below, it takes the work of filling the line out of the measurement.
    double cpuAtWait = CpuSecondsOf(child.pid);
    auto waitStart = std::chrono::steady_clock::now();
    Ended ended = Wait(child.pid);
    auto end = std::chrono::steady_clock::now();
    double waited = std::chrono::duration<double>(end - waitStart).count();
    double total = std::chrono::duration<double>(end - start).count();
    // CPU seconds per second of waiting: 0.3 seconds over a wait of 57 would be about 0.0053,
    // under the limit of 0.01 checked below.
    double share = (ended.cpuSeconds - cpuAtWait) / waited;
    std::printf("[ measured ] %s: wait %.1f s wall, %.3f s host CPU (%.2f %%); whole run %.1f s, %.3f s CPU\n", driver,
                waited, ended.cpuSeconds - cpuAtWait, share * 100, total, ended.cpuSeconds);
    ::testing::Test::RecordProperty(std::string("waitCpuPercent") + driver, std::to_string(share * 100));

    EXPECT_EQ(ended.exitCode, 0);
    std::string screen = testing_support::ReadHostFile(child.outPath);
    const std::string tail = kTimeoutHead + "No input for 2 minutes.\r\n" + kReturning;
    ASSERT_GE(screen.size(), tail.size());
    EXPECT_EQ(Visible(screen.substr(screen.size() - tail.size())), Visible(tail));
    // 1092 ticks of 1/18.2 s from the last byte the line took.
    EXPECT_GT(total, 58.0);
    // 1092 / 18.2 is 60 seconds. The lower bound catches giving up too early; the upper one leaves
    // room for start-up and for the output sent before the line filled.
    EXPECT_LT(total, 75.0);
    EXPECT_LT(share, 0.01) << "waiting must not burn the host CPU";
    EXPECT_TRUE(tree.Exists("BBS/DOWNLOAD.TXT"));
    // The screen says only that the line went; the sysop gets one line on
    // it, with how far the night got (which depends on how much the
    // host's socket buffers took).
    const std::string err = testing_support::ReadHostFile(child.errPath);
    const std::string head = "tallymere: the caller's line took nothing for a minute and the run gave up ";
    EXPECT_EQ(err.substr(0, head.size()), head);
    // The first line feed must be the last character, so there is exactly one line. For an empty
    // text both sides come out as npos, and it is the check of the opening words above that
    // rejects it.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    // The next run is promised a night to finish exactly when one is left.
    EXPECT_EQ(err.find("; the next run finishes the night") != std::string::npos, tree.Exists("BBS/TALM.JNL")) << err;
}

}  // namespace

// One test for each driver, each lasting about a minute; the suite name differs from DoorLine, so
// a filter can run or skip them apart from the rest.
TEST(DoorLineStalled, CallerStopsReadingWithTheCarrierPresent) { StopReadingWithTheCarrierPresent("F+"); }

TEST(DoorLineStalled, CallerStopsReadingOnTheUartDriver) { StopReadingWithTheCarrierPresent("F-"); }

TEST(DoorLine, HungUpPtyIsADroppedCarrier) {
    TempTree tree;
    WriteNight(tree, 40000);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    Child child = Start(tree, {"/C:1"}, {{"TALLYMERE_COM1", "fd:3"}}, {{3, slave}});
    // The child has its own copy as descriptor 3. The test keeps the master alone, and closing it
    // below hangs up the terminal.
    close(slave);
    char buf[64];
    // Waits for the first output, so the hang-up comes during the run and not before the program
    // has opened its line.
    ASSERT_GT(read(master, buf, sizeof buf), 0);
    // Start closed the copy of the master the child inherited, so this is the last one and the
    // program's side of the pty is cut off.
    close(master);
    EXPECT_EQ(Wait(child.pid).exitCode, 0);
    std::string screen = testing_support::ReadHostFile(child.outPath);
    // The same ending as for a closed socket: a terminal that fails under the program is reported
    // as a lost carrier and not as an error of its own.
    const std::string tail = kTimeoutHead + "Carrier Dropped.\r\n" + kReturning;
    ASSERT_GE(screen.size(), tail.size());
    EXPECT_EQ(Visible(screen.substr(screen.size() - tail.size())), Visible(tail));
    EXPECT_TRUE(tree.Exists("BBS/DOWNLOAD.TXT"));
}
