// Whole runs whose screen cannot be written (a full disk, a file size limit,
// a reader that went away) and a screen that reaches a pipe line by line
// while the run is still at work.
#include <fcntl.h>
#include <poll.h>

#include "e2e/counting_run.h"
#include "e2e/spawn.h"

using namespace counting_run;

namespace {

const std::string kGame = "GAME.ZIP     12345  A game";

// The location part of a run-time error line is the build's; the rest is
// fixed. It is the last line of standard error: the sysop's notes (the
// night kept for the next run) come before it.
void ExpectRunTimeErrorLine(const std::string& text, const std::string& code3) {
    std::size_t start = text.size() >= 3 ? text.rfind('\n', text.size() - 3) : std::string::npos;
    std::string last = start == std::string::npos ? text : text.substr(start + 1);
    EXPECT_NE(RunTimeErrorLocation(last, code3), "") << Visible(text);
}

// A pipe whose buffer is already full, so the program's first write to it
// waits until the test reads.
void MakeFullPipe(int fds[2]) {
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    std::string block(4096, 'x');
    while (write(fds[1], block.data(), block.size()) > 0) {
    }
    while (write(fds[1], block.data(), 1) > 0) {
    }
    fcntl(fds[1], F_SETFL, 0);
}

// Reads the pipe until it holds `wanted` bytes or five seconds pass.
std::string ReadAtLeast(int fd, std::size_t wanted) {
    std::string s;
    char buf[4096];
    while (s.size() < wanted) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        s.append(buf, static_cast<std::size_t>(n));
    }
    return s;
}

class ScreenFailure : public CountingRun {
protected:
    void SetUp() override {
        CountingRun::SetUp();
        tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\GAMES.BBS\r\n");
        tree.Write("FILES/GAMES.BBS", Crlf({kGame}));
        WriteLog({Download("GAME.ZIP")});
    }

    spawn::Options Options(int outFd, int errFd) const {
        spawn::Options o;
        o.argv = {TALLYMERE_BINARY};
        o.cwd = tree.Path("BBS");
        o.env = {{"TALLYMERE_DRIVE_C", tree.root()}};
        o.outFd = outFd;
        o.errFd = errFd;
        return o;
    }

    // Nothing of the night was archived: the next run still has it.
    void ExpectLogKept() const {
        EXPECT_EQ(tree.Read("BBS/DOWNLOAD.TXT"), Crlf({Download("GAME.ZIP")}));
        EXPECT_FALSE(tree.Exists("BBS/OLDDLS.TXT"));
    }

    const std::string fullScreen =
        ImportScreen(1) + "Checking C:\\FILES\\GAMES.BBS\r\n" + ShowCount("GAME.ZIP     ", " 1");
};

TEST_F(ScreenFailure, FullDiskEndsTheRunWithWriteError101BeforeAnythingIsTouched) {
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0) << "no /dev/full on this host";
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    pid_t pid = spawn::Start(Options(full, err[1]));
    close(full);
    close(err[1]);
    std::string errText = spawn::ReadAll(err[0]);
    close(err[0]);

    EXPECT_EQ(spawn::Wait(pid), 101);
    // Standard output cannot take the error line, so standard error has it.
    ExpectRunTimeErrorLine(errText, "101");
    EXPECT_EQ(tree.Read("FILES/GAMES.BBS"), Crlf({kGame}));
    EXPECT_FALSE(tree.Exists("BBS/TALM.DAT"));
    ExpectLogKept();
}

