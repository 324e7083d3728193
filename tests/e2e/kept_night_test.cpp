// Whole runs of a night that cannot count: no listing of TALM.CFG where it
// says, or a path too long to hold. Such a night is kept whole for a run
// after TALM.CFG is put right, and ends through the run-time error path.
#include "e2e/counting_run.h"

using namespace counting_run;

namespace {

const std::string kGame = "GAME.ZIP     12345  A game";
// Expected in the cases where no listing could be used. The two cases with a path over 79
// characters get their own message and do not ask for this one.
const std::string kKept =
    "tallymere: no listing of TALM.CFG is where it says, so nothing could be counted: the night is kept (nothing "
    "imported, archived or erased) for a run after TALM.CFG is put right\n";

// takeFinds is for the case that lets the disk search's finds be used and still expects a kept
// night, because the search has nothing to offer for that path.
struct KeptCase {
    const char* name;
    std::string config;
    std::vector<std::string> told;  // lines standard error must hold
    bool takeFinds = false;
};
// GoogleTest finds this by argument lookup and prints the case's name in its messages; without it
// a parameter would be shown as raw bytes.
void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }

// Gives a path of exactly the length asked for. "C:\FILES\" takes 9 characters and ".BBS" 4, so 80
// leaves 67 X's. The length must be at least 13, or the unsigned subtraction wraps round.
std::string LongPath(std::size_t length) {
    std::string p = "C:\\FILES\\";
    return p + std::string(length - p.size() - 4, 'X') + ".BBS";
}

std::vector<KeptCase> KeptCases() {
    // It begins with the closing quote, so each case writes the path right up to it. That is how a
    // blank before or after the path is shown to be part of the name the door looked for.
    const std::string notThere = "\" is not there, and the disk search found none\n";
    return {
        {"TrailingBlank",
         "DIR=C:\\FILES\\FILES.BBS \r\n",
         {"tallymere: TALM.CFG line 1: the listing \"C:\\FILES\\FILES.BBS " + notThere, kKept}},
        {"BlankAfterTheKey",
         "DIR= C:\\FILES\\FILES.BBS\r\n",
         {"tallymere: TALM.CFG line 1: the listing \" C:\\FILES\\FILES.BBS" + notThere, kKept}},
        {"TypoInEveryLine",
         "; two areas\r\nDIR=C:\\FILSE\\FILES.BBS\r\nDIR=\r\n",
         {"tallymere: TALM.CFG line 2: the listing \"C:\\FILSE\\FILES.BBS" + notThere,
          "tallymere: TALM.CFG line 3 is a DIR= line with no path\n", kKept}},
        {"FoundOnlyElsewhere",
         "DIR=FILES.BBS\r\n",
         {"tallymere: the listing \"FILES.BBS\" of TALM.CFG line 1 is not there; the disk search found "
          "C:\\FILES\\FILES.BBS and left it alone. To count into it, make that line \"DIR=C:\\FILES\\FILES.BBS\".\n",
          kKept}},
        {"NowhereWithTheSearchsFindsTaken",
         "DIR=C:\\FILSE\\FILES.BBS\r\n",
         {"tallymere: TALM.CFG line 1: the listing \"C:\\FILSE\\FILES.BBS" + notThere, kKept},
         true},
        {"DirPathOver79",
         "DIR=C:\\FILES\\FILES.BBS\r\nDIR=" + LongPath(80) + "\r\n",
         {"tallymere: TALM.CFG line 2: the DIR= path \"" + LongPath(80) +
          "\" is 80 characters long, more than the 79 a path can hold; the night is kept (nothing counted, archived "
          "or erased) until it is shortened\n"}},
        {"DlstPathOver79",
         "DLST = " + LongPath(90) + "\r\nDIR=C:\\FILES\\FILES.BBS\r\n",
         {"tallymere: TALM.CFG line 1: the DLST path \"" + LongPath(90) + "\" is 90 characters long"}},
    };
}

// The fixture of the other counting runs, set up afresh for each KeptCase.
class KeptNight : public CountingRun, public ::testing::WithParamInterface<KeptCase> {};

