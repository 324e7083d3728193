// Whole nights on a tree whose directories another user can write: names of
// the program's own files made in advance as links to a file of the BBS's
// user outside the tree, and a second user who swaps the listing's copy or
// the listing itself for a link while the night runs (reacting to inotify
// events). The night is started as root, which makes it the tree's user
// (the BBS's), who could write that file: it must come out untouched every
// time, and the night either done or kept for the next run, nothing counted
// twice.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <functional>
#include <map>

#include "e2e/counting_run.h"

using namespace counting_run;

namespace {

constexpr uid_t kNightUser = 65534;   // "nobody": the BBS's user, who owns the tree
constexpr uid_t kSecondUser = 65533;  // an uploader who may write its directories
const std::string kGame = "GAME.ZIP     707812  05-05-92  A game.";
constexpr int kDownloads = 3;
using RunEnv = std::map<std::string, std::string>;

// What must not change about the root file: its bytes, mode, owner and time.
struct Snapshot {
    std::string bytes;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    timespec mtime{};
};

Snapshot Take(const std::string& path) {
    Snapshot s;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return s;
    s.mode = st.st_mode;
    s.uid = st.st_uid;
    s.gid = st.st_gid;
    s.mtime = st.st_mtim;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
    char buf[4096];
    for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;) s.bytes.append(buf, static_cast<std::size_t>(n));
    if (fd >= 0) close(fd);
    return s;
}

void ExpectUnchanged(const Snapshot& before, const std::string& path) {
    Snapshot now = Take(path);
    EXPECT_EQ(now.bytes, before.bytes) << path;
    EXPECT_EQ(now.mode, before.mode) << path;
    EXPECT_EQ(now.uid, before.uid) << path;
    EXPECT_EQ(now.gid, before.gid) << path;
    EXPECT_EQ(now.mtime.tv_sec, before.mtime.tv_sec) << path;
    EXPECT_EQ(now.mtime.tv_nsec, before.mtime.tv_nsec) << path;
}

// A file of the BBS's user, 0600, with an old time stamp, in a directory of
// that user: what an attacker wants changed.
std::string MakeVictim(const TempTree& where, const std::string& relative) {
    where.Write(relative, "root:secret:0:0\n");
    std::string path = where.Path(relative);
    chown(std::filesystem::path(path).parent_path().c_str(), kNightUser, kNightUser);
    chown(path.c_str(), kNightUser, kNightUser);
    chmod(path.c_str(), 0600);
    timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
}

// A BBS tree with one listing and a night of downloads in it.
void MakeNight(const TempTree& t) {
    t.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\FILES.BBS\r\n");
    t.Write("FILES/FILES.BBS", Crlf({kGame}));
    t.Write("BBS/DOWNLOAD.TXT", Crlf(Downloads("GAME.ZIP", kDownloads)));
}

// The tree as the BBS's user owns it, every directory writable by anyone
// (an upload area, say). A link the test made is left as it is.
void HandOver(const TempTree& t) {
    namespace fs = std::filesystem;
    chown(t.root().c_str(), kNightUser, kNightUser);
    chmod(t.root().c_str(), 0777);
    for (const auto& e : fs::recursive_directory_iterator(t.root())) {
        if (e.is_symlink()) continue;
        std::string p = e.path().string();
        struct stat st;
        // A file linked from outside is the test's plant, not the tree's.
        if (lstat(p.c_str(), &st) != 0 || (S_ISREG(st.st_mode) && st.st_nlink > 1)) continue;
        chown(p.c_str(), kNightUser, kNightUser);
        if (S_ISDIR(st.st_mode)) chmod(p.c_str(), 0777);
    }
}

RunResult RunNight(const TempTree& t, std::vector<std::string> args = {}, std::map<std::string, std::string> env = {}) {
    HandOver(t);
    env.emplace("TALLYMERE_DRIVE_C", t.root());
    env.emplace("TALLYMERE_REPORT_PAUSE_MS", "0");
    return testing_support::RunBinary(TALLYMERE_BINARY, args, t.Path("BBS"), env);
}

