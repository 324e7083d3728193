/*
 * Checks the reason given for a configuration line that resembles a setting but is not read, and
 * the stderr warning that follows a search of the host's whole file system. The reasons come from
 * a plain table, without setup. The warning depends on process-wide state: the current directory,
 * TALLYMERE_DRIVE_C and the program's own globals. Its fixture therefore saves the first two,
 * resets the globals before and after, and reloads the drive whenever the variable changes.
 */
#include "counter/report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

#include "platform/dos/files.h"
#include "support/bbs_tree.h"
#include "support/captured_stderr.h"
#include "support/program_state.h"

namespace {

TEST(UnreadSettingReason, LinesThatLookLikeSettingsButAreNotRead) {
    struct Case {
        const char* line;
        const char* reason;
    };
    // An empty reason means nothing is reported. Several reasons are joined by ", " in the order
    // of the last row: blank before the key, case, blank before "=".
    const Case cases[] = {
        // Read, or plainly no setting: nothing to say.
        {"DIR=C:\\FILES\\X.BBS", ""},
        {"DLST = C:\\BBS\\DOWNLOAD.TXT", ""},
        {"DLSTxxxC:\\LOG", ""},
        {"; dir=C:\\OLD", ""},
        {"", ""},
        {"   ", ""},
        {"DIRECTORY=C:\\FILES", ""},
        {"DIR C:\\FILES", ""},
        {"DIR", ""},
        {"Files for the games area", ""},
        {" ; DIR=C:\\OLD", ""},
        // Not read, and the reasons why.
        {"dir=C:\\X.BBS", "key not in upper case"},
        {"Dir=C:\\X.BBS", "key not in upper case"},
        {"dlst = C:\\LOG", "key not in upper case"},
        {" DIR=C:\\X.BBS", "blank before the key"},
        {"\tDLST = C:\\LOG", "blank before the key"},
        {"DIR =C:\\X.BBS", "blank before \"=\""},
        {"DIR\t= C:\\X.BBS", "blank before \"=\""},
        {"DIR=", ""},
        {"dir=", "key not in upper case"},
        {"  dir = C:\\X.BBS", "blank before the key, key not in upper case, blank before \"=\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(UnreadSettingReason(c.line), c.reason);
    }
}

}  // namespace

namespace {

using testing_support::CapturedStderr;

class DiskSearchedReport : public ::testing::Test {
protected:
    void SetUp() override {
        savedCwd_ = std::filesystem::current_path();
        if (const char* old = std::getenv("TALLYMERE_DRIVE_C")) savedDrive_ = old;
        testing_support::FreshProgramState();
    }
    void TearDown() override {
        std::filesystem::current_path(savedCwd_);
        if (savedDrive_)
            setenv("TALLYMERE_DRIVE_C", savedDrive_->c_str(), 1);
        else
            unsetenv("TALLYMERE_DRIVE_C");
        // Runs after the variable is back, so that later tests get the drive it names and not this
        // test's tree.
        platform::InitFileSystem();
        testing_support::FreshProgramState();
    }
    void DriveC(const char* root) {
        if (root)
            setenv("TALLYMERE_DRIVE_C", root, 1);
        else
            unsetenv("TALLYMERE_DRIVE_C");
        ASSERT_TRUE(platform::InitFileSystem());
    }
    testing_support::TempTree tree;

private:
    std::filesystem::path savedCwd_;
    // Empty when the variable was unset, which TearDown must tell apart from one set to an empty
    // string.
    std::optional<std::string> savedDrive_;
};

// The silent call on a separate drive must not use up the one report allowed per run; the two
// calls after it must yield a single message.
TEST_F(DiskSearchedReport, OnceARunWhenTheDriveIsTheWholeHost) {
    std::filesystem::current_path(tree.root());
    DriveC(tree.root().c_str());
    {
        CapturedStderr err;
        ReportDiskSearched();
        EXPECT_EQ(err.Text(), "") << "a drive of its own says nothing";
    }
    DriveC(nullptr);
    CapturedStderr err;
    ReportDiskSearched();
    ReportDiskSearched();
    EXPECT_EQ(err.Text(),
              "tallymere: the disk search walked the host's whole file system: drive C: is \"/\"; set "
              "TALLYMERE_DRIVE_C to the BBS's own tree\n");
}

}  // namespace
