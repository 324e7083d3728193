// Other programs writing the download log and OLDDLS.TXT while a night runs:
// the BBS appending to its log, the BBS cutting its log and starting a new
// one, another program appending to the archive. Over that night and the
// next, every line is counted once and archived once, none lost. Each is run
// many times, as the moments at which the writer meets the night differ.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "e2e/counting_run.h"

using namespace counting_run;

namespace {

constexpr int kRuns = 12;
const std::vector<std::string> kNames = {"ARC.ZIP", "BASIC.LZH", "CHESS.ARJ"};

std::string LogLine(const std::string& who, int serial) {
    return "(D)," + who + ",08-14-2026,21:05," + kNames[static_cast<std::size_t>(serial) % kNames.size()] + ",Z,0," +
           std::to_string(serial);
}

void AppendTo(const std::string& path, const std::string& bytes, int extraFlags = 0) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | extraFlags, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A writer thread, paced at a line every one or two milliseconds until told
// to stop.
class Writer {
public:
    template <typename Body>
    explicit Writer(Body body) : thread_([this, body] { body(stop_); }) {}
    ~Writer() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void Pace(int i) { std::this_thread::sleep_for(std::chrono::milliseconds(1 + i % 2)); }

class LogWriters : public CountingRun {
protected:
    void Fresh() {
        for (const char* dir : {"BBS", "FILES"}) std::filesystem::remove_all(tree.Path(dir));
        tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\FILES.BBS\r\n");
        std::vector<std::string> listing;
        for (const std::string& n : kNames) listing.push_back(n + std::string(13 - n.size(), ' ') + "a file");
        tree.Write("FILES/FILES.BBS", Crlf(listing));
        tree.Write("BBS/OLDDLS.TXT", "an earlier night\r\n");
        written = {"an earlier night"};
        // Long enough that the night is still running while the writer
        // writes.
        std::vector<std::string> log;
        for (int i = 0; i < 3000; ++i) log.push_back(LogLine("JOHN", i));
        tree.Write("BBS/DOWNLOAD.TXT", Crlf(log));
        logged = log;
    }

    // After the second night: each download counted once in the listing,
    // every line (the log's and the other program's) in OLDDLS.TXT once,
    // and nothing of either night left.
    void ExpectEveryLineOnce(const std::string& what) {
        std::map<std::string, int> want;
        for (const std::string& line : logged)
            for (const std::string& n : kNames)
                if (line.find("," + n + ",") != std::string::npos) ++want[n];
        std::vector<std::string> listing;
        for (const std::string& n : kNames) {
            listing.push_back(n + std::string(13 - n.size(), ' ') + "a file");
            listing.push_back(CountLine(std::to_string(want[n])));
        }
        EXPECT_EQ(tree.Read("FILES/FILES.BBS"), Crlf(listing)) << what;
        std::vector<std::string> archive = written;
        archive.insert(archive.end(), logged.begin(), logged.end());
        std::sort(archive.begin(), archive.end());
        std::vector<std::string> got = SortedLines(tree.Read("BBS/OLDDLS.TXT"));
        EXPECT_EQ(got.size(), archive.size()) << what;
        EXPECT_TRUE(got == archive) << what << ": OLDDLS.TXT does not hold every line once";
        for (const std::string& name : Listing("BBS"))
            EXPECT_TRUE(name == "TALM.CFG" || name == "OLDDLS.TXT" || name == "TEMP.FIL") << what << ": " << name;
    }

    void TwoNights(const std::function<void(std::atomic<bool>&)>& body, const std::string& what) {
        {
            Writer writer(body);
            RunResult first = Run();
            EXPECT_EQ(first.exitCode, 0) << what << ": " << first.err;
            writer.Stop();
        }
        RunResult second = Run();
        EXPECT_EQ(second.exitCode, 0) << what << ": " << second.err;
        ExpectEveryLineOnce(what);
    }