// Two nights in one tree: the first must leave everything as it was, and the second, with only
// TALM.CFG changed, must count the same log. The listing is there in every case, so only the
// configuration stands in the way.
TEST_P(KeptNight, NothingImportedArchivedOrErased) {
    const KeptCase& c = GetParam();
    tree.Write("BBS/TALM.CFG", c.config);
    tree.Write("FILES/FILES.BBS", Crlf({kGame}));
    tree.Write("BBS/OLDDLS.TXT", "old\r\n");
    WriteLog({Download("GAME.ZIP")});
    if (c.takeFinds) TakeSearchFinds();

    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 3) << r.err;
    // An ASSERT, because substr throws when it is asked to start past the end of a shorter output.
    ASSERT_GE(r.out.size(), kBanner.size());
    EXPECT_EQ(Visible(r.out.substr(0, kBanner.size())), Visible(kBanner));
    // The exit code and the number on the screen must agree: 3 and "003".
    EXPECT_NE(RunTimeErrorLocation(r.out.substr(kBanner.size()), "003"), "") << Visible(r.out);
    for (const std::string& line : c.told) EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    EXPECT_EQ(tree.Read("BBS/DOWNLOAD.TXT"), Crlf({Download("GAME.ZIP")}));
    EXPECT_EQ(tree.Read("BBS/OLDDLS.TXT"), "old\r\n");
    EXPECT_EQ(tree.Read("FILES/FILES.BBS"), Crlf({kGame}));
    // The exact directory shows that the night left no data file, journal or scratch file behind,
    // which reading the three known files would not.
    EXPECT_EQ(Listing("BBS"), (std::vector<std::string>{"DOWNLOAD.TXT", "OLDDLS.TXT", "TALM.CFG"}));

    // Put right, the next night counts what was kept.
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\FILES.BBS\r\n");
    RunResult next = Run();
    EXPECT_EQ(next.exitCode, 0) << next.err;
    // A count of 1 shows that the kept download was counted once, and not already taken in by the
    // failed night.
    EXPECT_EQ(tree.Read("FILES/FILES.BBS"), Crlf({kGame, CountLine("1")}));
    // The earlier archive text goes in as well, since OLDDLS.TXT was there before the first night.
    ExpectRotated(Crlf({Download("GAME.ZIP")}), "BBS/DOWNLOAD.TXT", "old\r\n");
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, KeptNight, ::testing::ValuesIn(KeptCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// One usable listing is enough for a normal night. The blank at the end of the first line is part
// of the name, as the quoted message shows.
TEST_F(CountingRun, AListingMissingBesideAFoundOneIsNamedAndTheOtherCounted) {
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\GONE.BBS \r\nDIR=C:\\FILES\\FILES.BBS\r\n");
    tree.Write("FILES/FILES.BBS", Crlf({kGame}));
    WriteLog({Download("GAME.ZIP")});

    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The whole screen is compared, so a "Checking" line for the missing listing would fail here;
    // that one is told on standard error alone.
    EXPECT_EQ(Visible(r.out),
              Visible(ImportScreen(1) + "Checking C:\\FILES\\FILES.BBS\r\n" + ShowCount("GAME.ZIP     ", " 1")));
    EXPECT_NE(r.err.find("tallymere: listing not found: \"C:\\FILES\\GONE.BBS \" (TALM.CFG line 1); its downloads go "
                         "uncounted tonight\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(tree.Read("FILES/FILES.BBS"), Crlf({kGame, CountLine("1")}));
    // The log is rotated as usual: a partly counted night is not kept for a later run.
    ExpectRotated(Crlf({Download("GAME.ZIP")}));
}

// Set with nothing after "=" is refused as a drive setting that names no
// directory is, not taken for the host's "/".
TEST_F(CountingRun, AnEmptyDriveSettingIsRefusedAsOneThatNamesNoDirectory) {
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\FILES.BBS\r\n");
    WriteLog({Download("GAME.ZIP")});
    struct Case {
        std::string value;
        std::string told;
    } cases[] = {
        {"",
         "tallymere: TALLYMERE_DRIVE_C is set but empty; give the host directory that is drive C:, or leave it "
         "unset\n"},
        {tree.Path("NOWHERE"),
         "tallymere: TALLYMERE_DRIVE_C names \"" + tree.Path("NOWHERE") + "\", which is not a directory\n"},
    };
    // Both settings run in the same tree, which works only because a refused run changes nothing;
    // the last two checks make sure of that each time round.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        RunResult r =
            testing_support::RunBinary(TALLYMERE_BINARY, {}, tree.Path("BBS"), {{"TALLYMERE_DRIVE_C", c.value}});
        EXPECT_EQ(r.exitCode, 1);
        // No output at all, not even the banner: the setting is refused before the door starts its
        // screen.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.told);
        EXPECT_EQ(tree.Read("BBS/DOWNLOAD.TXT"), Crlf({Download("GAME.ZIP")}));
        EXPECT_EQ(Listing("BBS"), (std::vector<std::string>{"DOWNLOAD.TXT", "TALM.CFG"}));
    }
}

}  // namespace