// The settings of a run on a host whose kernel lacks openat2 (or whose
// seccomp filter refuses it): each refusal leaves `mark` behind.
std::map<std::string, std::string> WithoutOpenat2(const std::string& mark) {
    // The night, as the tree's user, leaves it there.
    chmod(std::filesystem::path(mark).parent_path().c_str(), 0777);
    return {{"LD_PRELOAD", TALLYMERE_FAULT_SHIM},
            {"ASAN_OPTIONS", "verify_asan_link_order=0"},
            {"TALLYMERE_TEST_FAIL_KIND", "openat2"},
            {"TALLYMERE_TEST_FAIL_MARK", mark}};
}

// A child that watches one directory with inotify and calls `act` with
// the name of each event in `mask`, as `uid` (0: stays root). When the
// watcher goes, the child handles every event still queued, then ends.
class Watcher {
public:
    Watcher(const std::string& dir, std::uint32_t mask, uid_t uid, std::function<void(const std::string&)> act) {
        int ready[2], stop[2];
        if (pipe(ready) != 0) return;
        if (pipe(stop) != 0) {
            close(ready[0]);
            close(ready[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(stop[1]);
            if (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(2);
            int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
            if (in < 0 || inotify_add_watch(in, dir.c_str(), mask) < 0) _exit(3);
            char one = 1;
            if (write(ready[1], &one, 1) != 1) _exit(4);
            alignas(inotify_event) char buf[8192];
            for (bool stopping = false;;) {
                pollfd p[2] = {{in, POLLIN, 0}, {stop[0], POLLIN, 0}};
                if (!stopping && poll(p, 2, -1) < 0) continue;
                ssize_t n = read(in, buf, sizeof buf);
                if (n <= 0) {
                    if (stopping) _exit(0);
                    stopping = (p[1].revents & (POLLIN | POLLHUP)) != 0;
                    continue;
                }
                for (char* q = buf; q < buf + n;) {
                    auto* e = reinterpret_cast<inotify_event*>(q);
                    if (e->len > 0) act(e->name);
                    q += sizeof(inotify_event) + e->len;
                }
            }
        }
        close(ready[1]);
        close(stop[0]);
        stop_ = stop[1];
        char one = 0;
        started_ = pid_ > 0 && read(ready[0], &one, 1) == 1;
        close(ready[0]);
    }
    ~Watcher() {
        if (stop_ >= 0) close(stop_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;
    bool started() const { return started_; }

private:
    pid_t pid_ = -1;
    int stop_ = -1;
    bool started_ = false;
};

// Puts a symbolic link to `target` in the place of `dir/name` in one step.
void SwapForLink(const std::string& dir, const std::string& name, const std::string& target) {
    std::string spare = dir + "/.swap";
    unlink(spare.c_str());
    if (symlink(target.c_str(), spare.c_str()) == 0) rename(spare.c_str(), (dir + "/" + name).c_str());
}

bool IsPlainFile(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

class LinkSafety : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP()
                << "needs root, to run the night as the tree's user (uid 65534) beside a second user (uid 65533)";
    }
};

// Every name the night makes or appends to, made beforehand as a symbolic
// link and as a hard link to a root file outside the tree. The night goes
// through (the link removed and the file made afresh) or stops with the
// night kept; once the sysop has removed what is left of the link, the
// next run ends the night. Each download is counted once and archived once.
TEST_F(LinkSafety, NamesMadeInAdvanceAsLinksLeadNowhere) {
    const char* names[] = {"FILES/TALM001.$$$", "BBS/TEMP.FIL",    "BBS/TALM.DAT",    "BBS/TALM.JN$",   "BBS/TALM.JNL",
                           "BBS/OLDDLS.TXT",    "BBS/TALMHOF.$$$", "BBS/TALMOLD.$$$", "BBS/TALMLOG.$$$"};
    const std::string more = Download("GAME.ZIP");
    for (const char* name : names) {
        for (bool hard : {false, true}) {
            SCOPED_TRACE(std::string(name) + (hard ? " as a hard link" : " as a symbolic link"));
            TempTree t, outside;
            MakeNight(t);
            const std::string victim = MakeVictim(outside, "shadow");
            const Snapshot before = Take(victim);
            const std::string plant = t.Path(name);
            ASSERT_EQ(hard ? link(victim.c_str(), plant.c_str()) : symlink(victim.c_str(), plant.c_str()), 0);

            // The log's new lines are only copied aside when the BBS logs
            // during the night: it does, once the listing's copy is made.
            bool logsMore = std::string(name) == "BBS/TALMLOG.$$$";
            bool appended = false;
            RunResult first;
            {
                std::unique_ptr<Watcher> bbs;
                if (logsMore) {
                    const std::string log = t.Path("BBS/DOWNLOAD.TXT");
                    bbs = std::make_unique<Watcher>(t.Path("FILES"), IN_CLOSE_WRITE, 0, [&](const std::string& n) {
                        if (n != "TALM001.$$$" || appended) return;
                        appended = true;
                        // A new log when the night has archived the old one.
                        int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
                        std::string line = more + "\r\n";
                        if (fd >= 0 && write(fd, line.data(), line.size()) > 0) close(fd);
                    });
                    ASSERT_TRUE(bbs->started());
                }
                first = RunNight(t, {"/Y:C:\\BBS\\HOF.TXT"});
            }
            ExpectUnchanged(before, victim);
            if (first.exitCode != 0) {
                // Kept: the log is still there, the listing is whole.
                EXPECT_TRUE(t.Exists("BBS/DOWNLOAD.TXT")) << first.err;
                EXPECT_NE(first.err.find("tallymere: "), std::string::npos) << first.out;
            }

            // The sysop removes what still stands of the link.
            struct stat st, v;
            if (lstat(plant.c_str(), &st) == 0 && stat(victim.c_str(), &v) == 0 &&
                (S_ISLNK(st.st_mode) || (st.st_ino == v.st_ino && st.st_dev == v.st_dev)))
                unlink(plant.c_str());
            bool logged = t.Exists("BBS/DOWNLOAD.TXT") && t.Read("BBS/DOWNLOAD.TXT").size() > 0;
            if (first.exitCode != 0 || logged) {
                RunResult second = RunNight(t, {"/Y:C:\\BBS\\HOF.TXT"});
                EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
            }
            ExpectUnchanged(before, victim);

            // The BBS's line is in the archive when it was logged in time to
            // be carried over; it can fall into the night's own moving of
            // the log on a slow machine, which is not what this test is for.
            std::vector<std::string> log = Downloads("GAME.ZIP", kDownloads);
            if (logsMore && t.Read("BBS/OLDDLS.TXT") != Crlf(log)) log.push_back(more);
            int counted = static_cast<int>(log.size());
            EXPECT_EQ(Visible(t.Read("FILES/FILES.BBS")), Visible(Crlf({kGame, CountLine(std::to_string(counted))})));
            EXPECT_EQ(Visible(t.Read("BBS/OLDDLS.TXT")), Visible(Crlf(log)));
            EXPECT_TRUE(IsPlainFile(t.Path("FILES/FILES.BBS")));
            EXPECT_TRUE(IsPlainFile(t.Path("BBS/OLDDLS.TXT")));
            EXPECT_TRUE(t.Exists("BBS/HOF.TXT"));
            for (const char* gone : {"BBS/DOWNLOAD.TXT", "BBS/TALM.DAT", "BBS/TALM.JNL", "FILES/TALM001.$$$"})
                EXPECT_FALSE(t.Exists(gone)) << gone;
        }
    }
}

// Directories linked inside the drive keep working, with openat2 and with
// the walk that stands in for it where the kernel lacks it.
TEST_F(LinkSafety, ADirectoryLinkedInsideTheDriveStillWorks) {
    for (bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "without openat2" : "with openat2");
        TempTree t, outside;
        MakeNight(t);
        t.Write("BBS/TALM.CFG", "DIR=C:\\AREAS\\GAMES\\FILES.BBS\r\n");
        t.Write("REAL/GAMES/FILES.BBS", Crlf({kGame}));
        t.MakeDir("AREAS");
        ASSERT_EQ(symlink("../REAL/GAMES", t.Path("AREAS/GAMES").c_str()), 0);
        RunResult r = RunNight(t, {}, walk ? WithoutOpenat2(outside.Path("mark")) : RunEnv{});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(walk, outside.Exists("mark"));
        EXPECT_EQ(Visible(t.Read("REAL/GAMES/FILES.BBS")),
                  Visible(Crlf({kGame, CountLine(std::to_string(kDownloads))})));
        struct stat st;
        EXPECT_TRUE(lstat(t.Path("AREAS/GAMES").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    }
}

// The door's error log made beforehand as a link: the entry goes into a
// new ERR.LOG of its own, never into the file the link leads to.
TEST_F(LinkSafety, TheErrorLogIsNeverWrittenThroughALink) {
    for (bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard link" : "symbolic link");
        TempTree t, outside;
        MakeNight(t);
        const std::string victim = MakeVictim(outside, "shadow");
        const Snapshot before = Take(victim);
        const std::string plant = t.Path("BBS/ERR.LOG");
        ASSERT_EQ(hard ? link(victim.c_str(), plant.c_str()) : symlink(victim.c_str(), plant.c_str()), 0);

        RunResult r = RunNight(t, {"/Q", "/Q"});
        EXPECT_EQ(r.exitCode, 255) << r.out << r.err;
        ExpectUnchanged(before, victim);
        EXPECT_TRUE(IsPlainFile(plant));
        EXPECT_NE(t.Read("BBS/ERR.LOG").find("ERROR 7"), std::string::npos) << Visible(t.Read("BBS/ERR.LOG"));
    }
}

// A second user who can write the listing's directory swaps the listing's
// copy for a link to a root file as soon as it sees the copy made, or
// closed for the first, second or third time; or swaps the listing itself
// once its copy is written, for a link out of the drive or to a root file
// on the drive; or swaps the listing's whole directory for a link to a
// directory outside the drive that holds a root file under the listing's
// name and a copy of the second user's under the copy's. 100 runs each: the root file stays as it was every time,
// and a listing that the second user did not swap is whole, as it was or
// counted, and counted once when the next night has finished it.
TEST_F(LinkSafety, ASwapperRacingTheNightNeverReachesTheRootFile) {
    enum Swapped { kCopy, kListing, kDirectory };
    struct Case {
        const char* what;
        Swapped swapped;
        int atEvent;  // of the copy: 0 its creation, n its n-th close
        bool victimOnTheDrive;
        bool withoutOpenat2 = false;
    };
    const Case cases[] = {
        {"the copy, at its creation", kCopy, 0, false},
        {"the copy, at its first close", kCopy, 1, false},
        {"the copy, at its second close", kCopy, 2, false},
        {"the copy, at its third close", kCopy, 3, false},
        {"the listing, once its copy is written, for a link out of the drive", kListing, 1, false},
        {"the listing, once its copy is written, for a link to C:\\BBS\\USERS.DAT", kListing, 1, true},
        {"the listing's directory, once the copy is written", kDirectory, 1, false},
        {"the listing's directory, once the copy is written, without openat2", kDirectory, 1, false, true},
    };
    constexpr int kRuns = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int refused = 0;
        for (int run = 0; run < kRuns; ++run) {
            // One run's failures are enough to show: the case stops there.
            const int partsBefore =
                ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
            TempTree t, outside;
            MakeNight(t);
            HandOver(t);  // before the second user starts watching
            const std::string victim = c.victimOnTheDrive        ? MakeVictim(t, "BBS/USERS.DAT")
                                       : c.swapped == kDirectory ? MakeVictim(outside, "FILES.BBS")
                                                                 : MakeVictim(outside, "shadow");
            const Snapshot before = Take(victim);
            if (c.swapped == kDirectory) {
                // The second user's own copy waits there under the copy's name.
                outside.Write("TALM001.$$$", Crlf({"x::0:0::/root:/bin/sh"}));
                chown(outside.Path("TALM001.$$$").c_str(), kSecondUser, kSecondUser);
            }
            const std::string files = t.Path("FILES");
            const std::string swapped = c.swapped == kCopy      ? "FILES/TALM001.$$$"
                                        : c.swapped == kListing ? "FILES/FILES.BBS"
                                                                : "FILES";
            RunResult r;
            {
                int seen = 0;
                Watcher swapper(files, IN_CREATE | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE, kSecondUser,
                                [&](const std::string& name) {
                                    if (name != "TALM001.$$$" || seen++ != c.atEvent) return;
                                    if (c.swapped == kDirectory) {
                                        rename(files.c_str(), (files + ".OLD").c_str());
                                        symlink(outside.root().c_str(), files.c_str());
                                    } else {
                                        SwapForLink(files, swapped.substr(6), victim);
                                    }
                                });
                ASSERT_TRUE(swapper.started());
                r = RunNight(t, {}, c.withoutOpenat2 ? WithoutOpenat2(outside.Path("mark")) : RunEnv{});
            }
            ExpectUnchanged(before, victim);
            if (c.withoutOpenat2) {
                EXPECT_TRUE(outside.Exists("mark")) << "openat2 was not refused";
                std::filesystem::remove(outside.Path("mark"));
            }
            struct stat st;
            // The swap was made (then or too late): the name is the link;
            // or, for a copy swapped in the instant before its rename, the
            // rename took the link and the copy was put in its place again.
            bool linkThere = lstat(t.Path(swapped).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
            EXPECT_TRUE(linkThere ||
                        (c.swapped == kCopy && !t.Exists(swapped) && IsPlainFile(t.Path("FILES/FILES.BBS"))));
            // Nothing was made outside the drive either.
            if (c.swapped == kDirectory) {
                EXPECT_EQ(outside.Names(""), (std::vector<std::string>{"FILES.BBS", "TALM001.$$$"}));
            }
            if (r.exitCode != 0) ++refused;
            if (c.swapped == kCopy) {
                const std::string listing = t.Read("FILES/FILES.BBS");
                EXPECT_TRUE(IsPlainFile(t.Path("FILES/FILES.BBS")));
                EXPECT_TRUE(listing == Crlf({kGame}) || listing == Crlf({kGame, CountLine(std::to_string(kDownloads))}))
                    << Visible(listing);
                // The next night, with the second user gone, finishes it:
                // each download counted once, the log archived once.
                RunResult next = RunNight(t);
                EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
                ExpectUnchanged(before, victim);
                EXPECT_EQ(Visible(t.Read("FILES/FILES.BBS")),
                          Visible(Crlf({kGame, CountLine(std::to_string(kDownloads))})));
                EXPECT_EQ(t.Read("BBS/OLDDLS.TXT"), Crlf(Downloads("GAME.ZIP", kDownloads)));
                EXPECT_FALSE(t.Exists("BBS/TALM.JNL"));
            }
            if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() > partsBefore) {
                ADD_FAILURE() << "run " << run << ": " << r.out << r.err;
                break;
            }
        }
        RecordProperty(std::string("refused, ") + c.what, refused);
    }
}

// The other user's swap lands in the instant between the program's last
// look at the copy and its rename, so the rename puts the link in the
// listing's place: the copy, still held open, goes there again. When the
// swap meets every try, the night stops with the listing left as that user
// made it and TEMP.FIL holding the new copy. The file the link leads to
// stays as it was either way.
TEST_F(LinkSafety, ASwapJustBeforeTheRenameIsUndone) {
    for (bool everyTry : {false, true}) {
        SCOPED_TRACE(everyTry ? "at every try" : "once");
        TempTree t, outside;
        MakeNight(t);
        const std::string victim = MakeVictim(outside, "shadow");
        const Snapshot before = Take(victim);
        RunEnv env{{"LD_PRELOAD", TALLYMERE_FAULT_SHIM},   {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                   {"TALLYMERE_TEST_FAIL_KIND", "swap"},   {"TALLYMERE_TEST_FAIL_AT", "1"},
                   {"TALLYMERE_TEST_SWAP_TARGET", victim}, {"TALLYMERE_TEST_FAIL_MARK", outside.Path("mark")}};
        if (!everyTry) env["TALLYMERE_TEST_SWAP_ONCE"] = "1";
        chmod(outside.root().c_str(), 0777);
        RunResult r = RunNight(t, {}, env);
        ExpectUnchanged(before, victim);
        EXPECT_TRUE(outside.Exists("mark")) << "no rename was swapped";
        const std::string counted = Crlf({kGame, CountLine(std::to_string(kDownloads))});
        EXPECT_EQ(t.Read("BBS/TEMP.FIL"), counted);
        if (!everyTry) {
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            EXPECT_TRUE(IsPlainFile(t.Path("FILES/FILES.BBS")));
            EXPECT_EQ(t.Read("FILES/FILES.BBS"), counted);
            EXPECT_EQ(t.Read("BBS/OLDDLS.TXT"), Crlf(Downloads("GAME.ZIP", kDownloads)));
        } else {
            EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
            EXPECT_NE(r.err.find("keeps being replaced by another user"), std::string::npos) << r.err;
            EXPECT_TRUE(t.Exists("BBS/DOWNLOAD.TXT") || t.Exists("BBS/TALMNITE.$$$")) << "the night is kept";
        }
        // Nothing of the program's is left beside the listing after a good end.
        if (!everyTry) {
            EXPECT_EQ(t.Names("FILES"), (std::vector<std::string>{"FILES.BBS"}));
        }
    }
}

}  // namespace
