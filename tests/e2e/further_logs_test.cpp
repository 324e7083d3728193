// Whole nights over DLST's log and a protocol driver's log named by a LOG=
// line: each download counted once into the listings and each line archived
// once into the archive of its log, also when runs are killed at every file
// operation and other programs write the log and the archive meanwhile.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>

#include "e2e/counting_run.h"

using namespace counting_run;

namespace {

// A DSZLOG line of a send of `path`.
std::string Sent(const std::string& path) {
    return "z  123456 28800 bps 3200 cps   0 errors     0 1024 " + path + " 1234";
}

class FurtherLogNight : public CountingRun {
protected:
    struct Night {
        std::string games, util, cfg, log, dsz;
    };

    Night MakeNight() const {
        const std::string root = std::filesystem::canonical(tree.root()).string();
        Night n;
        n.games = Crlf({"DOOM19S.ZIP   2388430  05-20-95  DOOM v1.9 shareware.",
                        "TETRIS.ZIP      12000  01-01-90  Tetris", CountLine("41")});
        n.util = Crlf({"PKZ204G.EXE    202574  02-01-93  PKZIP 2.04g", "LIST95.ZIP      88000  03-03-95  List"});
        n.cfg =
            "DIR=C:\\FILES\\GAMES\\FILES.BBS\r\nLOG=dszlog,C:\\BBS\\DSZLOG.TXT\r\nDIR=C:\\FILES\\UTIL\\FILES.BBS\r\n";
        std::vector<std::string> log, dsz;
        const char* names[] = {"DOOM19S.ZIP", "TETRIS.ZIP", "PKZ204G.EXE", "LIST95.ZIP", "NOSUCH.ZIP"};
        for (int i = 0; i < 12; ++i) log.push_back(Download(names[i % 5]));
        for (int i = 0; i < 10; ++i) {
            // DOS paths, host paths on the drive, and the odd failed send.
            if (i % 3 == 0) dsz.push_back(Sent("C:\\FILES\\UTIL\\" + std::string(names[(i + 2) % 5])));
            if (i % 3 == 1) dsz.push_back(Sent(root + "/FILES/GAMES/" + names[i % 5]));
            if (i % 3 == 2) dsz.push_back("L   4096 28800 bps 3200 cps   9 errors     0 1024 C:\\FILES\\X.ZIP 1");
        }
        dsz.push_back(Sent("/srv/elsewhere/DOOM19S.ZIP"));
        n.log = Crlf(log);
        n.dsz = Crlf(dsz);
        return n;
    }

    void Fresh(const Night& n) const {
        std::filesystem::remove_all(tree.Path("BBS"));
        std::filesystem::remove_all(tree.Path("FILES"));
        tree.Write("FILES/GAMES/FILES.BBS", n.games);
        tree.Write("FILES/UTIL/FILES.BBS", n.util);
        tree.Write("BBS/TALM.CFG", n.cfg);
        tree.Write("BBS/DOWNLOAD.TXT", n.log);
        tree.Write("BBS/DSZLOG.TXT", n.dsz);
        tree.Write("BBS/OLDDLS.TXT", "an earlier night\r\n");
    }

    // Nights until the logs the BBS and the driver go on with are counted.
    void Finish(const std::string& what) const {
        for (int n = 0; n < 4; ++n) {
            RunResult r = Run();
            EXPECT_EQ(r.exitCode, 0) << what << ": " << r.err;
            if (!tree.Exists("BBS/DOWNLOAD.TXT") && !tree.Exists("BBS/DSZLOG.TXT")) break;
        }
    }

    struct Result {
        std::string games, util, old, oldDsz;
        bool operator==(const Result&) const = default;
    };
    Result Final() const {
        auto read = [&](const char* f) { return tree.Exists(f) ? tree.Read(f) : std::string("(none)"); };
        return {read("FILES/GAMES/FILES.BBS"), read("FILES/UTIL/FILES.BBS"), read("BBS/OLDDLS.TXT"),
                read("BBS/OLDDSZ.TXT")};
    }

