// A BBS stand-in: it hands the door its caller's line (a loopback TCP
// connection or a pty), lets the door end however it ends, and then goes
// on with the caller on the same line. Whatever the door changed must be
// back as the BBS left it: the terminal's settings byte for byte, the open
// file description's status flags and SIGIO owner, the connection open;
// and the caller and the BBS must still hear each other.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <ostream>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "e2e/counting_run.h"
#include "support/bbs_tree.h"

extern char** environ;

namespace {

using counting_run::Crlf;
using counting_run::Download;
using testing_support::TempTree;
using testing_support::Visible;

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(30);

enum class Medium { kTcp, kPty };
enum class Hand { kDescriptor, kDoor32, kStdio, kDevicePath };
enum class End { kNormal, kRunTimeError, kCarrierLost, kSignal, kTimeOut };

struct Case {
    const char* name;  // in the test's name
    Medium medium;
    Hand hand;
    bool telnet;
    End end;
    int signal = 0;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Where the door finds its line: fd:3, DOOR32.SYS's handle 8, its own
// standard input and output, or the pty's name, which it opens itself.
constexpr int kDescriptorFd = 3;
constexpr int kDoor32Fd = 8;

// The BBS's end of the line and the caller's.
struct Line {
    int bbs = -1, caller = -1;
    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    ~Line() {
        if (bbs >= 0) close(bbs);
        if (caller >= 0) close(caller);
    }
};

void OpenTcp(Line& line) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    line.caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(line.caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    line.bbs = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    ASSERT_GE(line.bbs, 0);
    // Small buffers, so a door with much to say waits on the line.
    int small = 4096;
    setsockopt(line.caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    setsockopt(line.bbs, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
}

// A pty as a BBS leaves it for a caller: line editing and echo on, and
// settings of its own a door would not restore by guessing the defaults.
void OpenPty(Line& line) {
    ASSERT_EQ(openpty(&line.caller, &line.bbs, nullptr, nullptr, nullptr), 0);
    termios t{};
    ASSERT_EQ(tcgetattr(line.bbs, &t), 0);
    t.c_iflag |= ICRNL | IXANY;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ICANON | ECHO | ECHOE | ECHOCTL | ISIG | IEXTEN;
    t.c_cc[VERASE] = 0x08;
    t.c_cc[VMIN] = 4;
    t.c_cc[VTIME] = 7;
    cfsetispeed(&t, B19200);
    cfsetospeed(&t, B19200);
    ASSERT_EQ(tcsetattr(line.bbs, TCSANOW, &t), 0);
}

// Every field of the terminal's settings, so a difference names itself.
std::string TerminalSettings(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return std::string("tcgetattr: ") + std::strerror(errno);
    char head[160];
    std::snprintf(head, sizeof head, "iflag %o oflag %o cflag %o lflag %o line %u ispeed %u ospeed %u cc", t.c_iflag,
                  t.c_oflag, t.c_cflag, t.c_lflag, static_cast<unsigned>(t.c_line),
                  static_cast<unsigned>(cfgetispeed(&t)), static_cast<unsigned>(cfgetospeed(&t)));
    std::string s = head;
    for (cc_t c : t.c_cc) s += " " + std::to_string(c);
    return s;
}

// The open file description the BBS and the door share.
std::string DescriptionState(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return "not open";
    char s[96];
    std::snprintf(s, sizeof s, "flags %o owner %d", flags, fcntl(fd, F_GETOWN));
    return s;
}

// A BBS tree with a night's work; a long log keeps the door writing to the
// caller long after its first bytes.
void WriteNight(const TempTree& tree, bool longLog) {
    tree.MakeDir("BBS");
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\FILES.BBS\r\n");
    tree.Write("FILES/FILES.BBS", Crlf({"DOOM19S.ZIP   2388430  05-20-95  DOOM v1.9 shareware."}));
    std::vector<std::string> log = {Download("DOOM19S.ZIP")};
    if (longLog) log.resize(150000, "(U),JOHN DOE,08-14-2026,21:05,UP.ZIP,Z,0,1150");
    tree.Write("BBS/DOWNLOAD.TXT", Crlf(log));
    tree.Write("BBS/DOOR32.SYS", "2\r\n" + std::to_string(kDoor32Fd) +
                                     "\r\n38400\r\nBBS\r\n1\r\nJohn Doe\r\nJD\r\n100\r\n60\r\n1\r\n1\r\n");
}

// Starts the door as the BBS would, its line on the descriptors the case
// names and nothing else open; what it shows locally goes to `screen`.
pid_t StartDoor(const TempTree& tree, const Case& c, const char* driver, int line, const std::string& screen) {
    std::vector<std::string> args = {TALLYMERE_BINARY, c.hand == Hand::kDoor32 ? "/V" : "/C:1", driver};
    std::map<std::string, std::string> env = {
        {"TALLYMERE_DRIVE_C", tree.root()}, {"TALLYMERE_REPORT", "off"}, {"TALLYMERE_REPORT_PAUSE_MS", "0"}};
    if (c.hand == Hand::kDescriptor) env["TALLYMERE_COM1"] = "fd:" + std::to_string(kDescriptorFd);
    if (c.hand == Hand::kStdio) env["TALLYMERE_COM1"] = "stdio";
    if (c.hand == Hand::kDevicePath) env["TALLYMERE_COM1"] = ttyname(line);
    if (c.telnet) env["TALLYMERE_COM1_TELNET"] = "yes";
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (env.count(entry.substr(0, entry.find('='))) == 0) envStrings.push_back(entry);
    }
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string cwd = tree.Path("BBS");

    pid_t pid = fork();
    if (pid != 0) return pid;
    int high = fcntl(line, F_DUPFD, 100);
    int out = open(screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int null = open("/dev/null", O_RDWR);
    dup2(c.hand == Hand::kStdio ? high : null, 0);
    dup2(c.hand == Hand::kStdio ? high : out, 1);
    dup2(c.hand == Hand::kStdio ? out : null, 2);
    int target = c.hand == Hand::kDoor32 ? kDoor32Fd : c.hand == Hand::kDescriptor ? kDescriptorFd : -1;
    if (target >= 0) dup2(high, target);
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != target) close(fd);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

// Writes all of `text`; a line that broke fails the test instead of
// killing it with SIGPIPE.
ssize_t Say(int fd, const std::string& text) {
    ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = write(fd, text.data(), text.size());
    return n;
}

// Reads what arrives within `timeoutMs` (at least one byte if any comes).
std::string ReadFor(int fd, int timeoutMs) {
    std::string s;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return s;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) s.assign(buf, static_cast<std::size_t>(n));
    return s;
}

// Reads until `wanted` has arrived, the line ends, or the deadline passes;
// returns everything read.
std::string ReadUntil(int fd, const std::string& wanted) {
    std::string s;
    auto deadline = Clock::now() + kDeadline;
    while (s.find(wanted) == std::string::npos && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            s.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    return s;
}

// The caller reads everything the door sends until it has ended; the exit
// code, or 128 + the signal that ended it.
int CallerReadsToTheEnd(pid_t pid, int caller) {
    int status = 0;
    bool exited = false;
    for (;;) {
        if (!ReadFor(caller, 100).empty()) continue;
        if (exited) break;
        exited = waitpid(pid, &status, WNOHANG) == pid;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int WaitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Ends the door the way the case says; its exit code.
int EndTheDoor(const Case& c, pid_t pid, Line& line) {
    switch (c.end) {
        case End::kNormal:
        case End::kRunTimeError: return CallerReadsToTheEnd(pid, line.caller);
        case End::kCarrierLost:
        case End::kSignal:
        case End::kTimeOut: break;
    }
    // Mid-run: the door has begun to send, and has much more to send than
    // the line holds, so it waits on the caller.
    std::string first = ReadFor(line.caller, static_cast<int>(kDeadline / std::chrono::milliseconds(1)));
    EXPECT_FALSE(first.empty()) << "the door sent nothing";
    if (c.end == End::kSignal) {
        kill(pid, c.signal);
        return WaitFor(pid);
    }
    // The caller reads no more: after a minute without progress the door
    // gives up.
    if (c.end == End::kTimeOut) return WaitFor(pid);
    // The caller hangs up its side; what the door still sends it reads.
    shutdown(line.caller, SHUT_WR);
    return CallerReadsToTheEnd(pid, line.caller);
}

void RunCase(const Case& c, const char* driver) {
    TempTree tree;
    WriteNight(tree, c.end != End::kNormal && c.end != End::kRunTimeError);
    if (c.end == End::kRunTimeError) tree.MakeDir("BBS/TALM.DAT");
    Line line;
    if (c.medium == Medium::kTcp)
        ASSERT_NO_FATAL_FAILURE(OpenTcp(line));
    else
        ASSERT_NO_FATAL_FAILURE(OpenPty(line));
    ASSERT_EQ(fcntl(line.bbs, F_SETOWN, getpid()), 0);
    const std::string settingsBefore = c.medium == Medium::kPty ? TerminalSettings(line.bbs) : "";
    const std::string descriptionBefore = DescriptionState(line.bbs);

    const std::string screen = tree.Path(".screen");
    pid_t pid = StartDoor(tree, c, driver, line.bbs, screen);
    ASSERT_GT(pid, 0);
    int exitCode = EndTheDoor(c, pid, line);

    // The door ended as the case says: its exit code, and a line of its
    // local screen that shows it.
    struct Expected {
        int exitCode;
        std::string shown;
    };
    const std::map<End, Expected> expected = {
        {End::kNormal, {0, "Checking C:\\FILES\\FILES.BBS"}}, {End::kRunTimeError, {103, "Runtime error 103 at "}},
        {End::kCarrierLost, {0, "Carrier Dropped."}},         {End::kSignal, {128 + c.signal, ""}},
        {End::kTimeOut, {0, "No input for 2 minutes."}},
    };
    EXPECT_EQ(exitCode, expected.at(c.end).exitCode);
    std::string local = tree.Read(".screen");
    EXPECT_NE(local.find(expected.at(c.end).shown), std::string::npos) << Visible(local);

    // The line as the BBS left it. A terminal left otherwise would not
    // carry the talk below as it should, so that stops here.
    EXPECT_EQ(DescriptionState(line.bbs), descriptionBefore);
    if (c.medium == Medium::kTcp) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        EXPECT_EQ(getpeername(line.bbs, reinterpret_cast<sockaddr*>(&peer), &len), 0) << std::strerror(errno);
    } else {
        ASSERT_EQ(TerminalSettings(line.bbs), settingsBefore);
    }

    // The BBS speaks to the caller, behind whatever the door left unread;
    // a pty turns its line end into CR LF again.
    const std::string hello = "BBS SAYS HELLO\n";
    const std::string heard = c.medium == Medium::kPty ? "BBS SAYS HELLO\r\n" : hello;
    std::thread bbsSpeaks([&] { EXPECT_EQ(Say(line.bbs, hello), ssize_t(hello.size())); });
    std::string got = ReadUntil(line.caller, heard);
    bbsSpeaks.join();
    ASSERT_GE(got.size(), heard.size());
    EXPECT_EQ(Visible(got.substr(got.size() - heard.size())), Visible(heard));

    if (c.end == End::kCarrierLost) {
        // The caller hung up its half: the BBS reads its end, and nothing
        // the door could have put there.
        char byte;
        EXPECT_EQ(read(line.bbs, &byte, 1), 0);
        return;
    }
    // The caller answers: on a pty the BBS gets a whole line, its CR made
    // a line end, and the caller sees its own keys echoed.
    const std::string answer = c.medium == Medium::kPty ? "CALLER SAYS HI\r" : "CALLER SAYS HI\r\n";
    ASSERT_EQ(Say(line.caller, answer), ssize_t(answer.size()));
    const std::string bbsHears = c.medium == Medium::kPty ? "CALLER SAYS HI\n" : answer;
    EXPECT_EQ(Visible(ReadUntil(line.bbs, bbsHears)), Visible(bbsHears));
    if (c.medium == Medium::kPty) {
        EXPECT_EQ(Visible(ReadUntil(line.caller, "\r\n")), Visible("CALLER SAYS HI\r\n"));
    }
}

class DoorHandBack : public ::testing::TestWithParam<std::tuple<Case, std::string>> {};

TEST_P(DoorHandBack, TheLineGoesBackAsItCame) { RunCase(std::get<0>(GetParam()), std::get<1>(GetParam()).c_str()); }

const Case kCases[] = {
    {"TcpDescriptor", Medium::kTcp, Hand::kDescriptor, false, End::kNormal},
    {"TcpTelnetDescriptor", Medium::kTcp, Hand::kDescriptor, true, End::kNormal},
    {"TcpDoor32", Medium::kTcp, Hand::kDoor32, false, End::kNormal},
    {"TcpTelnetDoor32", Medium::kTcp, Hand::kDoor32, true, End::kNormal},
    {"TcpStdio", Medium::kTcp, Hand::kStdio, false, End::kNormal},
    {"PtyDescriptor", Medium::kPty, Hand::kDescriptor, false, End::kNormal},
    {"PtyStdio", Medium::kPty, Hand::kStdio, false, End::kNormal},
    {"PtyByPath", Medium::kPty, Hand::kDevicePath, false, End::kNormal},
    {"PtyStdioRunTimeError", Medium::kPty, Hand::kStdio, false, End::kRunTimeError},
    {"TcpDescriptorCarrierLost", Medium::kTcp, Hand::kDescriptor, false, End::kCarrierLost},
    {"TcpTelnetDoor32CarrierLost", Medium::kTcp, Hand::kDoor32, true, End::kCarrierLost},
    {"TcpTelnetDoor32Sigterm", Medium::kTcp, Hand::kDoor32, true, End::kSignal, SIGTERM},
    {"PtyStdioSigterm", Medium::kPty, Hand::kStdio, false, End::kSignal, SIGTERM},
    {"PtyDescriptorSighup", Medium::kPty, Hand::kDescriptor, false, End::kSignal, SIGHUP},
    {"PtyDescriptorSigint", Medium::kPty, Hand::kDescriptor, false, End::kSignal, SIGINT},
    {"PtyByPathSigterm", Medium::kPty, Hand::kDevicePath, false, End::kSignal, SIGTERM},
};

INSTANTIATE_TEST_SUITE_P(Lines, DoorHandBack,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(std::string("F+"), std::string("F-"))),
                         [](const ::testing::TestParamInfo<DoorHandBack::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == "F+" ? "Fossil" : "Uart");
                         });

}  // namespace

// The time-out runs in real time, a minute, so it has one case of its own.
TEST(DoorHandBackTimeOut, PtyOnStandardInputAndOutput) {
    RunCase({"PtyStdioTimeOut", Medium::kPty, Hand::kStdio, false, End::kTimeOut}, "F+");
}