TEST_F(ScreenFailure, AWriteThatFailsAnywhereEndsWithWriteError101) {
    // Standard output is a file that can grow only to a given size: the
    // screen is cut there, the last byte of it included. The limit is on
    // every file the run writes, so the screen file starts well filled and
    // is appended to: the night's own files (the journal, OLDDLS.TXT) stay
    // far below the limit, whatever their size.
    struct Case {
        std::size_t limit;
        int exitCode;
    };
    const Case cases[] = {
        {kBanner.size(), 101},         // the first line after the banner
        {fullScreen.size() - 1, 101},  // the last byte of the last line
        {fullScreen.size(), 0},        // the whole screen fits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        tree.Write("FILES/GAMES.BBS", Crlf({kGame}));
        WriteLog({Download("GAME.ZIP")});
        std::filesystem::remove(tree.Path("BBS/OLDDLS.TXT"));
        std::filesystem::remove(tree.Path("BBS/TALM.DAT"));
        TempTree outside;
        const std::string padding(4096, '.');
        outside.Write("screen", padding);
        int out = open(outside.Path("screen").c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(out, 0);
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        spawn::Options o = Options(out, err[1]);
        o.fileSizeLimit = padding.size() + c.limit;
        pid_t pid = spawn::Start(o);
        close(out);
        close(err[1]);
        std::string errText = spawn::ReadAll(err[0]);
        close(err[0]);

        EXPECT_EQ(spawn::Wait(pid), c.exitCode);
        EXPECT_EQ(Visible(outside.Read("screen")), Visible(padding + fullScreen.substr(0, c.limit)));
        if (c.exitCode == 101) {
            ExpectRunTimeErrorLine(errText, "101");
            ExpectLogKept();
        } else {
            EXPECT_EQ(errText.find("Runtime error"), std::string::npos) << errText;
            EXPECT_FALSE(tree.Exists("BBS/DOWNLOAD.TXT"));
        }
    }
}

TEST_F(ScreenFailure, AReaderThatWentAwayIsWriteError101NotASilentDeath) {
    // The report's line about TALM.CFG holds the run right after the banner,
    // while the test reads the banner and closes its end of the pipe.
    tree.Write("BBS/TALM.CFG", "dir=C:\\FILES\\GAMES.BBS\r\nDIR=C:\\FILES\\GAMES.BBS\r\n");
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    MakeFullPipe(err);
    pid_t pid = spawn::Start(Options(out[1], err[1]));
    close(out[1]);
    close(err[1]);
    EXPECT_EQ(Visible(ReadAtLeast(out[0], kBanner.size())), Visible(kBanner));
    close(out[0]);
    std::string errText = spawn::ReadAll(err[0]);
    close(err[0]);

    EXPECT_EQ(spawn::Wait(pid), 101);
    EXPECT_NE(errText.find("Runtime error 101 at "), std::string::npos) << errText;
    EXPECT_FALSE(tree.Exists("BBS/TALM.DAT"));
    ExpectLogKept();
}

TEST_F(ScreenFailure, APipeGetsEveryLineWhileTheRunIsStillAtWork) {
    // A listing found nowhere puts a line in the report, and standard error
    // is a full pipe: the run waits there, after the first listing's counts.
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\GAMES.BBS\r\nDIR=C:\\GONE.BBS\r\n");
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    MakeFullPipe(err);
    pid_t pid = spawn::Start(Options(out[1], err[1]));
    close(out[1]);
    close(err[1]);

    std::string early = ReadAtLeast(out[0], fullScreen.size());
    EXPECT_TRUE(spawn::StillRunning(pid)) << "the run should be waiting on standard error";
    EXPECT_EQ(Visible(early), Visible(fullScreen));

    std::string errText = spawn::ReadAll(err[0]);
    close(err[0]);
    std::string rest = spawn::ReadAll(out[0]);
    close(out[0]);
    EXPECT_EQ(spawn::Wait(pid), 0);
    EXPECT_EQ(rest, "");
    EXPECT_NE(errText.find("tallymere: listing not found: \"C:\\GONE.BBS\" (TALM.CFG line 2)"), std::string::npos)
        << errText;
    EXPECT_EQ(tree.Read("FILES/GAMES.BBS"), Crlf({kGame, CountLine("1")}));
}

}  // namespace
