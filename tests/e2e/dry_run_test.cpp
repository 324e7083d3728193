// Whole runs of `tallymere --dry-run`: what a night would do, said on
// standard output, with not a byte, name or time stamp of the tree changed;
// and the night run afterwards does what the dry run said.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "e2e/counting_run.h"

using namespace counting_run;

namespace {

// What the tree holds: for every file and directory, its kind, size,
// contents, mode, and modification and change times. Access times are left
// out: reading a file is allowed to touch them.
struct Entry {
    // The whole st_mode: the kind of file as well as its permission bits.
    unsigned mode = 0;
    long long size = 0;
    // Both times are kept, since a program can set a modification time back after writing, but
    // doing so moves the change time.
    long long mtimeNs = 0, ctimeNs = 0;
    std::string bytes;
    bool operator==(const Entry&) const = default;
};

// Maps each path, relative to root, to its entry; the root itself is under ".". Two snapshots of
// the same tree can therefore be matched by name.
std::map<std::string, Entry> Snapshot(const std::string& root) {
    std::map<std::string, Entry> all;
    auto add = [&](const std::filesystem::path& p) {
        struct stat st {};
        // lstat describes a symbolic link itself and not its target. A failure is recorded and the
        // walk goes on, so one run shows every path that could not be read.
        if (lstat(p.c_str(), &st) != 0) ADD_FAILURE() << "cannot stat " << p;
        Entry e;
        e.mode = st.st_mode;
        e.size = st.st_size;
        // Seconds and nanoseconds joined in one number: 2 s and 5 ns give 2000000005, so a change
        // within the same second still shows.
        e.mtimeNs = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
        e.ctimeNs = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
        // Only regular files have contents to read; for a directory bytes stays empty and the mode
        // and times have to tell.
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(p, std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            e.bytes = s.str();
        }
        all[std::filesystem::relative(p, root).string()] = e;
    };
    // The recursive iterator gives what lies below root but not root itself, whose times would
    // show a name made and removed directly in it.
    add(root);
    for (const auto& d : std::filesystem::recursive_directory_iterator(root)) add(d.path());
    return all;
}

// Compares in two passes: the first, over before, finds entries that are gone or differ, and the
// second, over after, finds names that were added. Fields are checked one by one so that a failure
// tells which of them changed and in which file.
void ExpectUnchanged(const std::map<std::string, Entry>& before, const std::map<std::string, Entry>& after) {
    for (const auto& [name, e] : before) {
        auto it = after.find(name);
        if (it == after.end()) {
            ADD_FAILURE() << name << " is gone";
            // There is no entry to compare with, and reading through the end iterator would be
            // undefined.
            continue;
        }
        EXPECT_EQ(it->second.bytes, e.bytes) << name;
        EXPECT_EQ(it->second.size, e.size) << name;
        EXPECT_EQ(it->second.mode, e.mode) << name;
        EXPECT_EQ(it->second.mtimeNs, e.mtimeNs) << name;
        EXPECT_EQ(it->second.ctimeNs, e.ctimeNs) << name;
    }
    for (const auto& [name, e] : after)
        if (!before.count(name)) ADD_FAILURE() << name << " was added";
}

// Adds dry runs to the tree, env and Run() that come from CountingRun, so a test can forecast a
// night and then run it on the same tree.
class DryRun : public CountingRun {
protected:
    // Starts the program in BBS with a copy of env, so the fixture's own settings stay as they
    // were. Drive C is set last and so replaces an entry of that name in env.
    RunResult DryRunNow(const std::vector<std::string>& args = {"--dry-run"}) const {
        std::map<std::string, std::string> all = env;
        all["TALLYMERE_DRIVE_C"] = tree.root();
        return testing_support::RunBinary(TALLYMERE_BINARY, args, tree.Path("BBS"), all);
    }

