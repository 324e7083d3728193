// The identity texts and ZEPLOG, which moves the error log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/drive_fixture.h"
#include "support/program_state.h"
#include "terminal/identity.h"

using testing_support::MappedTreeTest;

// ZEPLOG belongs to the whole process, so its value is saved before each test and put back
// afterwards; otherwise the last case tried would reach later tests.
class Identity : public MappedTreeTest {
protected:
    void SetUp() override {
        MappedTreeTest::SetUp();
        testing_support::FreshProgramState();
        const char* v = std::getenv("ZEPLOG");
        if (v) saved_ = v;
    }
    void TearDown() override {
        if (saved_.empty())
            unsetenv("ZEPLOG");
        else
            setenv("ZEPLOG", saved_.c_str(), 1);
        testing_support::FreshProgramState();
        MappedTreeTest::TearDown();
    }

private:
    std::string saved_;
};

TEST_F(Identity, EachTextByItsNumber) {
    // Every reader takes its own number; numbers outside 1-6 change nothing.
    for (int n = 1; n <= 6; ++n) SetIdentityText(n, "TEXT" + std::to_string(n));
    EXPECT_EQ(DocFileName(), "TEXT1");
    EXPECT_EQ(HallOfFameDefaultName(), "TEXT2");
    EXPECT_EQ(ErrorLogName(), "TEXT4");
    EXPECT_EQ(ProgramName(), "TEXT5");
    EXPECT_EQ(ProgramVersion(), "TEXT6");
    const auto before = identity.identityText;
    SetIdentityText(0, "X");
    SetIdentityText(7, "X");
    SetIdentityText(-1, "X");
    EXPECT_EQ(identity.identityText, before);
    // A text is cut, not refused, when too long: of 100 characters the first 79 stay.
    SetIdentityText(5, std::string(100, 'N'));
    EXPECT_EQ(ProgramName(), std::string(79, 'N'));
}

// Each case sets ZEPLOG, runs IdentityStart and reads the resulting name. A value without a dot is
// taken as a directory and gets ERR.LOG added; one with a dot anywhere is taken as the file
// itself. If the place cannot be used, the plain default ERR.LOG stays.
TEST_F(Identity, ZeplogMovesTheErrorLog) {
    struct Case {
        const char* what;
        const char* value;  // nullptr: unset
        std::string logName;
    };
    tree.MakeDir("LOGS");
    tree.MakeDir("BBS/LOG.DIR");
    tree.MakeDir("BBS/NODE1");
    // The relative cases count from here: "..\..\LOGS" climbs from NODE1 to BBS, then to the root,
    // and so reaches C:\LOGS.
    ASSERT_TRUE(Enter("BBS/NODE1"));
    const std::vector<Case> cases = {
        {"unset", nullptr, "ERR.LOG"},
        {"empty", "", "ERR.LOG"},
        {"all blanks", "    ", "ERR.LOG"},
        {"an existing directory without a backslash", "C:\\LOGS", "C:\\LOGS\\ERR.LOG"},
        {"with its backslash, blanks around, lower case", "  c:\\logs\\  ", "C:\\LOGS\\ERR.LOG"},
        {"relative, with ..", "..\\..\\LOGS\\DOOR.ERR", "C:\\LOGS\\DOOR.ERR"},
        // The dots of ".." make it a file name too: the directory itself.
        {"relative directory with ..", "..\\..\\LOGS", "ERR.LOG"},
        {"a host path from the drive's root", "/LOGS", "C:\\LOGS\\ERR.LOG"},
        {"a bare drive: its current directory", "C:", "C:\\BBS\\NODE1\\ERR.LOG"},
        {"a dot makes it a file name", "C:\\LOGS\\DOOR.ERR", "C:\\LOGS\\DOOR.ERR"},
        {"even a directory with an extension", "C:\\BBS\\LOG.DIR", "ERR.LOG"},
        {"a dot in a directory's name", "C:\\BBS\\LOG.DIR\\DOORLOG", "C:\\BBS\\LOG.DIR\\DOORLOG"},
        {"a directory that does not exist", "C:\\NOWHERE", "ERR.LOG"},
        {"a drive that is not mapped", "Q:\\LOGS", "ERR.LOG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without a fresh state, a name accepted in one case could still stand in the next, where
        // a refused value has to give ERR.LOG.
        testing_support::FreshProgramState();
        if (c.value)
            setenv("ZEPLOG", c.value, 1);
        else
            unsetenv("ZEPLOG");
        // The variable must be set before this call, which turns it into the log name.
        IdentityStart();
        EXPECT_EQ(ErrorLogName(), c.logName);
    }
    // The probe that tested the place is gone again; the log itself waits
    // for the first report.
    EXPECT_TRUE(std::filesystem::is_empty(tree.Path("LOGS")));
}