    std::vector<std::string> logged;   // every line the log was given
    std::vector<std::string> written;  // every line OLDDLS.TXT was given by others
};

TEST_F(LogWriters, TheBbsAppendingToItsLogLosesNoLine) {
    for (int run = 0; run < kRuns; ++run) {
        Fresh();
        const std::string log = tree.Path("BBS/DOWNLOAD.TXT");
        TwoNights(
            [&](std::atomic<bool>& stop) {
                for (int i = 0; !stop; ++i) {
                    std::string line = LogLine("ANN", 100000 + i);
                    AppendTo(log, line + "\r\n");
                    logged.push_back(line);
                    Pace(i);
                }
            },
            "run " + std::to_string(run) + ", the log appended");
    }
}

// The BBS cuts its log and starts a new one once the night has begun
// counting (TALM.DAT is there): the lines it cut were the night's, which the
// night has; the new ones are the next night's.
TEST_F(LogWriters, TheBbsStartingANewLogMidNightLosesNoLine) {
    int cutWhileCounting = 0;
    for (int run = 0; run < kRuns; ++run) {
        Fresh();
        const std::string log = tree.Path("BBS/DOWNLOAD.TXT");
        const std::string dat = tree.Path("BBS/TALM.DAT");
        TwoNights(
            [&](std::atomic<bool>& stop) {
                struct stat st;
                while (!stop && stat(dat.c_str(), &st) != 0) std::this_thread::yield();
                if (!stop) ++cutWhileCounting;
                int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd >= 0) close(fd);
                for (int i = 0; !stop || i < 5; ++i) {
                    std::string line = LogLine("BOB", 200000 + i);
                    AppendTo(log, line + "\r\n");
                    logged.push_back(line);
                    Pace(i);
                }
            },
            "run " + std::to_string(run) + ", the log cut and started anew");
    }
    // Most runs cut the log while the night counts; a machine so slow that
    // none did has not tried what this test is for.
    EXPECT_GT(cutWhileCounting, 0);
}

TEST_F(LogWriters, AnotherProgramAppendingToOldDlsLosesNoLine) {
    for (int run = 0; run < kRuns; ++run) {
        Fresh();
        const std::string archive = tree.Path("BBS/OLDDLS.TXT");
        TwoNights(
            [&](std::atomic<bool>& stop) {
                for (int i = 0; !stop; ++i) {
                    std::string line = "(D),OTHER PROGRAM,08-14-2026,22:00,ELSEWHERE.ZIP,Z,0," + std::to_string(i);
                    AppendTo(archive, line + "\r\n");
                    written.push_back(line);
                    Pace(i);
                }
            },
            "run " + std::to_string(run) + ", OLDDLS.TXT appended");
    }
}

}  // namespace

namespace {

const std::string kEntry = "GAME.ZIP     a game";

// An earlier version's journal, stopped while it archived: it appended from
// where OLDDLS.TXT stood when its night began, and had put two of the
// night's three lines there, with another program's line between them.
TEST_F(CountingRun, AnEarlierVersionsStoppedArchiveIsFinishedWithoutRepeatingALine) {
    const std::vector<std::string> log = {Download("GAME.ZIP") + ",1", Download("GAME.ZIP") + ",2",
                                          Download("GAME.ZIP") + ",3"};
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\FILES.BBS\r\n");
    tree.Write("FILES/FILES.BBS", Crlf({kEntry, CountLine("3")}));
    tree.Write("BBS/DOWNLOAD.TXT", Crlf(log));
    const std::string earlier = "an earlier night\r\n";
    tree.Write("BBS/OLDDLS.TXT", earlier + Crlf({log[0], "another program's line", log[1]}));
    tree.Write("BBS/TALM.DAT", std::string(3 * 106, '\0'));
    tree.Write("BBS/TALM.JNL", Crlf({"Tallymere night journal 1", "phase 2", "records 3",
                                     "log " + std::to_string(Crlf(log).size()) + " C:\\BBS\\DOWNLOAD.TXT",
                                     "applied 1 3", "append " + std::to_string(earlier.size()), "end"}));
    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(tree.Read("FILES/FILES.BBS"), Crlf({kEntry, CountLine("3")}));
    EXPECT_EQ(Visible(tree.Read("BBS/OLDDLS.TXT")),
              Visible(earlier + Crlf({log[0], "another program's line", log[1], log[2]})));
    EXPECT_EQ(Listing("BBS"), (std::vector<std::string>{"OLDDLS.TXT", "TALM.CFG"}));
}

// A night stopped with one listing counted and the next one read-only has
// put the log back; before the next run the BBS cuts it short, or puts
// another file in its place. The downloads counted from the old log are
// counted once in each listing; the file there now is the next night's,
// counted once too.
TEST_F(CountingRun, ALogCutOrReplacedWhileTheNightWasStoppedIsNoticedAndNothingCountedTwice) {
    struct Case {
        const char* what;
        bool replaced;  // another file, else the same one cut short
        const char* told;
    };
    const Case cases[] = {
        {"cut short", false, "is shorter than the part an unfinished run counted"},
        {"replaced", true, "is another file than the one an unfinished run counted from"},
    };
    namespace fs = std::filesystem;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* dir : {"BBS", "FILES"}) fs::remove_all(tree.Path(dir));
        tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\A.BBS\r\nDIR=C:\\FILES\\B.BBS\r\n");
        tree.Write("FILES/A.BBS", Crlf({kEntry}));
        tree.Write("FILES/B.BBS", Crlf({kEntry}));
        WriteLog(Downloads("GAME.ZIP", 3));
        fs::permissions(tree.Path("FILES/B.BBS"), fs::perms::owner_read);
        RunResult stopped = Run();
        fs::permissions(tree.Path("FILES/B.BBS"), fs::perms::owner_all);
        ASSERT_EQ(stopped.exitCode, 5) << stopped.err;
        ASSERT_EQ(tree.Read("FILES/A.BBS"), Crlf({kEntry, CountLine("3")}));
        ASSERT_EQ(tree.Read("BBS/DOWNLOAD.TXT"), Crlf(Downloads("GAME.ZIP", 3)));

