#include "counter/config.h"

#include "counter_fixture.h"
#include "platform/process.h"

namespace {

TEST(UpperCase, LettersAToZOnly) {
    EXPECT_EQ(UpperCase("c:\\files\\Area-1.bbs").str(), "C:\\FILES\\AREA-1.BBS");
    EXPECT_EQ(UpperCase("\x84\xe9z{").str(), "\x84\xe9Z{");
    EXPECT_EQ(UpperCase("").str(), "");
}

using ReadConfigurationTest = CounterTree;

TEST_F(ReadConfigurationTest, ValuesAsTheyStandCutAndUpperCased) {
    tree.Write("BBS/TALM.CFG", "DIR=" + std::string(100, 'a') + "\r\n" +
                                   "DLSTxxxc:\\logs\\dl.txt\r\n"
                                   "DIR=c:\\files\\x.bbs \r\n"
                                   "Dir=C:\\IGNORED\r\n"
                                   "\x1A"
                                   "DIR=C:\\AFTER\\THE\\END\r\n");
    ReadConfiguration();
    EXPECT_EQ(config.listingCount, 2);
    EXPECT_EQ(config.listingPaths[0].str(), std::string(79, 'A'));
    EXPECT_EQ(config.listingPaths[1].str(), "C:\\FILES\\X.BBS ");
    EXPECT_EQ(config.downloadLogPath.str(), "C:\\LOGS\\DL.TXT");
}

TEST_F(ReadConfigurationTest, EmptyFileGivesTheDefaults) {
    tree.Write("BBS/TALM.CFG", "");
    config.listingCount = 7;
    config.downloadLogPath = "ELSEWHERE";
    ReadConfiguration();
    EXPECT_EQ(config.listingCount, 0);
    EXPECT_EQ(config.downloadLogPath.str(), "DOWNLOAD.TXT");
}

TEST_F(ReadConfigurationTest, HundredListingsFitTheTableOneMoreEndsTheRun) {
    std::string cfg;
    for (int i = 1; i <= 100; ++i) cfg += "DIR=L" + std::to_string(i) + ".BBS\r\n";
    tree.Write("BBS/TALM.CFG", cfg);
    ReadConfiguration();
    EXPECT_EQ(config.listingCount, 100);
    EXPECT_EQ(config.listingPaths[99].str(), "L100.BBS");
    EXPECT_EQ(Screen(), "");

    tree.Write("BBS/TALM.CFG", cfg + "DIR=L101.BBS\r\n");
    config = ConfigUnit{};
    try {
        ReadConfiguration();
        FAIL() << "the run went on";
    } catch (const platform::ProgramEnd& end) {
        EXPECT_EQ(end.exitCode, 0);
        EXPECT_EQ(end.runtimeError, 0);
    }
    EXPECT_EQ(Screen(), "\r\nMore than 100 DIR= lines in TALM.CFG!\r\nProgram Terminated!\r\n\r\n");
}

}  // namespace