    std::vector<std::string> LeftOver() const {
        std::vector<std::string> left;
        for (const char* f : {"BBS/DOWNLOAD.TXT", "BBS/DSZLOG.TXT", "BBS/TALM.DAT", "BBS/TALM.JNL", "BBS/TALM.JN$"})
            if (tree.Exists(f)) left.push_back(f);
        for (const char* dir : {"BBS", "FILES/GAMES", "FILES/UTIL"})
            for (const auto& e : std::filesystem::directory_iterator(tree.Path(dir)))
                if (e.path().extension() == ".$$$") left.push_back(e.path().string());
        return left;
    }
};

TEST_F(FurtherLogNight, BothLogsCountedIntoEveryListingAndEachArchivedIntoItsOwn) {
    const Night n = MakeNight();
    Fresh(n);
    RunResult r = Run();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // DLST's log: DOOM19S and TETRIS 3 times, PKZ204G, LIST95 and NOSUCH
    // twice. DSZLOG, by DOS paths: PKZ204G, DOOM19S, LIST95, TETRIS; by
    // host paths: TETRIS, NOSUCH, PKZ204G. A path's last part counts
    // wherever the path lies; failed sends and the path on no drive count
    // nowhere.
    EXPECT_EQ(Visible(tree.Read("FILES/GAMES/FILES.BBS")),
              Visible(Crlf({"DOOM19S.ZIP   2388430  05-20-95  DOOM v1.9 shareware.", CountLine("4"),
                            "TETRIS.ZIP      12000  01-01-90  Tetris", CountLine("46")})));
    EXPECT_EQ(Visible(tree.Read("FILES/UTIL/FILES.BBS")),
              Visible(Crlf({"PKZ204G.EXE    202574  02-01-93  PKZIP 2.04g", CountLine("4"),
                            "LIST95.ZIP      88000  03-03-95  List", CountLine("3")})));
    ExpectRotated(n.log, "BBS/DOWNLOAD.TXT", "an earlier night\r\n");
    EXPECT_FALSE(tree.Exists("BBS/DSZLOG.TXT"));
    EXPECT_EQ(Visible(tree.Read("BBS/OLDDSZ.TXT")), Visible(n.dsz));
    EXPECT_FALSE(tree.Exists("BBS/TALM.JNL"));
    EXPECT_NE(r.out.find("Reading from DSZLOG.TXT file and converting to DATA files"), std::string::npos);
    EXPECT_NE(r.err.find("tallymere: C:\\BBS\\DSZLOG.TXT: 1 download names a host path on no mapped drive, not "
                         "counted (the first: /srv/elsewhere/DOOM19S.ZIP)"),
              std::string::npos)
        << r.err;

    // With DLST's log missing the further log is still counted, and the
    // screen says so as it says it for DLST's log alone.
    Fresh(n);
    std::filesystem::remove(tree.Path("BBS/DOWNLOAD.TXT"));
    r = Run();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(
        r.out.rfind(kBanner + "\r\nSearching for DOWNLOAD.TXT file...\r\n\r\nUnable to find any new downloads!\r\n", 0),
        0u)
        << Visible(r.out);
    EXPECT_FALSE(tree.Exists("BBS/DSZLOG.TXT"));
    EXPECT_EQ(tree.Read("BBS/OLDDSZ.TXT"), n.dsz);
    EXPECT_EQ(tree.Read("BBS/OLDDLS.TXT"), "an earlier night\r\n");
}

// The dry run tells each further log's night after DLST's, and changes
// nothing; a stopped night of a further log it does not guess past.
TEST_F(FurtherLogNight, DryRunTellsEachFurtherLogsNight) {
    const Night n = MakeNight();
    Fresh(n);
    auto dry = [&] {
        RunResult r = testing_support::RunBinary(TALLYMERE_BINARY, {"--dry-run"}, tree.Path("BBS"),
                                                 {{"TALLYMERE_DRIVE_C", tree.root()}});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    };
    std::string out = dry();
    EXPECT_NE(out.find("\nFurther log (TALM.CFG line 2): C:\\BBS\\DSZLOG.TXT, dszlog, 11 lines, 7 downloads to "
                       "import (and 1 download of host paths on no mapped drive): its night would count them into "
                       "the listings and append its lines to C:\\BBS\\OLDDSZ.TXT, then erase it.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(tree.Read("BBS/DSZLOG.TXT"), n.dsz);
    EXPECT_FALSE(tree.Exists("BBS/OLDDSZ.TXT"));

    std::filesystem::remove(tree.Path("BBS/DOWNLOAD.TXT"));
    out = dry();
    EXPECT_NE(out.find("\"Unable to find any new downloads!\" and go on with the further logs.\n\nFurther log "),
              std::string::npos)
        << out;

    tree.Write("BBS/TALM.JNL",
               "Tallymere night journal 1\r\nphase 1\r\nrecords 0\r\nlog 0 C:\\BBS\\DSZLOG.TXT\r\n"
               "further dszlog OLDDSZ.TXT\r\nend\r\n");
    out = dry();
    EXPECT_NE(out.find("A stopped night of C:\\BBS\\DSZLOG.TXT (dszlog, a LOG= line's log) would be finished first"),
              std::string::npos)
        << out;
    EXPECT_EQ(tree.Read("BBS/DSZLOG.TXT"), n.dsz);
}

TEST_F(FurtherLogNight, KilledAtEveryFileOperationThenFinishedCountsEachDownloadOnce) {
    const Night night = MakeNight();
    Fresh(night);
    ASSERT_EQ(Run().exitCode, 0);
    const Result expected = Final();
    ASSERT_NE(expected.oldDsz, "(none)");
    // After some kills the BBS and the driver log one more download each.
    const std::string extra = Crlf({Download("TETRIS.ZIP")});
    const std::string extraDsz = Crlf({Sent("C:\\FILES\\UTIL\\LIST95.ZIP")});
    Fresh(night);
    tree.Write("BBS/DOWNLOAD.TXT", night.log + extra);
    tree.Write("BBS/DSZLOG.TXT", night.dsz + extraDsz);
    Finish("unkilled, grown");
    const Result expectedGrown = Final();

    int killPoints = 0, failures = 0, inFurther = 0;
    for (long at = 1;; ++at) {
        Fresh(night);
        RunResult killed = RunKilledAt(at);
        if (killed.exitCode != 128 + SIGKILL) {
            ASSERT_EQ(killed.exitCode, 0) << killed.err;
            break;
        }
        ++killPoints;
        if (tree.Exists("BBS/TALM.JNL") && tree.Read("BBS/TALM.JNL").find("\r\nfurther dszlog ") != std::string::npos)
            ++inFurther;
        if (at % 5 == 0) {
            RunResult again = RunKilledAt(at % 41 + 1);
            if (again.exitCode != 128 + SIGKILL) {
                ASSERT_EQ(again.exitCode, 0) << again.err;
            }
        }
        bool grown = at % 3 == 1;
        if (grown) {
            for (auto [path, line] : {std::pair{"BBS/DOWNLOAD.TXT", extra}, std::pair{"BBS/DSZLOG.TXT", extraDsz}}) {
                std::string log = tree.Exists(path) ? tree.Read(path) : std::string();
                tree.Write(path, log + line);
            }
        }
        Finish("killed at " + std::to_string(at));
        Result got = Final();
        std::vector<std::string> left = LeftOver();
        if (!(got == (grown ? expectedGrown : expected)) || !left.empty()) {
            ++failures;
            ADD_FAILURE() << "killed at operation " << at
                          << (left.empty() ? ": counts or archives differ" : ": left behind " + left.front());
        }
    }
    std::fprintf(stderr, "kill points: %d (%d in the further log's night), failures: %d\n", killPoints, inFurther,
                 failures);
    EXPECT_GT(killPoints, 80);
    EXPECT_GT(inFurther, 20);
}

// The driver writes one more line into its log after the night moved it
// aside, and another program appends to OLDDSZ.TXT just before the night's
// first line goes in: whatever a killed run met, every line ends up once.
TEST_F(FurtherLogNight, KilledWhileOthersWriteTheFurtherLogLosesAndRepeatsNoLine) {
    const Night night = MakeNight();
    const std::string late = Sent("C:\\FILES\\GAMES\\TETRIS.ZIP") + " LATE";
    const std::string other = "an archiver's own line";
    testing_support::TempTree marks;
    auto met = [&](bool lateLine, bool otherLine) {
        std::map<std::string, std::string> more{{"TALLYMERE_TEST_MARKS", marks.root()},
                                                {"TALLYMERE_TEST_LOG_NAME", "DSZLOG.TXT"},
                                                {"TALLYMERE_TEST_ARCHIVE_NAME", "OLDDSZ.TXT"}};
        if (lateLine) more["TALLYMERE_TEST_LATE_LINE"] = late;
        if (otherLine) more["TALLYMERE_TEST_ARCHIVE_LINE"] = other;
        return more;
    };
    std::map<std::pair<bool, bool>, Result> expected;
    for (bool lateLine : {false, true})
        for (bool otherLine : {false, true}) {
            Fresh(night);
            tree.Write("BBS/OLDDSZ.TXT", "");
            RunResult whole = RunKilledAt(0, met(lateLine, otherLine));
            ASSERT_EQ(whole.exitCode, 0) << whole.err;
            Finish("unkilled");
            expected[{lateLine, otherLine}] = Final();
        }
    const Result& both = expected[std::pair{true, true}];
    ASSERT_NE(both.oldDsz.find(late), std::string::npos);
    ASSERT_NE(both.oldDsz.find(other), std::string::npos);
    const Result& neither = expected[std::pair{false, false}];
    ASSERT_NE(both.games, neither.games);

    int killPoints = 0, failures = 0;
    for (long at = 1;; ++at) {
        Fresh(night);
        tree.Write("BBS/OLDDSZ.TXT", "");
        std::filesystem::remove(marks.Path("late"));
        std::filesystem::remove(marks.Path("archive"));
        RunResult killed = RunKilledAt(at, met(true, true));
        if (killed.exitCode != 128 + SIGKILL) {
            ASSERT_EQ(killed.exitCode, 0) << killed.err;
            break;
        }
        ++killPoints;
        Finish("killed at " + std::to_string(at));
        const Result& want = expected[std::pair{marks.Exists("late"), marks.Exists("archive")}];
        Result got = Final();
        std::vector<std::string> left = LeftOver();
        if (!(got == want) || !left.empty()) {
            ++failures;
            ADD_FAILURE() << "killed at operation " << at
                          << (left.empty() ? ": counts or archives differ" : ": left behind " + left.front()) << "\n"
                          << Visible(got.oldDsz);
        }
    }
    std::fprintf(stderr, "kill points: %d, failures: %d\n", killPoints, failures);
    EXPECT_GT(killPoints, 80);
}

}  // namespace