        const std::string next = Crlf({Download("GAME.ZIP") + ",NEW"});
        if (c.replaced) {
            tree.Write("BBS/NEW.TXT", next + next + next + next);
            fs::rename(tree.Path("BBS/NEW.TXT"), tree.Path("BBS/DOWNLOAD.TXT"));
        } else {
            tree.Write("BBS/DOWNLOAD.TXT", next);
        }
        const std::string now = tree.Read("BBS/DOWNLOAD.TXT");
        RunResult resumed = Run();
        EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
        EXPECT_NE(resumed.err.find(c.told), std::string::npos) << resumed.err;
        for (const char* listing : {"FILES/A.BBS", "FILES/B.BBS"})
            EXPECT_EQ(tree.Read(listing), Crlf({kEntry, CountLine("3")})) << listing;
        EXPECT_EQ(tree.Read("BBS/DOWNLOAD.TXT"), now);

        RunResult after = Run();
        EXPECT_EQ(after.exitCode, 0) << after.err;
        const std::string total = std::to_string(3 + (c.replaced ? 4 : 1));
        for (const char* listing : {"FILES/A.BBS", "FILES/B.BBS"})
            EXPECT_EQ(tree.Read(listing), Crlf({kEntry, CountLine(total)})) << listing;
        EXPECT_EQ(tree.Read("BBS/OLDDLS.TXT"), now);
        EXPECT_EQ(Listing("BBS"), (std::vector<std::string>{"OLDDLS.TXT", "TALM.CFG", "TEMP.FIL"}));
    }
}

// A log with a second name (a hard link the sysop keeps as a backup) is
// counted where it stands, as a read-only one is: moved aside it would be
// one of the program's own files with two names. The other name keeps the
// lines.
TEST_F(CountingRun, ALogWithASecondNameIsCountedInPlace) {
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\GAMES.BBS\r\n");
    tree.Write("FILES/GAMES.BBS", Crlf({"GAME.ZIP     a game"}));
    const std::vector<std::string> log = Downloads("GAME.ZIP", 2);
    WriteLog(log);
    tree.MakeDir("KEEP");
    ASSERT_EQ(link(tree.Path("BBS/DOWNLOAD.TXT").c_str(), tree.Path("KEEP/DL.BAK").c_str()), 0);

    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(tree.Read("FILES/GAMES.BBS"), Crlf({"GAME.ZIP     a game", CountLine("2")}));
    ExpectRotated(Crlf(log));
    EXPECT_EQ(tree.Read("KEEP/DL.BAK"), Crlf(log));
    EXPECT_EQ(Listing("BBS"), (std::vector<std::string>{"OLDDLS.TXT", "TALM.CFG", "TEMP.FIL"}));
}

}  // namespace