    // The dry run answers, exit 0, nothing on disk changed.
    RunResult Unchanging(const std::vector<std::string>& args = {"--dry-run"}) const {
        // Taken right before the run, after all the test's own writes and permission changes, so
        // that a difference can only come from the run.
        auto before = Snapshot(tree.root());
        RunResult r = DryRunNow(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        ExpectUnchanged(before, Snapshot(tree.root()));
        return r;
    }
};

// Opens each report that is compared in full.
const std::string kHead = "Tallymere dry run: what a night run now would do. No file is changed.\n\n";

// DOOM.ZIP has a count line that can be raised; TETRIS.ZIP has none, only a second description
// line, so counting it has to add a line after that one.
const std::vector<std::string> kDoomListing = {"DOOM.ZIP     Doom shareware", CountLine("41"), "TETRIS.ZIP   Tetris",
                                               " | a puzzle"};
// The three forms of bracket counter: one digit, two digits with a leading zero, and two places
// padded with a space. Going from 9 to 10 fills both places, so the text after the bracket does
// not move.
const std::vector<std::string> kBracketListing = {"1WOLF3D.ZIP   [0]  Wolfenstein 3-D", "ZONE66G.ZIP  [09] **ZONE 66**",
                                                  "PB_220.ZIP  [ 9]  Superb BBS"};

}  // namespace

// A night stopped by a read-only listing, after the first listing was
// counted; the BBS has logged more since. The dry run shows the stopped
// night, both kinds of counters, a listing that is missing and the
// downloads that match nothing, and the finishing night does just that.
TEST_F(DryRun, StoppedNightWithBracketCountersAndAMissingListing) {
    // GONE.BBS is named here but never written, which makes it the missing listing.
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\A.BBS\r\nDIR=C:\\FILES\\B.BBS\r\nDIR=C:\\FILES\\GONE.BBS\r\n");
    tree.Write("FILES/A.BBS", Crlf(kDoomListing));
    tree.Write("FILES/B.BBS", Crlf(kBracketListing));
    const std::vector<std::string> first = {Download("DOOM.ZIP"), Download("1WOLF3D.ZIP"), Download("NOTHERE.ZIP")};
    WriteLog(first);
    namespace fs = std::filesystem;
    // The first listing can be counted but the second cannot be written, so the run ends with exit
    // code 5 between the two.
    fs::permissions(tree.Path("FILES/B.BBS"), fs::perms::owner_read);
    RunResult stopped = Run();
    // Restored before the snapshot of the dry run is taken, and needed by the finishing night,
    // which has to write this listing.
    fs::permissions(tree.Path("FILES/B.BBS"), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(stopped.exitCode, 5) << stopped.err;
    // The dry run learns of the stopped night from these two files; without them the text expected
    // below could not come out.
    ASSERT_TRUE(tree.Exists("BBS/TALM.JNL"));
    ASSERT_TRUE(tree.Exists("BBS/TALM.DAT"));
    // Lower-case names must count for the upper-case entries. The last line is an upload: it is
    // one of the 10 lines of the log but not one of the 6 downloads to import.
    const std::vector<std::string> later = {Download("doom.zip"),
                                            Download("zone66g.zip"),
                                            Download("PB_220.ZIP"),
                                            Download("1WOLF3D.ZIP"),
                                            Download("TETRIS.ZIP"),
                                            Download("NOTHERE.ZIP"),
                                            "(U),JANE DOE,08-14-2026,21:09,MYUP.ZIP,Z,0,1150"};
    std::vector<std::string> log = first;
    // The new lines go after the old ones, as a BBS appends to its log, so the length of the first
    // three lines still marks where the unread part begins.
    log.insert(log.end(), later.begin(), later.end());
    WriteLog(log);

    RunResult r = Unchanging();
    // Listing 1 already has the stopped night's DOOM.ZIP, 41 to 42, so only the later one is
    // added: 42 to 43. Listing 2 has nothing yet, so 1WOLF3D.ZIP gets one download from the
    // stopped night and one from the new lines: [0] to [2]. NOTHERE.ZIP is 2 for the same reason.
    EXPECT_EQ(r.out,
              kHead +
                  "A stopped night: TALM.JNL is here, an earlier run ended before its night was done. The next run "
                  "finishes it first, counting each download once: TALM.DAT holds 3 downloads of it.\n"
                  "  listing 1 has the first 3 of them counted already\n"
                  "\n"
                  "Download log: C:\\BBS\\DOWNLOAD.TXT, 10 lines, 6 downloads to import, after the " +
                  std::to_string(Crlf(first).size()) +
                  " bytes the stopped night read.\n"
                  "\n"
                  "Listing 1 (TALM.CFG line 1): C:\\FILES\\A.BBS\n"
                  "  DOOM.ZIP      Times Downloaded: 42 -> 43\n"
                  "  TETRIS.ZIP    Times Downloaded: 1 (a new count line)\n"
                  "\n"
                  "Listing 2 (TALM.CFG line 2): C:\\FILES\\B.BBS\n"
                  "  1WOLF3D.ZIP   [0] -> [2]\n"
                  "  ZONE66G.ZIP   [09] -> [10]\n"
                  "  PB_220.ZIP    [ 9] -> [10]\n"
                  "\n"
                  "Listing 3 (TALM.CFG line 3): C:\\FILES\\GONE.BBS\n"
                  "  not there; the night would search drive C: for it: none found, so the night skips it\n"
                  "\n"
                  "Downloads that match no entry in any listing:\n"
                  "  NOTHERE.ZIP   2\n"
                  "\n"
                  "Archive: the 10 lines of C:\\BBS\\DOWNLOAD.TXT would be appended to C:\\BBS\\OLDDLS.TXT (made "
                  "then), then the log and TALM.DAT erased.\n");
    EXPECT_EQ(r.err, "");

    // The door switches after it are not read, and no caller's line is
    // opened (the screen would have moved to standard error): same answer.
    env["TALLYMERE_COM1"] = "stdio";
    RunResult withSwitches = Unchanging({"--dry-run", "/D:C:\\NODE1", "/C:1"});
    EXPECT_EQ(withSwitches.out, r.out);
    EXPECT_EQ(withSwitches.err, "");
    // Taken out again so that the night below runs with the settings of the first dry run.
    env.erase("TALLYMERE_COM1");

    // The dry runs left the stopped night as it was, so this run finishes it and must arrive at
    // the numbers forecast above.
    RunResult night = Run();
    ASSERT_EQ(night.exitCode, 0) << night.err;
    // The new count line of TETRIS.ZIP stands after its second description line, not between the
    // two.
    EXPECT_EQ(tree.Read("FILES/A.BBS"),
              Crlf({kDoomListing[0], CountLine("43"), kDoomListing[2], kDoomListing[3], CountLine("1")}));
    EXPECT_EQ(tree.Read("FILES/B.BBS"), Crlf({"1WOLF3D.ZIP   [2]  Wolfenstein 3-D", "ZONE66G.ZIP  [10] **ZONE 66**",
                                              "PB_220.ZIP  [10]  Superb BBS"}));
    // The archive takes the whole log, the upload line and the stopped night's lines included,
    // each of them once.
    EXPECT_EQ(tree.Read("BBS/OLDDLS.TXT"), Crlf(log));
}

// A night stopped after its archive (the log could not be erased): the
// next run only cleans up, then counts what the BBS logged since.
TEST_F(DryRun, ArchivedNightOnlyCleanedUpThenTheNewLines) {
    const std::string game = "GAME.ZIP     a game";
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\FILES.BBS\r\n");
    tree.Write("FILES/FILES.BBS", Crlf({game}));
    WriteLog({Download("GAME.ZIP")});
    namespace fs = std::filesystem;
    // A log that can be read but not written lets the night count and archive, and stops it at
    // erasing the log.
    fs::permissions(tree.Path("BBS/DOWNLOAD.TXT"), fs::perms::owner_read);
    // This run has already given GAME.ZIP its first count line, with 1, which is where the later
    // forecast starts.
    ASSERT_EQ(Run().exitCode, 5);
    fs::permissions(tree.Path("BBS/DOWNLOAD.TXT"), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(tree.Exists("BBS/TALM.JNL"));
    const std::string archived =
        "A stopped night: TALM.JNL is here. That night had archived its log; the next run first finishes its "
        "clean-up (TALM.DAT, the journal and the files beside the log are erased), then counts a new night as "
        "below.\n\n";

    // The log still holds the one line that was archived, so nothing is left to count after the
    // clean-up.
    RunResult nothingNew = Unchanging();
    EXPECT_EQ(nothingNew.out, kHead + archived +
                                  "Download log: C:\\BBS\\DOWNLOAD.TXT holds only what the stopped night archived: "
                                  "once it is cleaned up, the night would show \"Unable to find any new downloads!\" "
                                  "and end.\n");

    // Writes the archived line again with a new one after it. The first must be passed over by its
    // length in bytes, which leaves 1 download out of 2 lines.
    WriteLog({Download("GAME.ZIP"), Download("game.zip")});
    RunResult r = Unchanging();
    // Only the new line would go to the archive, and OLDDLS.TXT is there from the stopped night,
    // so the text does not say that it would be made.
    EXPECT_EQ(r.out, kHead + archived +
                         "Download log: C:\\BBS\\DOWNLOAD.TXT, 2 lines, 1 download to import, after the " +
                         std::to_string(Crlf({Download("GAME.ZIP")}).size()) +
                         " bytes the stopped night archived.\n\n"
                         "Listing 1 (TALM.CFG line 1): C:\\FILES\\FILES.BBS\n"
                         "  GAME.ZIP      Times Downloaded: 1 -> 2\n\n"
                         "Downloads that match no entry in any listing:\n  none\n\n"
                         "Archive: the 1 line of C:\\BBS\\DOWNLOAD.TXT would be appended to C:\\BBS\\OLDDLS.TXT, "
                         "then the log and TALM.DAT erased.\n");
    ASSERT_EQ(Run().exitCode, 0);
    EXPECT_EQ(tree.Read("FILES/FILES.BBS"), Crlf({game, CountLine("2")}));
    // Two lines and not three: the line that was archived before the stop is not appended a second
    // time.
    EXPECT_EQ(tree.Read("BBS/OLDDLS.TXT"), Crlf({Download("GAME.ZIP"), Download("game.zip")}));
}

// A TALM.DAT record of a download of `name` (a name of up to 12 characters).
std::string Record(const std::string& name) {
    // Each record has the same length, so records can be joined end to end to make a TALM.DAT.
    // What is not set below stays zero.
    std::string r(106, '\0');
    // The name is stored with its length in front: GAME.ZIP gives a first byte of 8 and fills
    // bytes 1 to 8.
    r[0] = static_cast<char>(name.size());
    // Replaces as many bytes as it writes, so the record keeps its 106 bytes.
    r.replace(1, name.size(), name);
    return r;
}

// A night stopped while its copy of the first listing waited to take the
// listing's place: the dry run counts into that copy, as the finishing run
// puts it there first.
TEST_F(DryRun, StoppedReplacementIsFinishedFirst) {
    const std::string game = "GAME.ZIP  a game";
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\A.BBS\r\nDIR=C:\\FILES\\B.BBS\r\n");
    // The listing before the stopped night, with a count of 5; the copy written next has that
    // night's 3 downloads added, 8.
    tree.Write("FILES/A.BBS", Crlf({game, CountLine("5")}));
    tree.Write("FILES/TALM001.$$$", Crlf({game, CountLine("8")}));
    tree.Write("FILES/B.BBS", Crlf({"GAME.ZIP [2] x"}));
    // Three downloads in the log, three records in TALM.DAT and "records 3" in the journal have to
    // agree.
    WriteLog(Downloads("GAME.ZIP", 3));
    tree.Write("BBS/TALM.DAT", Record("GAME.ZIP") + Record("GAME.ZIP") + Record("GAME.ZIP"));
    // The journal is written by hand to fix the exact moment of the stop. Its log length is that
    // of the whole log, so there are 0 downloads to import, and its scratch and target lines name
    // the copy and the listing it replaces.
    tree.Write("BBS/TALM.JNL",
               Crlf({"Tallymere night journal 1", "phase 2", "records 3",
                     "log " + std::to_string(Crlf(Downloads("GAME.ZIP", 3)).size()) + " C:\\BBS\\DOWNLOAD.TXT",
                     "intent 1 3", "scratch C:\\FILES\\TALM001.$$$", "target C:\\FILES\\A.BBS", "end"}));

    RunResult r = Unchanging();
    // The copy already holds the 3 downloads, so nothing is counted in listing 1; counting them
    // again would give 11. Listing 2 was not reached, so it gets all three: 2 + 3 = 5.
    const std::string listings =
        "Listing 1 (TALM.CFG line 1): C:\\FILES\\A.BBS\n"
        "  the next run first puts C:\\FILES\\TALM001.$$$, the stopped run's new copy of it, in its place\n"
        "  nothing in it would be counted\n\n"
        "Listing 2 (TALM.CFG line 2): C:\\FILES\\B.BBS\n"
        "  GAME.ZIP      [2] -> [5]\n\n";
    // Only the parts that this kind of stop decides are looked for, so the rest of the report may
    // change without failing the test.
    EXPECT_NE(r.out.find("  listing 1 has the first 3 of them counted already\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", 3 lines, 0 downloads to import, after the "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(listings), std::string::npos) << r.out;

    ASSERT_EQ(Run().exitCode, 0);
    // 8 shows that the copy took the listing's place and was not counted again.
    EXPECT_EQ(tree.Read("FILES/A.BBS"), Crlf({game, CountLine("8")}));
    EXPECT_EQ(tree.Read("FILES/B.BBS"), Crlf({"GAME.ZIP [5] x"}));
}

// A first night: no journal, and the listing is found by the disk search
// only when the sysop lets it take what it finds.
TEST_F(DryRun, FirstNightAndTheDiskSearch) {
    // The name has no directory and there is no such file in BBS, so only a search of the drive
    // can find the one in OLD.
    tree.Write("BBS/TALM.CFG", "DIR=FILES.BBS\r\n");
    tree.Write("OLD/FILES.BBS", Crlf(kDoomListing));
    WriteLog({Download("DOOM.ZIP"), Download("DOOM.ZIP")});
    // With an archive already there, the report must not say that OLDDLS.TXT would be made.
    tree.Write("BBS/OLDDLS.TXT", Crlf({"an earlier night"}));

    const std::string logLine = "Download log: C:\\BBS\\DOWNLOAD.TXT, 2 lines, 2 downloads to import.\n\n";
    const std::string listing = "Listing 1 (TALM.CFG line 1): FILES.BBS\n";
    // Without leave to take it, the found file is only reported. As it was the only listing, the
    // night has nowhere to count and must keep the log for a later run.
    RunResult left = Unchanging();
    EXPECT_EQ(left.out, kHead + logLine +
                            "Listing 1: FILES.BBS: not there; the night would search drive C: "
                            "for it: it finds C:\\OLD\\FILES.BBS but leaves it alone "
                            "(TALLYMERE_DISK_SEARCH=use would count it), so the night skips it.\n\n"
                            "No listing of TALM.CFG is where it says: the night would count nothing and "
                            "keep the log as it is (nothing imported, archived or erased).\n");

    // Has to come after the first dry run, which needs the search still set to leave its finds
    // alone.
    TakeSearchFinds();
    RunResult taken = Unchanging();
    // The same tree now gives a full forecast: two downloads of DOOM.ZIP on a count of 41 make 43.
    EXPECT_EQ(taken.out, kHead + logLine + listing +
                             "  not there; the night would search drive C: for it: it would count "
                             "C:\\OLD\\FILES.BBS (TALLYMERE_DISK_SEARCH=use)\n"
                             "  DOOM.ZIP      Times Downloaded: 41 -> 43\n"
                             "\n"
                             "Downloads that match no entry in any listing:\n"
                             "  none\n"
                             "\n"
                             "Archive: the 2 lines of C:\\BBS\\DOWNLOAD.TXT would be appended to C:\\BBS\\OLDDLS.TXT, "
                             "then the log and TALM.DAT erased.\n");
}

// Where the night would stop at once, the dry run says so and stops too.
TEST_F(DryRun, NightsThatWouldEndAtOnce) {
    // Nothing has been put in BBS by this test yet, so the missing TALM.CFG is what ends the
    // night.
    RunResult noConfig = Unchanging();
    EXPECT_EQ(noConfig.out, kHead +
                                "TALM.CFG is not in the current directory: the night would show \"TALM.CFG Not "
                                "Found!\" and end, changing nothing.\n");

    // The listing named here is not written either, but the report must end at the missing log and
    // not get as far as the listings.
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\FILES.BBS\r\n");
    RunResult noLog = Unchanging();
    EXPECT_EQ(noLog.out, kHead +
                             "Download log: DOWNLOAD.TXT is not there; the night would search drive C: for "
                             "DOWNLOAD.TXT: none found.\n"
                             "The night would show \"Unable to find any new downloads!\" and end, changing nothing.\n");
}

TEST(DryRunHelp, HelpNamesTheDryRunAndEveryHostSetting) {
    testing_support::TempTree tree;
    tree.MakeDir("BBS");
    // Started with no settings and no TALM.CFG or drop file: the help must not depend on them.
    RunResult r = testing_support::RunBinary(TALLYMERE_BINARY, {"--help"}, tree.Path("BBS"), {});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("       tallymere --dry-run [door switches]\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n--dry-run reads what a night would read"), std::string::npos) << r.out;
    // One line each, at the start of its line.
    for (const char* setting :
         {"TALLYMERE_DRIVE_C ... _Z", "TALLYMERE_COM1 ... COM8", "TALLYMERE_COMn_TELNET", "TALLYMERE_COMn_UART",
          "TALLYMERE_FOSSIL", "TALLYMERE_DOS_VERSION", "TALLYMERE_MULTITASKER", "TALLYMERE_DISK_SEARCH",
          "TALLYMERE_REPORT ", "TALLYMERE_REPORT_PAUSE_MS", "TALLYMERE_HALL_OF_FAME", "TALLYMERE_USER", "ZEPLOG"})
        EXPECT_NE(r.out.find(std::string("\n  ") + setting), std::string::npos) << setting;
}
