#include "platform/dos/identity_switch.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/dos.h"
#include "support/bbs_tree.h"

namespace {

using platform::IsSafeForRoot;
using platform::WhyUnsafeForRoot;

TEST(RootDirectoryRule, WhoElseCanChangeTheNames) {
    struct Case {
        std::uint32_t mode, uid, gid;
        bool onTheWay;
        const char* why;  // empty: safe
    };
    const Case cases[] = {
        {040755, 0, 0, false, ""},
        {040700, 0, 0, false, ""},
        {040775, 0, 0, false, ""},  // root's own group
        {040777, 0, 0, false, "every user"},
        {041777, 0, 0, false, "every user"},  // sticky: others still make names in it
        {041777, 0, 0, true, ""},             // but cannot move root's away
        {040777, 0, 0, true, "every user"},
        {040775, 0, 100, false, "group 100"},
        {040775, 0, 100, true, "group 100"},
        {041775, 0, 100, true, ""},
        {040755, 0, 100, false, ""},  // the group only reads
        {040755, 1000, 0, false, "uid 1000"},
        {040500, 1000, 0, true, "uid 1000"},  // its owner can change its mode
        {041777, 1000, 0, true, "uid 1000"},  // and move anything in it
    };
    for (const Case& c : cases) {
        std::string why = WhyUnsafeForRoot(c.mode, c.uid, c.gid, c.onTheWay);
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.uid) + ":" + std::to_string(c.gid));
        if (*c.why == '\0')
            EXPECT_EQ(why, "");
        else
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

class RootDirectoryWalk : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root: the directories are made with other owners";
        for (const char* d : {"SAFE/INNER", "OPEN/INNER", "STICKY", "FOREIGN"}) tree.MakeDir(d);
        ASSERT_EQ(chmod(tree.Path("OPEN").c_str(), 0777), 0);
        ASSERT_EQ(chmod(tree.Path("STICKY").c_str(), 01777), 0);
        ASSERT_EQ(chown(tree.Path("FOREIGN").c_str(), 65534, 65534), 0);
        ASSERT_EQ(symlink("../OPEN/INNER", tree.Path("SAFE/UP").c_str()), 0);
        ASSERT_EQ(symlink(tree.Path("SAFE/INNER").c_str(), tree.Path("STICKY/ROOTS").c_str()), 0);
        ASSERT_EQ(symlink(tree.Path("SAFE/INNER").c_str(), tree.Path("STICKY/THEIRS").c_str()), 0);
        ASSERT_EQ(lchown(tree.Path("STICKY/THEIRS").c_str(), 65534, 65534), 0);
    }
    // A failed case must not leave the rule on for the tests after it.
    void TearDown() override { platform::SetRootDirectoryRule(false); }
    testing_support::TempTree tree;
};

TEST_F(RootDirectoryWalk, EveryDirectoryOnTheWayAndEveryLinkTargetCounts) {
    struct Case {
        const char* dir;
        const char* where;  // empty: safe
    };
    const Case cases[] = {
        {"SAFE/INNER", ""},
        {"SAFE/NOT-MADE-YET", ""},  // no one else can make it
        {"OPEN", "OPEN"},
        {"OPEN/INNER", "OPEN"},
        {"FOREIGN", "FOREIGN"},
        {"SAFE/UP", "OPEN"},   // a link of root's into an open directory
        {"STICKY/ROOTS", ""},  // root's link in a sticky directory stays root's
        {"STICKY/THEIRS", "STICKY/THEIRS"},
        {"STICKY", "STICKY"},  // writing in it is another matter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        std::string where, why;
        bool safe = IsSafeForRoot(tree.Path(c.dir), where, why);
        if (*c.where == '\0') {
            EXPECT_TRUE(safe) << where << " " << why;
        } else {
            EXPECT_FALSE(safe);
            EXPECT_EQ(where, tree.Path(c.where)) << why;
            EXPECT_NE(why, "");
        }
    }
}

// The file layer's check: off, nothing is refused; on, a file in an open
// directory, or a link into one, is refused with 5.
TEST_F(RootDirectoryWalk, FileLayerCheckFollowsTheRuleAndLinks) {
    tree.Write("SAFE/INNER/A.TXT", "a");
    tree.Write("OPEN/INNER/B.TXT", "b");
    ASSERT_EQ(symlink(tree.Path("OPEN/INNER/B.TXT").c_str(), tree.Path("SAFE/INNER/LINK.TXT").c_str()), 0);
    struct Case {
        const char* file;
        bool throughLink;
        bool refused;
    };
    const Case cases[] =
        {
            {"SAFE/INNER/A.TXT", true, false},     {"SAFE/INNER/NEW.TXT", true, false},
            {"OPEN/INNER/B.TXT", true, true},      {"SAFE/INNER/LINK.TXT", true, true},
            {"SAFE/INNER/LINK.TXT", false, false},  // erasing a link touches only its own directory
        };
    for (bool on : {false, true}) {
        platform::SetRootDirectoryRule(on);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.file) + (on ? " rule on" : " rule off"));
            std::uint16_t rc = platform::host::CheckFileForRoot(tree.Path(c.file), "C:\\X", c.throughLink);
            EXPECT_EQ(rc, on && c.refused ? platform::DosError::kAccessDenied : 0);
        }
    }
}

// Reading is refused only where another user chose what a name leads to.
TEST_F(RootDirectoryWalk, ReadThroughALinkOthersCanChangeIsRefused) {
    tree.Write("SAFE/INNER/SECRET.TXT", "s");
    tree.Write("OPEN/INNER/THEIRS.TXT", "t");
    ASSERT_EQ(symlink(tree.Path("SAFE/INNER/SECRET.TXT").c_str(), tree.Path("OPEN/INNER/LISTING.TXT").c_str()), 0);
    ASSERT_EQ(symlink(tree.Path("OPEN/INNER/THEIRS.TXT").c_str(), tree.Path("SAFE/INNER/ROOTS.TXT").c_str()), 0);
    struct Case {
        const char* file;
        bool refused;
    };
    const Case cases[] = {
        {"OPEN/INNER/LISTING.TXT", true},
        {"OPEN/INNER/THEIRS.TXT", false},  // what they wrote is theirs to show
        {"SAFE/INNER/ROOTS.TXT", false},   // root's own link
        {"SAFE/INNER/SECRET.TXT", false},
    };
    for (bool on : {false, true}) {
        platform::SetRootDirectoryRule(on);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.file) + (on ? " rule on" : " rule off"));
            std::uint16_t rc = platform::host::CheckReadForRoot(tree.Path(c.file), "C:\\X");
            EXPECT_EQ(rc, on && c.refused ? platform::DosError::kAccessDenied : 0);
        }
    }
}

}  // namespace
