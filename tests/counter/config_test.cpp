/*
 * Checks how TALM.CFG is turned into the global config. The tests write the file into the
 * fixture's tree, call ReadConfiguration, and look at the paths, their line numbers and the count
 * of listings. A file that cannot be used ends the run through platform::ProgramEnd, with its
 * message on stderr or on the screen, and the program state has to be made fresh before the next
 * read in the same test.
 */
#include "counter/config.h"

#include <algorithm>

#include "counter_fixture.h"
#include "platform/process.h"
#include "support/captured_stderr.h"
#include "support/program_state.h"

namespace {

TEST(UpperCase, LettersAToZOnly) {
    EXPECT_EQ(UpperCase("c:\\files\\Area-1.bbs").str(), "C:\\FILES\\AREA-1.BBS");
    // Bytes above 7F are left alone, and so is "{", the character right after "z".
    EXPECT_EQ(UpperCase("\x84\xe9z{").str(), "\x84\xe9Z{");
    EXPECT_EQ(UpperCase("").str(), "");
}

using ReadConfigurationTest = CounterTree;

TEST_F(ReadConfigurationTest, ValuesAsTheyStandUpperCasedWithTheirLines) {
    // The first path has exactly the 79 characters allowed. The DLST path starts at the eighth
    // character, whatever the three after the key are. "Dir=" is ignored for its case, and the 1A
    // byte ends the file. That byte is a literal of its own because the D of the next line would
    // otherwise be read as part of the hex escape.
    tree.Write("BBS/TALM.CFG", "DIR=" + std::string(79, 'a') + "\r\n" +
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
    EXPECT_EQ(config.listingLines[0], 1);
    EXPECT_EQ(config.listingLines[1], 3);
    EXPECT_EQ(config.downloadLogLine, 2);
}

// A path cut to what a path variable holds names another file: the run ends
// through the run-time error path (path not found), saying which line.
TEST_F(ReadConfigurationTest, PathLongerThanAPathHoldsEndsTheRun) {
    const std::string p80 = "C:\\" + std::string(75, 'X') + ".B";  // 80 characters
    ASSERT_EQ(p80.size(), 80u);
    struct Case {
        const char* name;
        std::string cfg;
        std::string told;  // empty: the run goes on
    } cases[] = {
        {"DIR= of 80", "DIR=A.BBS\r\nDIR=" + p80 + "\r\n",
         "tallymere: TALM.CFG line 2: the DIR= path \"" + p80 + "\" is 80 characters long, more than the 79"},
        {"DLST of 80", "DLST = " + p80 + "\r\n",
         "tallymere: TALM.CFG line 1: the DLST path \"" + p80 + "\" is 80 characters long, more than the 79"},
        {"a line past 255", "DIR=" + std::string(300, 'Y') + "\r\n",
         "tallymere: TALM.CFG line 1: the DIR= path \"" + std::string(251, 'Y') + "\" is at least 251 characters"},
        {"a long DLST that a later one replaces", "DLST = " + p80 + "\r\nDLST = C:\\DL.TXT\r\n", ""},
    };
    // In the third case 255 characters of the line are kept, and 255 - 4 for "DIR=" leaves 251, so
    // the message can only say "at least". In the last case the long DLST path does no harm
    // because a later one replaces it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tree.Write("BBS/TALM.CFG", c.cfg);
        testing_support::FreshProgramState();
        testing_support::CapturedStderr err;
        int runtimeError = 0;
        try {
            ReadConfiguration();
        } catch (const platform::ProgramEnd& end) {
            runtimeError = end.runtimeError;
            EXPECT_EQ(end.exitCode, 3);
        }
        std::string told = err.Text();
        if (c.told.empty()) {
            EXPECT_EQ(runtimeError, 0);
            EXPECT_EQ(told, "");
        } else {
            EXPECT_EQ(runtimeError, 3);
            // Searching backwards from position 0 tests whether the message starts with the
            // expected text; the rest of it is left open.
            EXPECT_EQ(told.rfind(c.told, 0), 0u) << told;
            EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
        }
    }
    EXPECT_EQ(Screen(), "");
}

TEST_F(ReadConfigurationTest, EmptyFileGivesTheDefaults) {
    tree.Write("BBS/TALM.CFG", "");
    // Stale values, to show that reading even an empty file sets the defaults again.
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
    testing_support::FreshProgramState();
    try {
        ReadConfiguration();
        FAIL() << "the run went on";
    } catch (const platform::ProgramEnd& end) {
        // Too many listings is an ordinary halt: exit code 0, no run-time error, and the message
        // goes to the screen.
        EXPECT_EQ(end.exitCode, 0);
        EXPECT_EQ(end.runtimeError, 0);
    }
    EXPECT_EQ(Screen(), "\r\nMore than 100 DIR= lines in TALM.CFG!\r\nProgram Terminated!\r\n\r\n");
}

}  // namespace
