// Broken and hostile input against the built program, as one table: every
// case ends in a defined way (a normal end, the door's error report, or the
// run-time error path with its line), never a crash, a hang or a lost
// listing.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include "e2e/counting_run.h"

using namespace counting_run;

namespace {

// The listing entry that the logs built from Download("GAME.ZIP") count against.
const std::string kGame = "GAME.ZIP     12345  A game";
const std::string kConfig = "DIR=C:\\FILES\\FILES.BBS\r\n";

// The disk search's finds are taken, so the cases that send it through
// loops and locked directories see it to the end of a night.
RunResult RunLimited(const TempTree& tree, const std::vector<std::string>& args = {}) {
    // The run goes through timeout with SIGKILL after 60 seconds, so a door that hangs ends with a
    // status EndedInADefinedWay rejects instead of stalling the suite.
    std::vector<std::string> all{"-s", "KILL", "60", TALLYMERE_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    return testing_support::RunBinary(
        "/usr/bin/timeout", all, tree.Path("BBS"),
        {{"TALLYMERE_DRIVE_C", tree.root()}, {"TALLYMERE_REPORT_PAUSE_MS", "0"}, {"TALLYMERE_DISK_SEARCH", "use"}});
}

// A fixed seed gives the same bytes on every run, since the standard lays down what mt19937
// yields, so a failing case can be repeated. Each case passes its own seed. Only the low eight
// bits of each number are kept, so NULs, line ends and bytes above 127 can all turn up.
std::string Garbage(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// The ways a run may end: 0, 255 (the door's error report), 1 (a host
// setting) or a run-time error whose line ends the screen.
::testing::AssertionResult EndedInADefinedWay(const RunResult& r) {
    // 255 has to be let through here, before the next test takes everything from 128 up as a
    // crash. A run killed by timeout comes back as 137, that is 128 plus signal 9, and fails
    // there.
    if (r.exitCode == 0 || r.exitCode == 255 || r.exitCode == 1) return ::testing::AssertionSuccess();
    if (r.exitCode < 0 || r.exitCode >= 128)
        return ::testing::AssertionFailure() << "crashed, was killed or hung (" << r.exitCode << ")\n" << r.err;
    // What is left is 2 to 127, padded to three digits as the screen shows it: exit 3 must stand
    // there as "003".
    char code[8];
    std::snprintf(code, sizeof code, "%03d", r.exitCode);
    // The last match is taken, because the error line must end the screen. The code is read 14
    // characters on, the length of "Runtime error ", and from the match to the end there may be at
    // most 34 bytes: 17 for the words and code, 17 for the rest of the line. More output after it
    // fails the case.
    std::size_t at = r.out.rfind("Runtime error ");
    if (at != std::string::npos && r.out.compare(at + 14, 3, code) == 0 && r.out.size() - at <= 34)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "exit " << r.exitCode << " without its run-time error line:\n"
                                         << Visible(
                                                r.out.substr(r.out.size() - std::min<std::size_t>(200, r.out.size())));
}

// One row of the table. make fills an empty tree before the run; check looks at the result
// afterwards and may be left out, and then only the rules common to all cases apply.
struct Case {
    const char* name;
    std::function<void(TempTree&)> make;
    std::function<void(const TempTree&, const RunResult&)> check = nullptr;
};

// A night that would count normally: one listing, a TALM.CFG that names it, and the log in BBS,
// the directory the run starts in. Cases call this first and then spoil one part.
void Standard(TempTree& t, const std::string& listing, const std::string& log) {
    t.Write("FILES/FILES.BBS", listing);
    t.Write("BBS/TALM.CFG", kConfig);
    t.Write("BBS/DOWNLOAD.TXT", log);
}

}  // namespace

TEST(HostileInput, EveryCaseEndsInADefinedWayAndNoListingIsLost) {
    const std::string oneDownload = Crlf({Download("GAME.ZIP")});
    const std::string bigLine(10 * 1024 * 1024, 'x');
    const std::vector<Case> cases = {
        {"binary garbage as the listing", [&](TempTree& t) { Standard(t, Garbage(64 * 1024, 1), oneDownload); }},
        {"binary garbage as the log", [&](TempTree& t) { Standard(t, Crlf({kGame}), Garbage(64 * 1024, 2)); }},
        {"binary garbage as TALM.CFG",
         [&](TempTree& t) {
             Standard(t, Crlf({kGame}), oneDownload);
             t.Write("BBS/TALM.CFG", Garbage(8 * 1024, 3));
         }},
        {"NUL bytes in every file",
         [&](TempTree& t) {
             // The strings with a NUL inside are built with an explicit length; from the bare
             // literal they would end at the first NUL and the case would test nothing.
             Standard(
                 t, Crlf({kGame, std::string("  a\0b", 5)}),
                 Crlf({std::string("(D),JOHN\0DOE,08-14-2026,21:05,GAME.ZIP,Z,2,1150", 45), Download("GAME.ZIP")}));
             // The literal has 33 characters, so a length of 34 takes in its closing NUL as well,
             // and the file ends in a NUL after the last line end.
             t.Write("BBS/TALM.CFG", std::string("DIR=C:\\FILES\\FILES.BBS\r\n\0\0DIR=\0\r\n", 34));
         },
         [](const TempTree& t, const RunResult& r) {
             EXPECT_EQ(r.exitCode, 0);
             // The good entry and the good log line must still meet, whatever the NULs did to the
             // lines beside them.
             EXPECT_NE(t.Read("FILES/FILES.BBS").find("Times Downloaded: "), std::string::npos);
         }},
        {"a 10 MB listing line with no line end",
         [&](TempTree& t) { Standard(t, Crlf({kGame}) + bigLine, oneDownload); },
         [](const TempTree& t, const RunResult& r) {
             EXPECT_EQ(r.exitCode, 0);
             // The size shows that the long line was written back whole and not cut to some buffer
             // length.
             EXPECT_GE(t.Read("FILES/FILES.BBS").size(), 10u * 1024 * 1024);
         }},
        {"a 10 MB log line with no line end", [&](TempTree& t) { Standard(t, Crlf({kGame}), oneDownload + bigLine); }},
        {"no final line end anywhere",
         [&](TempTree& t) {
             Standard(t, kGame, Download("GAME.ZIP"));
             t.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\FILES.BBS");
         },
         [](const TempTree& t, const RunResult& r) {
             EXPECT_EQ(r.exitCode, 0);
             // The listing goes on ending without a line end.
             EXPECT_EQ(t.Read("FILES/FILES.BBS"), kGame + "\r\n" + CountLine("1"));
         }},
        {"a log of only commas",
         [&](TempTree& t) {
             Standard(t, Crlf({kGame}), Crlf({",,,,,,,,", ",", ",D,,,,,,", std::string(300, ',')}));
         },
         [](const TempTree&, const RunResult& r) { EXPECT_EQ(r.exitCode, 0); }},
        {"names with bytes above 127",
         [&](TempTree& t) {
             // The first name is byte 8E followed by PFEL.ZIP. The log spells both names with the
             // same bytes as the listing, and the check wants those bytes back unchanged with a
             // count of 1 each.
             Standard(t, Crlf({"\x8E\x50\x46\x45L.ZIP    1  Apfel", "\xC3\xA9t\xC3\xA9.ZIP    2  UTF-8"}),
                      Crlf({Download("\x8E\x50\x46\x45L.ZIP"), Download("\xC3\xA9t\xC3\xA9.ZIP")}));
         },
         [](const TempTree& t, const RunResult& r) {
             EXPECT_EQ(r.exitCode, 0);
             EXPECT_EQ(t.Read("FILES/FILES.BBS"), Crlf({"\x8E\x50\x46\x45L.ZIP    1  Apfel", CountLine("1"),
                                                        "\xC3\xA9t\xC3\xA9.ZIP    2  UTF-8", CountLine("1")}));
         }},
        {"a TALM.DAT whose size is no multiple of 106",
         [&](TempTree& t) {
             Standard(t, Crlf({kGame}), oneDownload);
             // 262 bytes: two times 106 and 50 over.
             t.Write("BBS/TALM.DAT", Garbage(106 * 2 + 50, 4));
         }},
        {"symlink loops and a link to itself under the searched drive",
         [&](TempTree& t) {
             Standard(t, Crlf({kGame}), "");
             // With the log gone from BBS and placed in LOGS, the run has to search the drive for
             // it and so must walk past the traps in AAA.
             std::filesystem::remove(t.Path("BBS/DOWNLOAD.TXT"));
             t.Write("LOGS/DOWNLOAD.TXT", oneDownload);
             t.MakeDir("AAA");
             // A and B point at each other, DOWNLOAD.TXT at itself, UP at the top of the drive and
             // HERE at its own directory. A search that followed them without a limit would never
             // end. A failed ASSERT here leaves only this lambda; the run still takes place.
             ASSERT_EQ(symlink("B", t.Path("AAA/A").c_str()), 0);
             ASSERT_EQ(symlink("A", t.Path("AAA/B").c_str()), 0);
             ASSERT_EQ(symlink("DOWNLOAD.TXT", t.Path("AAA/DOWNLOAD.TXT").c_str()), 0);
             ASSERT_EQ(symlink("..", t.Path("AAA/UP").c_str()), 0);
             ASSERT_EQ(symlink(".", t.Path("AAA/HERE").c_str()), 0);
         },
         [](const TempTree& t, const RunResult& r) {
             EXPECT_EQ(r.exitCode, 0);
             // The search finds the listing itself under C:\FILES.
             EXPECT_EQ(t.Read("FILES/FILES.BBS"), Crlf({kGame, CountLine("1")}));
         }},
        {"an unreadable directory under the searched drive",
         [&](TempTree& t) {
             Standard(t, Crlf({kGame}), "");
             std::filesystem::remove(t.Path("BBS/DOWNLOAD.TXT"));
             t.Write("LOGS/DOWNLOAD.TXT", oneDownload);
             // Root reads it anyway: the same night either way.
             t.Write("AAA/SECRET/DOWNLOAD.TXT", oneDownload);
             // The inner directory is locked first: once AAA has mode 0, a user other than root
             // can no longer reach SECRET. The check unlocks them in the opposite order for the
             // same reason.
             ASSERT_EQ(chmod(t.Path("AAA/SECRET").c_str(), 0), 0);
             ASSERT_EQ(chmod(t.Path("AAA").c_str(), 0), 0);
         },
         [](const TempTree& t, const RunResult& r) {
             EXPECT_EQ(r.exitCode, 0);
             EXPECT_EQ(t.Read("FILES/FILES.BBS"), Crlf({kGame, CountLine("1")}));
             (void)chmod(t.Path("AAA").c_str(), 0755);
             (void)chmod(t.Path("AAA/SECRET").c_str(), 0755);
         }},
        {"a listing that is a directory",
         [&](TempTree& t) {
             Standard(t, Crlf({kGame}), oneDownload);
             // The path now names the directory that holds FILES.BBS. The file itself stays, so
             // the loop below can still see that it was not harmed.
             t.Write("BBS/TALM.CFG", "DIR=C:\\FILES\r\n");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree t;
        c.make(t);
        // Taken after make and before the run. An empty text, from a missing or empty listing,
        // turns the comparison below off.
        std::string listingBefore = t.Exists("FILES/FILES.BBS") ? t.Read("FILES/FILES.BBS") : "";
        RunResult r = RunLimited(t);
        EXPECT_TRUE(EndedInADefinedWay(r));
        if (!listingBefore.empty()) {
            ASSERT_TRUE(t.Exists("FILES/FILES.BBS"));
            // Counting only adds to these listings, so one that came out shorter has lost
            // something. This holds for garbage too, where no exact result is given.
            EXPECT_GE(t.Read("FILES/FILES.BBS").size(), listingBefore.size());
        }
        if (c.check) c.check(t, r);
    }
}

// Every real drop file cut short at every length: the door reads what is
// there or reports the file, and never crashes or hangs.
TEST(HostileInput, DropFilesCutShortAtEveryLength) {
    // sample is the file under tests/data/dropfiles, name what it is called in the door's
    // directory, and switchText the parameter that points the door to it.
    struct Drop {
        const char* sample;
        const char* name;
        const char* switchText;
    };
    const Drop drops[] = {
        {"DOOR.SYS.roo", "DOOR.SYS", "/D:C:\\DOOR"},
        {"DOOR32.SYS.godoors-talisman", "DOOR32.SYS", "/3:C:\\DOOR"},
        {"DORINFO1.DEF.jezebel", "DORINFO1.DEF", "/R:C:\\DOOR"},
        {"CHAIN.TXT.dominion", "CHAIN.TXT", "/4:C:\\DOOR"},
    };
    for (const Drop& d : drops) {
        std::ifstream in(std::string(TALLYMERE_SOURCE_DIR) + "/tests/data/dropfiles/" + d.sample, std::ios::binary);
        std::string whole((std::istreambuf_iterator<char>(in)), {});
        // A sample that cannot be opened reads as empty, and the loop would then pass after trying
        // nothing but an empty file.
        ASSERT_FALSE(whole.empty()) << d.sample;
        TempTree t;
        t.MakeDir("BBS");
        // Both ends are included: a file of n bytes takes n + 1 runs, from the empty file to the
        // whole one. The tree is shared, and each run gets the next cut under the same name.
        for (std::size_t n = 0; n <= whole.size(); ++n) {
            t.Write(std::string("DOOR/") + d.name, whole.substr(0, n));
            RunResult r = RunLimited(t, {d.switchText, "/L"});
            // The first bad cut ends the test, and its length in the message is enough to repeat
            // it.
            ASSERT_TRUE(EndedInADefinedWay(r)) << d.sample << " cut at " << n;
        }
    }
}
