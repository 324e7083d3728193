// Whole runs on a real terminal (a pseudo-terminal opened here) and with
// standard output a file: what the local screen looks like after the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/bbs_tree.h"

using namespace testing_support;

extern char** environ;

namespace {

// Copies this process's variables without those named in extra, then adds extra, so that a name
// set here does not stand twice with two values.
std::vector<std::string> Environment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (extra.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
    }
    for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
    return env;
}

// Does not return: the program replaces the child, or the child ends with 126 when the directory
// cannot be entered and 127 when the program cannot be started. With _exit the child skips the
// test process's exit handlers and does not write out its copied buffers.
void Exec(const std::string& cwd, std::vector<std::string> env) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(TALLYMERE_BINARY), nullptr};
    execve(TALLYMERE_BINARY, argv, envp.data());
    _exit(127);
}

struct TerminalRun {
    // Stays -1 when no pseudo-terminal could be set up; otherwise it is the exit code, or 128 plus
    // the signal that ended the program.
    int exitCode = -1;
    std::string bytes;  // everything the terminal received
};

// Runs the program as a BBS would start it on a terminal of the given height:
// the pseudo-terminal is its controlling terminal and all three standard
// descriptors.
TerminalRun RunOnTerminal(const std::string& cwd, int rows, const std::map<std::string, std::string>& env) {
    TerminalRun run;
    // O_NOCTTY keeps this from becoming the test process's own controlling terminal.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
    std::string slaveName = ptsname(master);
    std::vector<std::string> envStrings = Environment(env);
    pid_t pid = fork();
    if (pid == 0) {
        // A new session has no controlling terminal, so on Linux the open that follows, without
        // O_NOCTTY, makes the slave that terminal. The order matters.
        setsid();
        int slave = open(slaveName.c_str(), O_RDWR);
        if (slave < 0) _exit(125);
        // The size is set before the program starts, so that it finds it from the beginning; 80
        // columns is also the width Screen replays.
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = 80;
        ioctl(slave, TIOCSWINSZ, &size);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(master);
        Exec(cwd, envStrings);
    }
    char buf[4096];
    // Reads to the end before waiting: a program whose output filled the terminal's buffer would
    // block, and a wait placed first would never return.
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
            run.bytes.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the program's end closed the terminal's last user
        }
    }
    close(master);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// Just enough of a terminal to replay the program's output: printable text,
// CR, LF with scrolling, cursor position, erase in line and display, the
// scrolling region (which homes the cursor) and colours (ignored). It starts
// full of what was on the screen before the program.
class Screen {
public:
    Screen(int rows, char fill) : rows_(rows), lines_(static_cast<std::size_t>(rows), std::string(80, fill)) {}

