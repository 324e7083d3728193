/*
 * Checks how a drive number is read from a path, how the disk is searched for a file by name, and
 * how a finished log becomes part of the archive. The search and rotation cases call the functions
 * directly in a mapped tree, while the archive cases run a whole night through FreshNight and
 * compare OLDDLS.TXT byte for byte. Both ways expect the same archive: lines ended with CR LF,
 * added after what was there, and nothing from a Ctrl-Z on.
 */
#include "counter/files.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>

#include "counter_fixture.h"
#include "platform/process.h"
#include "support/fresh_units.h"

namespace {

class CounterFiles : public CounterTree {};

TEST(DriveOfPath, LetterBeforeAColon) {
    EXPECT_EQ(DriveOfPath("C:\\FILES"), 3);
    EXPECT_EQ(DriveOfPath("a:X"), 1);
    EXPECT_EQ(DriveOfPath("z:"), 26);
    // The colon has to be the second character. Here one comes later in the path, so the answer is
    // 0, the number that stands for no drive; A is 1.
    EXPECT_EQ(DriveOfPath("\\FILES\\C:"), 0);
    EXPECT_EQ(DriveOfPath("FILES.BBS"), 0);
    EXPECT_EQ(DriveOfPath(""), 0);
}

// ---- SearchDisk ----

TEST_F(CounterFiles, EmptyNameIsReportedAndFindsNothing) {
    PathText name;
    EXPECT_FALSE(SearchDisk(name));
    EXPECT_EQ(Screen(), "Required parameter missing\r\n");
    EXPECT_TRUE(name.empty());
}

TEST_F(CounterFiles, SearchFindsAndComesBackToTheCurrentDirectory) {
    tree.Write("AREAS/CPM/UTILS/ALLFILES.BBS", "x");
    tree.MakeDir("BBS/NODE1");
    // Starts below the C:\BBS the fixture enters, so a search that came back to the wrong
    // directory would show in the GetDir check.
    ASSERT_EQ(platform::ChDir("C:\\BBS\\NODE1"), 0);

    PathText name = "ALLFILES.BBS";
    EXPECT_TRUE(SearchDisk(name));
    EXPECT_EQ(name.str(), "C:\\AREAS\\CPM\\UTILS\\ALLFILES.BBS");

    // A hit is written into the argument itself, so a miss has to leave the caller's text as it
    // was.
    PathText missing = "NOSUCH.BBS";
    EXPECT_FALSE(SearchDisk(missing));
    EXPECT_EQ(missing.str(), "NOSUCH.BBS");

    std::string dir;
    ASSERT_EQ(platform::GetDir(0, dir), 0);
    EXPECT_EQ(dir, "C:\\BBS\\NODE1");
    EXPECT_EQ(Screen(), "");
}

// ---- RotateDownloadLog ----

TEST_F(CounterFiles, RotationCreatesTheArchiveAndErasesLogAndCountFile) {
    // One log with three line ends: CR LF, a lone CR, and a Ctrl-Z in mid-line. The literal is
    // split after \x1A because the escape would otherwise take in the hex digits that begin
    // "after".
    tree.Write("LOGS/DL.TXT",
               "(D),A\r\nupload line\rlast\x1A"
               "after the end");
    tree.Write("BBS/TALM.DAT", std::string(106, '\0'));
    config.downloadLogPath = "C:\\LOGS\\DL.TXT";
    RotateDownloadLog();
    EXPECT_EQ(tree.Read("BBS/OLDDLS.TXT"), "(D),A\r\nupload line\r\nlast\r\n");
    EXPECT_FALSE(tree.Exists("LOGS/DL.TXT"));
    EXPECT_FALSE(tree.Exists("BBS/TALM.DAT"));

    // The archive exists by now and TALM.DAT does not: the second rotation has to append, and to
    // manage without a count file.
    tree.Write("LOGS/DL.TXT", "second\r\n");
    RotateDownloadLog();
    EXPECT_EQ(tree.Read("BBS/OLDDLS.TXT"), "(D),A\r\nupload line\r\nlast\r\nsecond\r\n");
}

// The archive of a whole night is the log's lines, each ended with CR LF,
// up to a Ctrl-Z: taken as they lie when the import found every line so
// ended, made line by line otherwise.
struct ArchiveCase {
    const char* name;
    std::string log;
    std::string archived;
};
// GoogleTest calls this to print a parameter, so a failure shows the case's name instead of the
// object's bytes.
void PrintTo(const ArchiveCase& c, std::ostream* os) { *os << c.name; }

class NightsArchive : public CounterFiles, public ::testing::WithParamInterface<ArchiveCase> {};

TEST_P(NightsArchive, HoldsTheLogsLinesEachEndedWithCrLf) {
    const ArchiveCase& c = GetParam();
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\FILES.BBS\r\n");
    tree.Write("FILES/FILES.BBS", "GAME.ZIP     a game\r\n");
    tree.Write("BBS/DOWNLOAD.TXT", c.log);
    tree.Write("BBS/OLDDLS.TXT", "an earlier night\r\n");
    EXPECT_EQ(testing_support::FreshNight(), 0);
    EXPECT_EQ(tree.Read("BBS/OLDDLS.TXT"), "an earlier night\r\n" + c.archived);
    EXPECT_FALSE(tree.Exists("BBS/DOWNLOAD.TXT"));
}

// The number makes each line different, so a block lost, repeated or out of order shows. With CR
// LF, 20000 lines come to 868,890 bytes.
std::string Lines(int n, std::string_view end) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "(D),USER " + std::to_string(i) + ",08-14-2026,21:05,GAME.ZIP,Z" + std::string(end);
    return s;
}

