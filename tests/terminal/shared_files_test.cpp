// The shared-open helpers against files held by this and by other processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "multitask/clock.h"
#include "multitask/environment.h"
#include "platform/dos/files.h"
#include "platform/pc/memory.h"
#include "platform/pc/pc.h"
#include "support/captured_stderr.h"
#include "support/drive_fixture.h"
#include "support/lock_holder.h"
#include "support/program_state.h"
#include "terminal/shared_files.h"

using testing_support::MappedTreeTest;
using testing_support::OtherProcess;
using testing_support::Visible;

namespace {

using enum platform::Access;
using enum platform::Sharing;

int timeSlices = 0;
void CountTimeSlice() { ++timeSlices; }

class SharedFiles : public MappedTreeTest {
protected:
    void SetUp() override {
        MappedTreeTest::SetUp();
        testing_support::FreshProgramState();
        environment.timeSliceHook = CountTimeSlice;
        clockUnit.inDosFlag = platform::FarPointer{};
        timeSlices = 0;
    }
    void TearDown() override {
        testing_support::FreshProgramState();
        clockUnit.inDosFlag = platform::FarPointer{};
        MappedTreeTest::TearDown();
    }
};

}  // namespace

TEST_F(SharedFiles, FileExistsRetriesOnlyAccessDenied) {
    tree.Write("BBS/DOOR.SYS", "COM1:\r\n");
    tree.MakeDir("BBS/SUB");
    struct Case {
        std::string name;
        bool exists;
        int slices;  // one for each attempt refused with 5
    };
    const std::vector<Case> cases = {
        {"BBS\\DOOR.SYS", true, 0},    {"bbs\\door.sys", true, 0}, {"BBS\\NONE.SYS", false, 0},  // 2 is not retried
        {"NODIR\\DOOR.SYS", false, 0},                                                           // nor is 3
        {"BBS\\SUB", false, 10},  // a directory is refused with 5, ten times
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        timeSlices = 0;
        platform::FileMode() = {kReadWrite, kCompatibility};
        EXPECT_EQ(FileExists(c.name), c.exists);
        EXPECT_EQ(timeSlices, c.slices);
        EXPECT_EQ(platform::FileMode(), (platform::OpenMode{kRead, kDenyNone}));
    }
}

TEST_F(SharedFiles, AFileHeldWithDenyReadElsewhereTakesTenAttempts) {
    tree.Write("TALM.DAT", "counts");
    OtherProcess other("TALM.DAT", {kRead, kDenyRead});
    ASSERT_EQ(other.openResult(), 0);

    EXPECT_FALSE(FileExists("TALM.DAT"));
    EXPECT_EQ(timeSlices, 10);
    EXPECT_EQ(platform::FileMode(), (platform::OpenMode{kRead, kDenyNone}));

    // While DOS is busy no idle time is given away; the answer is the same.
    const std::uint8_t wasBusy = platform::PeekByte(platform::kInDosFlag);
    platform::PokeByte(platform::kInDosFlag, 1);
    clockUnit.inDosFlag = platform::kInDosFlag;
    timeSlices = 0;
    EXPECT_FALSE(FileExists("TALM.DAT"));
    EXPECT_EQ(timeSlices, 0);
    platform::PokeByte(platform::kInDosFlag, wasBusy);
    clockUnit.inDosFlag = platform::FarPointer{};

    // Such a file can still be created in DOS terms: another program has it.
    EXPECT_TRUE(CanCreateFile("TALM.DAT"));
    EXPECT_EQ(tree.Read("TALM.DAT"), "counts");

    other.Release();
    timeSlices = 0;
    EXPECT_TRUE(FileExists("TALM.DAT"));
    EXPECT_EQ(timeSlices, 0);
}

