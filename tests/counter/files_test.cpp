#include "counter/files.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>

#include "counter_fixture.h"
#include "platform/process.h"

namespace {

class CounterFiles : public CounterTree {};

TEST(DriveOfPath, LetterBeforeAColon) {
    EXPECT_EQ(DriveOfPath("C:\\FILES"), 3);
    EXPECT_EQ(DriveOfPath("a:X"), 1);
    EXPECT_EQ(DriveOfPath("z:"), 26);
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
    ASSERT_EQ(platform::ChDir("C:\\BBS\\NODE1"), 0);

    PathText name = "ALLFILES.BBS";
    EXPECT_TRUE(SearchDisk(name));
    EXPECT_EQ(name.str(), "C:\\AREAS\\CPM\\UTILS\\ALLFILES.BBS");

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
    tree.Write("LOGS/DL.TXT",
               "(D),A\r\nupload line\rlast\x1A"
               "after the end");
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