const std::string kDl = "(D),ANN,08-14-2026,21:05,GAME.ZIP,Z";
// Longer than a block of the archive's copy.
const std::string kLong = "(U),ANN,08-14-2026,21:05,BIG.ZIP," + std::string(300 * 1024, 'x');

// The last case has its one bare LF after 20000 good lines, so a look at the start of the log
// cannot settle how to archive it. Ctrl-Z right after a line end adds no empty line, but in
// mid-line the part before it is kept and ended.
INSTANTIATE_TEST_SUITE_P(
    Logs, NightsArchive,
    ::testing::Values(
        ArchiveCase{"EveryLineWithCrLf", kDl + "\r\nupload\r\n\r\n" + kDl + "\r\n",
                    kDl + "\r\nupload\r\n\r\n" + kDl + "\r\n"},
        ArchiveCase{"ALineWithLfAlone", kDl + "\r\nupload\n" + kDl + "\r\n", kDl + "\r\nupload\r\n" + kDl + "\r\n"},
        ArchiveCase{"ALineWithCrAlone", kDl + "\rupload\r\n", kDl + "\r\nupload\r\n"},
        ArchiveCase{"LastLineWithoutAnEnd", kDl + "\r\n" + kDl, kDl + "\r\n" + kDl + "\r\n"},
        ArchiveCase{"CtrlZAfterALine", kDl + "\r\n\x1A" + "junk\r\n", kDl + "\r\n"},
        ArchiveCase{"CtrlZInALine", kDl + "\r\nup\x1A" + "junk\r\n", kDl + "\r\nup\r\n"},
        ArchiveCase{"ALineLongerThanABlock", kDl + "\r\n" + kLong + "\r\n" + kDl + "\r\n",
                    kDl + "\r\n" + kLong + "\r\n" + kDl + "\r\n"},
        ArchiveCase{"ManyBlocksOfLines", Lines(20000, "\r\n"), Lines(20000, "\r\n")},
        ArchiveCase{"ManyBlocksOneLfAtTheEnd", Lines(20000, "\r\n") + "x\n", Lines(20000, "\r\n") + "x\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