    void Feed(const std::string& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            char c = bytes[i];
            // A sequence must lie whole within one call, since no part of it is kept for the next.
            // For ESC [ 25;1H the loop gathers "25;1" and Control gets it with the H; i = j then
            // leaves the for loop to step past the H. A sequence cut off at the end is dropped.
            if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                std::size_t j = i + 2;
                std::string params;
                while (j < bytes.size() && !std::isalpha(static_cast<unsigned char>(bytes[j]))) params += bytes[j++];
                if (j < bytes.size()) Control(bytes[j], params);
                i = j;
            } else if (c == '\r') {
                col_ = 1;
            } else if (c == '\n') {
                LineFeed();
            } else if (static_cast<unsigned char>(c) >= 0x20) {
                // After the 80th character col_ is 81, and the wrap waits for the next printable
                // one. A full row followed by CR LF thus moves down one row, not two, and filling
                // the bottom row does not scroll by itself.
                if (col_ > 80) {
                    col_ = 1;
                    LineFeed();
                }
                Line()[static_cast<std::size_t>(col_ - 1)] = c;
                ++col_;
            } else {
                ADD_FAILURE() << "unexpected control byte " << int(c);
            }
        }
    }

    std::string Row(int row) const { return lines_[static_cast<std::size_t>(row - 1)]; }
    int row() const { return row_; }
    int col() const { return col_; }
    bool Shows(const std::string& text) const {
        for (const auto& l : lines_)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

private:
    std::string& Line() { return lines_[static_cast<std::size_t>(row_ - 1)]; }
    void LineFeed() {
        if (row_ < rows_) {
            ++row_;
            return;
        }
        // On the bottom row the cursor stays, the top row is lost and a blank row comes in below.
        lines_.erase(lines_.begin());
        lines_.push_back(std::string(80, ' '));
    }
    // Splits at semicolons and gives 0 for an empty field: "25;1" becomes 25 and 1, and an empty
    // string a single 0. The result thus has at least one element, which lets Control read n[0]
    // unchecked.
    static std::vector<int> Numbers(const std::string& params) {
        std::vector<int> n;
        std::size_t i = 0;
        while (i <= params.size()) {
            std::size_t j = params.find(';', i);
            if (j == std::string::npos) j = params.size();
            n.push_back(j > i ? std::stoi(params.substr(i, j - i)) : 0);
            i = j + 1;
        }
        return n;
    }
    void Control(char final, const std::string& params) {
        std::vector<int> n = Numbers(params);
        switch (final) {
            case 'H':
                // A missing or zero number means 1, and one past the edge is held to it, so Line()
                // stays within lines_.
                row_ = std::clamp(n.size() > 0 && n[0] ? n[0] : 1, 1, rows_);
                col_ = std::clamp(n.size() > 1 && n[1] ? n[1] : 1, 1, 80);
                break;
            case 'K':
                ASSERT_EQ(n[0], 0) << "only erase to end of line is used";
                for (int c = col_; c <= 80; ++c) Line()[static_cast<std::size_t>(c - 1)] = ' ';
                break;
            case 'J':
                for (auto& l : lines_) l = std::string(80, ' ');
                break;
            case 'r':
                ASSERT_TRUE(params.empty()) << "the whole screen is the only window used here";
                row_ = col_ = 1;
                break;
            case 'm': break;
            default: ADD_FAILURE() << "unexpected control sequence ending " << final;
        }
    }

    int rows_;
    std::vector<std::string> lines_;
    // Both count from 1. row_ stays within 1 to rows_, while col_ reaches 81 when a row is full.
    int row_ = 1, col_ = 1;
};

class TerminalEnd : public ::testing::TestWithParam<int> {};

TEST_P(TerminalEnd, LeavesTheBottomRowBlankWithTheCursorAtItsStart) {
    const int rows = GetParam();
    TempTree tree;
    tree.MakeDir("BBS");
    TerminalRun run = RunOnTerminal(tree.Path("BBS"), rows, {{"TALLYMERE_DRIVE_C", tree.root()}});
    EXPECT_EQ(run.exitCode, 0);
    // The filling stands for an old screen: a bottom row that the program neither cleared nor
    // scrolled would still show it.
    Screen screen(rows, '#');
    screen.Feed(run.bytes);
    EXPECT_TRUE(screen.Shows("TALM.CFG Not Found!")) << Visible(run.bytes);
    EXPECT_EQ(screen.Row(rows), std::string(80, ' ')) << Visible(run.bytes);
    EXPECT_EQ(screen.row(), rows);
    EXPECT_EQ(screen.col(), 1);
    EXPECT_EQ(run.bytes.substr(run.bytes.size() - 4), "\x1b[0m") << "the terminal's own colours at the end";
}

// Shorter than the PC's 25 rows, taller, and as tall.
INSTANTIATE_TEST_SUITE_P(Heights, TerminalEnd, ::testing::Values(10, 25, 40));

TEST(TerminalEndOnFiles, WritesNoControlSequenceWhenStandardOutputIsAFile) {
    TempTree tree;
    tree.MakeDir("BBS");
    std::vector<std::string> env = Environment({{"TALLYMERE_DRIVE_C", tree.root()}});
    std::string outPath = tree.Path("screen.out");
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0) _exit(125);
        dup2(in, 0);
        dup2(out, 1);
        // Both descriptors come from one open and share its file offset, so the two streams follow
        // each other in the file instead of overwriting.
        dup2(out, 2);
        Exec(tree.Path("BBS"), env);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An end by a signal leaves no exit code to read, so the test stops here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Standard error shares the file: the sysop's line on the missing
    // TALM.CFG comes before the screen's.
    EXPECT_EQ(Visible(tree.Read("screen.out")),
              Visible("\r\nTallymere Version 1.3 \r\nA download counter for BBS file listings\r\n\r\n"
                      "tallymere: there is no TALM.CFG in C:\\BBS (host directory " +
                      tree.Path("BBS") +
                      "), the directory the run started in, so nothing was counted and no file was touched; start "
                      "the run in the directory that holds TALM.CFG\n"
                      "\r\nTALM.CFG Not Found!\r\nProgram Terminated!\r\n\r\n"));
}

}  // namespace
