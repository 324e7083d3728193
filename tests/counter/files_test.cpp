#include "counter/files.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>

#include "counter_fixture.h"
#include "platform/process.h"

namespace {

using Files = std::vector<std::string>;

class CounterFiles : public CounterTree {
protected:
    Files Names(const std::string& dir) const {
        Files names;
        for (const auto& e : std::filesystem::directory_iterator(tree.Path(dir)))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    void SetStamp(const std::string& relative, std::chrono::sys_seconds when) const {
        std::filesystem::last_write_time(tree.Path(relative), std::chrono::file_clock::from_sys(when));
    }

    std::chrono::sys_seconds StampOf(const std::string& relative) const {
        return std::chrono::floor<std::chrono::seconds>(
            std::chrono::file_clock::to_sys(std::filesystem::last_write_time(tree.Path(relative))));
    }
};

// ---- CopyFiles: names made from the destination ----

struct WildcardCase {
    const char* name;
    std::string source;
    std::string destination;
    Files made;  // what the destination directory holds afterwards
};
void PrintTo(const WildcardCase& c, std::ostream* os) { *os << c.name; }

class CopyFilesNames : public CounterFiles, public ::testing::WithParamInterface<WildcardCase> {};

TEST_P(CopyFilesNames, DestinationNamesFromTheEntries) {
    const WildcardCase& c = GetParam();
    for (const char* n : {"GAME.ZIP", "README", "AB.TXT", "LONGNAME.ZIP"}) tree.Write(std::string("SRC/") + n, n);
    tree.MakeDir("DST");
    CopyFiles(c.source, c.destination);
    EXPECT_EQ(Names("DST"), c.made);
    for (const auto& made : c.made) EXPECT_FALSE(tree.Read("DST/" + made).empty()) << made;
    EXPECT_EQ(Screen(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyFilesNames,
    ::testing::Values(
        WildcardCase{"PlainName", "C:\\SRC\\GAME.ZIP", "C:\\DST\\NEW.ZIP", {"NEW.ZIP"}},
        WildcardCase{"RelativeNames", "..\\SRC\\GAME.ZIP", "..\\DST\\NEW.ZIP", {"NEW.ZIP"}},
        WildcardCase{"IntoADirectory", "C:\\SRC\\*.ZIP", "C:\\DST", {"GAME.ZIP", "LONGNAME.ZIP"}},
        WildcardCase{"SourceDirectory", "C:\\SRC", "C:\\DST", {"AB.TXT", "GAME.ZIP", "LONGNAME.ZIP", "README"}},
        WildcardCase{"StarExtension", "C:\\SRC\\GAME.ZIP", "C:\\DST\\*.BAK", {"GAME.BAK"}},
        WildcardCase{"StarAfterPrefix", "C:\\SRC\\*.ZIP", "C:\\DST\\X*.*", {"XAME.ZIP", "XONGNAME.ZIP"}},
        WildcardCase{"StarPastAShortName", "C:\\SRC\\AB.TXT", "C:\\DST\\ABCDE*.*", {"ABCDE.TXT"}},
        WildcardCase{"StarInExtension", "C:\\SRC\\GAME.ZIP", "C:\\DST\\OLD.Z*", {"OLD.ZIP"}},
        WildcardCase{"QuestionTakesTheSameColumn", "C:\\SRC\\GAME.ZIP", "C:\\DST\\?OPY.Z?P", {"GOPY.ZIP"}},
        WildcardCase{"QuestionPastTheNameDropped", "C:\\SRC\\AB.TXT", "C:\\DST\\AB?.TXT", {"AB.TXT"}},
        WildcardCase{"OnlyTheFirstQuestionFilled", "C:\\SRC\\GAME.ZIP", "C:\\DST\\??X.ZIP", {"G?X.ZIP"}},
        WildcardCase{"NoExtensionForQuestion", "C:\\SRC\\README", "C:\\DST\\*.?", {"README"}},
        WildcardCase{"NothingMatchesNothingMade", "C:\\SRC\\*.EXE", "C:\\DST\\*.*", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CounterFiles, OverwrittenDestinationIsReportedAfterTheCopy) {
    tree.Write("SRC/GAME.ZIP", "new");
    tree.Write("SRC/AB.TXT", "ab");
    tree.Write("DST/GAME.BAK", "old and longer");
    CopyFiles("C:\\SRC\\*.*", "C:\\DST\\*.BAK");
    EXPECT_EQ(tree.Read("DST/GAME.BAK"), "new");
    EXPECT_EQ(tree.Read("DST/AB.BAK"), "ab");
    EXPECT_EQ(Screen(), "GAME.ZIP already exists\r\n");
}

TEST_F(CounterFiles, CopyToANewNameKeepsStampAndSourceAttributes) {
    tree.Write("BBS/TEMP.FIL", "listing\r\n");
    SetStamp("BBS/TEMP.FIL", std::chrono::sys_days{std::chrono::year{2001} / 2 / 3} + std::chrono::hours{4} +
                                 std::chrono::minutes{5} + std::chrono::seconds{7});
    std::filesystem::permissions(tree.Path("BBS/TEMP.FIL"), std::filesystem::perms::owner_read);
    tree.MakeDir("FILES");

    CopyFiles("TEMP.FIL", "C:\\FILES\\FILES.BBS");

    EXPECT_EQ(tree.Read("FILES/FILES.BBS"), "listing\r\n");
    // DOS keeps seconds in steps of two.
    EXPECT_EQ(StampOf("FILES/FILES.BBS"), StampOf("BBS/TEMP.FIL") - std::chrono::seconds{1});
    EXPECT_EQ(std::filesystem::status(tree.Path("BBS/TEMP.FIL")).permissions(), std::filesystem::perms::owner_read);
    EXPECT_EQ(Names("FILES"), Files{"FILES.BBS"});
    EXPECT_EQ(Screen(), "");
}

TEST_F(CounterFiles, MissingSourceCopiesNothingSilently) {
    tree.MakeDir("DST");
    CopyFiles("C:\\SRC\\NOSUCH.ZIP", "C:\\DST\\X.ZIP");
    CopyFiles("C:\\NOWHERE\\*.*", "C:\\DST");
    EXPECT_TRUE(Names("DST").empty());
    EXPECT_EQ(Screen(), "");
}

TEST_F(CounterFiles, LongHostNameDestinationRewrittenUnderItsOwnName) {
    tree.Write("BBS/TEMP.FIL", "new\r\n");
    tree.Write("FILES/files-uploads.bbs", "old\r\n");
    CopyFiles("TEMP.FIL", "C:\\FILES\\FILES-UPLOADS.BBS");
    EXPECT_EQ(Names("FILES"), Files{"files-uploads.bbs"});
    EXPECT_EQ(tree.Read("FILES/files-uploads.bbs"), "new\r\n");
    EXPECT_EQ(Screen(), "TEMP.FIL already exists\r\n");
}

// ---- CopyOneFile: the room check ----

TEST_F(CounterFiles, ExactFitIsRefusedOneMoreByteIsEnough) {
    tree.Write("BBS/TEMP.FIL", std::string(5120 * 2 + 7, 'x'));
    tree.Write("FILES/FILES.BBS", "old");
    const std::int64_t size = 5120 * 2 + 7;

    for (std::int64_t room : {std::int64_t{-1}, std::int64_t{0}, size}) {
        platform::OverrideDiskFree(3, room);
        EXPECT_FALSE(CopyOneFile("TEMP.FIL", "C:\\FILES\\FILES.BBS")) << room;
        EXPECT_EQ(tree.Read("FILES/FILES.BBS"), "old") << room;
        EXPECT_EQ(Names("FILES"), Files{"FILES.BBS"}) << room;
    }
    platform::OverrideDiskFree(3, size + 1);
    EXPECT_TRUE(CopyOneFile("TEMP.FIL", "C:\\FILES\\FILES.BBS"));
    EXPECT_EQ(tree.Read("FILES/FILES.BBS"), std::string(size, 'x'));
    EXPECT_EQ(Names("FILES"), Files{"FILES.BBS"});
    EXPECT_EQ(tree.Read("BBS/TEMP.FIL"), std::string(size, 'x'));
}

TEST_F(CounterFiles, CopyFailingPartWayLeavesNoScratchAndTheDestinationAsItWas) {
    tree.Write("BBS/TEMP.FIL", std::string(5120 * 3, 'n'));
    tree.Write("FILES/FILES.BBS", "old");
    platform::OverrideDiskFree(3, 1 << 20);
    // The host refuses to let any file of this process grow past 6000 bytes:
    // the second block of the copy fails.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 6000;
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int runtimeError = 0;
    try {
        CopyOneFile("TEMP.FIL", "C:\\FILES\\FILES.BBS");
    } catch (const platform::ProgramEnd& end) {
        runtimeError = end.runtimeError;
    }
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(runtimeError, 101);
    EXPECT_EQ(Names("FILES"), Files{"FILES.BBS"});
    EXPECT_EQ(tree.Read("FILES/FILES.BBS"), "old");
}

TEST_F(CounterFiles, BlockSizedFileCopiedWhole) {
    tree.Write("BBS/TEMP.FIL", std::string(5120, 'y'));
    EXPECT_TRUE(CopyOneFile("TEMP.FIL", "COPY.FIL"));
    EXPECT_EQ(tree.Read("BBS/COPY.FIL"), std::string(5120, 'y'));
}

TEST(DriveOfPath, LetterBeforeAColon) {
    EXPECT_EQ(DriveOfPath("C:\\FILES"), 3);
    EXPECT_EQ(DriveOfPath("a:X"), 1);
    EXPECT_EQ(DriveOfPath("z:"), 26);
    EXPECT_EQ(DriveOfPath("\\FILES\\C:"), 0);
    EXPECT_EQ(DriveOfPath("FILES.BBS"), 0);
    EXPECT_EQ(DriveOfPath(""), 0);
}

// ---- SearchDisk ----

TEST_F(CounterFiles, EmptyNameIsReportedAndChangesNothing) {
    files.searchFound = true;
    PathText name;
    SearchDisk(name);
    EXPECT_EQ(Screen(), "Required parameter missing\r\n");
    EXPECT_TRUE(files.searchFound);
    EXPECT_TRUE(name.empty());
}

TEST_F(CounterFiles, SearchFindsAndComesBackToTheCurrentDirectory) {
    tree.Write("AREAS/CPM/UTILS/ALLFILES.BBS", "x");
    tree.MakeDir("BBS/NODE1");
    ASSERT_EQ(platform::ChDir("C:\\BBS\\NODE1"), 0);

    PathText name = "ALLFILES.BBS";
    SearchDisk(name);
    EXPECT_TRUE(files.searchFound);
    EXPECT_EQ(name.str(), "C:\\AREAS\\CPM\\UTILS\\ALLFILES.BBS");

    PathText missing = "NOSUCH.BBS";
    SearchDisk(missing);
    EXPECT_FALSE(files.searchFound);
    EXPECT_EQ(missing.str(), "NOSUCH.BBS");

    std::string dir;
    ASSERT_EQ(platform::GetDir(0, dir), 0);
    EXPECT_EQ(dir, "C:\\BBS\\NODE1");
    EXPECT_EQ(Screen(), "");
}

// ---- RotateDownloadLog ----

TEST_F(CounterFiles, RotationCreatesTheArchiveAndErasesLogAndCountFile) {
    tree.Write("LOGS/DL.TXT", "(D),A\r\nupload line\rlast\x1A" "after the end");
    tree.Write("BBS/TALM.DAT", std::string(106, '\0'));
    config.downloadLogPath = "C:\\LOGS\\DL.TXT";
    RotateDownloadLog();
    EXPECT_EQ(tree.Read("BBS/OLDDLS.TXT"), "(D),A\r\nupload line\r\nlast\r\n");
    EXPECT_FALSE(tree.Exists("LOGS/DL.TXT"));
    EXPECT_FALSE(tree.Exists("BBS/TALM.DAT"));

    tree.Write("LOGS/DL.TXT", "second\r\n");
    RotateDownloadLog();
    EXPECT_EQ(tree.Read("BBS/OLDDLS.TXT"), "(D),A\r\nupload line\r\nlast\r\nsecond\r\n");
}

}  // namespace