namespace {

testing_support::LockHolder* letGoAtSecondSlice = nullptr;
void LetGoAtSecondSlice() {
    if (++timeSlices == 2 && letGoAtSecondSlice) letGoAtSecondSlice->Release();
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// The sysop hears of another program's lock once, and only when it kept the
// file through every attempt; a lock let go between attempts is no news.
TEST_F(SharedFiles, AnotherProgramsLockIsToldOnlyWhenItStands) {
    using testing_support::LockHolder;
    // The program tells of a file once a run: a name of its own for each
    // repetition of the test in one process.
    static int repetition = 0;
    const std::string heldName = "HELD" + std::to_string(++repetition % 10000) + ".DAT";
    tree.Write(heldName, "held");
    tree.Write("LETGO.DAT", "let go");
    LockHolder held(tree.Path(heldName), testing_support::LockKind::kFlock, true);
    LockHolder letGo(tree.Path("LETGO.DAT"), testing_support::LockKind::kPosix, true);
    ASSERT_TRUE(held.locked());
    ASSERT_TRUE(letGo.locked());

    testing_support::CapturedStderr err;
    EXPECT_FALSE(FileExists(heldName));
    EXPECT_EQ(timeSlices, 10);
    EXPECT_FALSE(FileExists(heldName));

    environment.timeSliceHook = LetGoAtSecondSlice;
    letGoAtSecondSlice = &letGo;
    timeSlices = 0;
    EXPECT_TRUE(FileExists("LETGO.DAT"));
    EXPECT_EQ(timeSlices, 2);
    letGoAtSecondSlice = nullptr;

    std::string text = err.Text();
    EXPECT_EQ(Occurrences(text, heldName + " is locked by another program, so it cannot be used now\n"), 1u) << text;
    EXPECT_EQ(text.find("LETGO.DAT"), std::string::npos) << text;
}

TEST_F(SharedFiles, CanCreateFileProbesWithoutLeavingAnything) {
    tree.Write("BBS/OLDDLS.TXT", "kept as it is");
    ASSERT_EQ(chmod(tree.Path("BBS/OLDDLS.TXT").c_str(), 0444), 0);  // readable, not writable
    struct stat before;
    ASSERT_EQ(stat(tree.Path("BBS/OLDDLS.TXT").c_str(), &before), 0);

    EXPECT_TRUE(CanCreateFile("bbs\\olddls.txt"));
    EXPECT_EQ(tree.Read("BBS/OLDDLS.TXT"), "kept as it is");
    struct stat after;
    ASSERT_EQ(stat(tree.Path("BBS/OLDDLS.TXT").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    EXPECT_TRUE(CanCreateFile("BBS\\NEW.TXT"));
    EXPECT_FALSE(tree.Exists("BBS/NEW.TXT"));
    EXPECT_FALSE(CanCreateFile("NODIR\\NEW.TXT"));
    EXPECT_FALSE(tree.Exists("NODIR"));
    EXPECT_EQ(timeSlices, 0);
}

TEST_F(SharedFiles, NamesAreCutTo79Characters) {
    const std::string name79 = std::string(75, 'N') + ".TXT";
    ASSERT_EQ(name79.size(), 79u);
    tree.Write(name79, "x");
    EXPECT_TRUE(FileExists(name79 + "IGNORED"));
    EXPECT_FALSE(FileExists(name79.substr(0, 78)));

    // Cut at 79, "DIR\..." names a file in the root, which can be created.
    const std::string dir79(79, 'D');
    EXPECT_TRUE(CanCreateFile(dir79 + "\\NEW.TXT"));
    EXPECT_FALSE(tree.Exists(dir79));
}

TEST_F(SharedFiles, OpenTextSharedAppendsAfterTheEndMark) {
    tree.Write("ERR.LOG", "old entry\r\n\x1A");
    platform::TextFile log;
    platform::Assign(log, "err.log");
    ASSERT_EQ(OpenTextShared(log, {kWrite, kDenyWrite}, OpenAction::kAppend), 0);
    EXPECT_EQ(platform::FileMode(), (platform::OpenMode{kWrite, kDenyWrite}));  // stored, though text opens ignore it
    EXPECT_EQ(platform::WriteLine(log, "new entry"), 0);
    ASSERT_EQ(platform::CloseText(log), 0);
    EXPECT_EQ(Visible(tree.Read("ERR.LOG")), Visible("old entry\r\nnew entry\r\n"));

    platform::Assign(log, "NONE.LOG");
    EXPECT_EQ(OpenTextShared(log, {kWrite, kDenyWrite}, OpenAction::kAppend), 2);
    EXPECT_EQ(timeSlices, 0);
}

TEST_F(SharedFiles, OpenSharedCreatesEmptyAndOpensWithTheMode) {
    tree.Write("TALM.DAT", "old records");
    platform::RecordFile dat;
    platform::Assign(dat, "TALM.DAT");
    ASSERT_EQ(OpenShared(dat, 4, {kWrite, kDenyAll}, OpenAction::kCreate), 0);
    EXPECT_EQ(tree.Read("TALM.DAT"), "");
    std::size_t done = 0;
    char buffer[4];
    EXPECT_EQ(platform::BlockRead(dat, buffer, 1, done), 5);  // write only
    EXPECT_EQ(platform::BlockWrite(dat, "REC1", 1, done), 0);

    // Deny all keeps a second open out through all ten attempts.
    platform::RecordFile again;
    platform::Assign(again, "TALM.DAT");
    EXPECT_EQ(OpenShared(again, 4, {kRead, kDenyNone}, OpenAction::kOpen), 5);
    EXPECT_EQ(timeSlices, 10);
    EXPECT_EQ(platform::Close(dat), 0);
    EXPECT_EQ(tree.Read("TALM.DAT"), "REC1");

    // Without share modes only the access bits are kept.
    sharedFiles.useShareModes = false;
    EXPECT_EQ(OpenShared(again, 4, {kRead, kDenyNone}, OpenAction::kOpen), 0);
    EXPECT_EQ(platform::FileMode(), (platform::OpenMode{kRead, kCompatibility}));
    EXPECT_EQ(platform::Close(again), 0);
}

TEST(PathHelpers, DirectoryAndDefaultName) {
    struct Case {
        std::string value;
        std::string withSeparator;
        std::string fileOrDirectory;  // with "ERR.LOG" as the default
    };
    const std::vector<Case> cases = {
        {"C:\\BBS", "C:\\BBS\\", "C:\\BBS\\ERR.LOG"},
        {"C:\\BBS\\", "C:\\BBS\\", "C:\\BBS\\ERR.LOG"},
        {"C:", "C:", "C:ERR.LOG"},
        // A host path stays one.
        {"/srv/bbs/node1", "/srv/bbs/node1/", "/srv/bbs/node1/ERR.LOG"},
        {"/srv/bbs/", "/srv/bbs/", "/srv/bbs/ERR.LOG"},
        {"/srv/bbs\\logs", "/srv/bbs\\logs\\", "/srv/bbs\\logs\\ERR.LOG"},
        // Nothing is the root.
        {"", "\\", "\\ERR.LOG"},
        // A dot names the file itself.
        {"C:\\BBS\\DOOR.ERR", "C:\\BBS\\DOOR.ERR\\", "C:\\BBS\\DOOR.ERR"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WithSeparator(c.value), c.withSeparator) << c.value;
        EXPECT_EQ(FileOrDirectory(c.value, "ERR.LOG"), c.fileOrDirectory) << c.value;
    }
}
