// Record files, time stamps and DOS sharing, on the real file system.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/dos/files.h"
#include "platform/process.h"
#include "support/drive_fixture.h"

using testing_support::MappedTreeTest;
using testing_support::OtherProcess;

namespace {

using enum platform::Access;
using enum platform::Sharing;

// Reset takes its access and sharing from the global FileMode, so the mode is set first, and it
// stays set after the call. The record size of 1 makes every count and position a number of bytes.
std::uint16_t Open(platform::RecordFile& f, const std::string& name, platform::OpenMode mode) {
    platform::FileMode() = mode;
    platform::Assign(f, name);
    return platform::Reset(f, 1);
}

}  // namespace

using RecordFiles = MappedTreeTest;

TEST_F(RecordFiles, ResetOpensWithTheAccessOfTheOpenMode) {
    struct Case {
        platform::OpenMode mode;
        std::uint16_t readResult, writeResult;
    };
    const std::vector<Case> cases = {
        {{kRead, kCompatibility}, 0, 5}, {{kRead, kDenyNone}, 0, 5},           {{kWrite, kCompatibility}, 5, 0},
        {{kWrite, kDenyAll}, 5, 0},      {{kReadWrite, kCompatibility}, 0, 0}, {{kReadWrite, kDenyNone}, 0, 0},
    };
    for (const Case& c : cases) {
        // The index comes from the element's address, which works only while c is a reference into
        // the vector and not a copy.
        SCOPED_TRACE(static_cast<int>(&c - cases.data()));
        tree.Write("DATA.BIN", "abcd");
        platform::RecordFile f;
        // The open succeeds in every mode here; a missing right shows up only at the read or the
        // write, as 5.
        ASSERT_EQ(Open(f, "DATA.BIN", c.mode), 0);
        char buffer[4] = {};
        std::size_t done = 0;
        EXPECT_EQ(platform::BlockRead(f, buffer, 2, done), c.readResult);
        EXPECT_EQ(platform::BlockWrite(f, "XY", 2, done), c.writeResult);
        EXPECT_EQ(platform::Close(f), 0);
        EXPECT_EQ(platform::FileMode(), c.mode);  // an open leaves the mode alone
        // A read that succeeds moves the position to 2, so the write then lands there and gives
        // abXY. After a refused read the position is still 0, which gives XYcd. A refused write
        // leaves abcd.
        EXPECT_EQ(tree.Read("DATA.BIN"), c.writeResult ? "abcd" : c.readResult ? "XYcd" : "abXY");
    }
}

TEST_F(RecordFiles, RecordsAreReadAndWrittenByNumber) {
    tree.Write("REC.DAT", "previous content, longer than what follows");
    platform::RecordFile f;
    platform::Assign(f, "rec.dat");
    ASSERT_EQ(platform::Rewrite(f, 4), 0);  // truncates
    std::int64_t records = -1;
    EXPECT_EQ(platform::FileSize(f, records), 0);
    EXPECT_EQ(records, 0);

    std::size_t done = 0;
    EXPECT_EQ(platform::BlockWrite(f, "AAAABBBBCCCC", 3, done), 0);
    EXPECT_EQ(done, 3u);
    // Positions count records of 4 bytes, so record 1 starts at byte 4 and the write replaces BBBB
    // only.
    EXPECT_EQ(platform::Seek(f, 1), 0);
    EXPECT_EQ(platform::BlockWrite(f, "bbbb", 1, done), 0);
    // Three records exist, numbered 0 to 2, so position 3 is the end of the file and the write
    // there adds a fourth.
    EXPECT_EQ(platform::Seek(f, 3), 0);
    // One record is 4 bytes, so the EE after it must not reach the file.
    EXPECT_EQ(platform::BlockWrite(f, "DDDDEE", 1, done), 0);
    EXPECT_EQ(platform::FileSize(f, records), 0);
    EXPECT_EQ(records, 4);

    char buffer[32] = {};
    // Record 2 starts at byte 8 of 16, so two of the five records asked for are left. The buffer
    // has room for all 20 bytes of the request.
    EXPECT_EQ(platform::Seek(f, 2), 0);
    EXPECT_EQ(platform::BlockRead(f, buffer, 5, done), 0);  // fewer than asked: not an error
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(std::string(buffer, 8), "CCCCDDDD");
    EXPECT_EQ(platform::Close(f), 0);
    EXPECT_EQ(tree.Read("REC.DAT"), "AAAAbbbbCCCCDDDD");

    // A part record at the end does not count.
    tree.Write("REC.DAT", "0123456789");
    platform::FileMode() = {kRead, kDenyNone};
    platform::Assign(f, "REC.DAT");
    ASSERT_EQ(platform::Reset(f, 4), 0);
    EXPECT_EQ(platform::FileSize(f, records), 0);
    // Ten bytes hold two whole records of 4, with 2 bytes over.
    EXPECT_EQ(records, 2);
    EXPECT_EQ(platform::Close(f), 0);
}

TEST_F(RecordFiles, ReadToEndTakesEverythingFromThePosition) {
    std::string content(70000, 'a');
    // The letters repeat every 26 bytes, and no power of two is a multiple of 26, so a block of
    // such a size lost or read twice would show as a break in the pattern.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    tree.Write("BIG.DAT", content);
    tree.Write("EMPTY.DAT", "");
    platform::RecordFile f;
    ASSERT_EQ(Open(f, "BIG.DAT", {kRead, kDenyNone}), 0);
    // The x already in the vector must be gone afterwards: the call replaces what is there and
    // does not add to it.
    std::vector<char> bytes = {'x'};
    EXPECT_EQ(platform::ReadToEnd(f, bytes), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
    // Ten bytes remain from here, and the vector must shrink from 70000 to just those.
    ASSERT_EQ(platform::Seek(f, 69990), 0);
    EXPECT_EQ(platform::ReadToEnd(f, bytes), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content.substr(69990));
    EXPECT_EQ(platform::Close(f), 0);
    EXPECT_EQ(platform::ReadToEnd(f, bytes), 103);

    ASSERT_EQ(Open(f, "EMPTY.DAT", {kRead, kDenyNone}), 0);
    EXPECT_EQ(platform::ReadToEnd(f, bytes), 0);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(platform::Close(f), 0);
    // Without read access the call is refused with 5 even though there would be nothing to read.
    ASSERT_EQ(Open(f, "EMPTY.DAT", {kWrite, kDenyNone}), 0);
    EXPECT_EQ(platform::ReadToEnd(f, bytes), 5);
    EXPECT_EQ(platform::Close(f), 0);
}

// The packed year counts from 1980, so 46 stands for 2026, and 15 in the seconds field stands for
// 30. Only even seconds survive the packing, which is why an exact comparison works for this time.
TEST_F(RecordFiles, TimeStampsAreInDosPackedForm) {
    tree.Write("STAMP.DAT", "x");
    // 2026-08-14 21:05:30: date in the high word, seconds halved.
    const std::uint32_t stamp = ((46u << 9 | 8u << 5 | 14u) << 16) | (21u << 11 | 5u << 5 | 15u);
    platform::RecordFile f;
    ASSERT_EQ(Open(f, "STAMP.DAT", {kReadWrite, kDenyNone}), 0);
    EXPECT_EQ(platform::SetFTime(f, stamp), 0);
    EXPECT_EQ(platform::Close(f), 0);

    struct stat st;
    ASSERT_EQ(stat(tree.Path("STAMP.DAT").c_str(), &st), 0);
    struct tm tm;
    // The stamp carries no time zone and is taken as local time, so the host's time is broken down
    // the same way before it is compared.
    localtime_r(&st.st_mtime, &tm);
    EXPECT_EQ(tm.tm_year + 1900, 2026);
    EXPECT_EQ(tm.tm_mon + 1, 8);
    EXPECT_EQ(tm.tm_mday, 14);
    EXPECT_EQ(tm.tm_hour, 21);
    EXPECT_EQ(tm.tm_min, 5);
    EXPECT_EQ(tm.tm_sec, 30);

    ASSERT_EQ(Open(f, "STAMP.DAT", {kRead, kDenyNone}), 0);
    std::uint32_t back = 0;
    EXPECT_EQ(platform::GetFTime(f, back), 0);
    EXPECT_EQ(back, stamp);
    EXPECT_EQ(platform::Close(f), 0);

    // The directory search must report the same packed stamp as the open file did, without the
    // file being opened.
    platform::SearchRec rec;
    ASSERT_EQ(platform::FindFirst("STAMP.DAT", platform::Attr::kAnyFile, rec), 0);
    EXPECT_EQ(rec.time, stamp);
    EXPECT_EQ(rec.size, 1);
}

using Sharing = MappedTreeTest;

namespace {
// A second open of the same file while a first one is held.
enum class Second { kOpen, kCreate, kErase };
}  // namespace

TEST_F(Sharing, TwoOpensInOneProcessConflictAsUnderDos) {
    struct Case {
        const char* what;
        platform::OpenMode first;
        Second second;
        // Used by kOpen alone; the create and erase rows leave it empty.
        platform::OpenMode secondMode;
        std::uint16_t expected;
        bool readOnlyFile = false;
    };
    // The refusals come in two codes. A compatibility open or a create that meets a sharing mode
    // gives 163; the other refused opens and the erase give 5. On a read-only file, a
    // compatibility open for reading gets along with deny none and deny write, but still not with
    // deny read.
    const std::vector<Case> cases = {
        {"deny write, then a writer", {kRead, kDenyWrite}, Second::kOpen, {kWrite, kDenyNone}, 5},
        {"a writer, then deny write", {kWrite, kDenyNone}, Second::kOpen, {kRead, kDenyWrite}, 5},
        {"deny write, then a reader", {kRead, kDenyWrite}, Second::kOpen, {kRead, kDenyNone}, 0},
        {"two readers denying write", {kRead, kDenyWrite}, Second::kOpen, {kRead, kDenyWrite}, 0},
        {"deny read, then a reader", {kRead, kDenyRead}, Second::kOpen, {kRead, kDenyNone}, 5},
        {"a reader, then deny read", {kRead, kDenyNone}, Second::kOpen, {kWrite, kDenyRead}, 5},
        {"a writer, then a writer denying read", {kWrite, kDenyNone}, Second::kOpen, {kWrite, kDenyRead}, 0},
        {"deny all, then a reader", {kRead, kDenyAll}, Second::kOpen, {kRead, kDenyNone}, 5},
        {"deny none twice", {kReadWrite, kDenyNone}, Second::kOpen, {kReadWrite, kDenyNone}, 0},
        {"compatibility twice", {kReadWrite, kCompatibility}, Second::kOpen, {kReadWrite, kCompatibility}, 0},
        {"compatibility, then deny none", {kReadWrite, kCompatibility}, Second::kOpen, {kRead, kDenyNone}, 5},
        {"deny none, then compatibility", {kRead, kDenyNone}, Second::kOpen, {kRead, kCompatibility}, 163},
        {"read-only file: compatibility, then deny none",
         {kRead, kCompatibility},
         Second::kOpen,
         {kRead, kDenyNone},
         0,
         true},
        {"read-only file: deny write, then compatibility",
         {kRead, kDenyWrite},
         Second::kOpen,
         {kRead, kCompatibility},
         0,
         true},
        {"read-only file: deny read, then compatibility",
         {kRead, kDenyRead},
         Second::kOpen,
         {kRead, kCompatibility},
         163,
         true},
        {"compatibility, then a create", {kReadWrite, kCompatibility}, Second::kCreate, {}, 0},
        {"deny none, then a create", {kRead, kDenyNone}, Second::kCreate, {}, 163},
        {"deny write, then a create", {kRead, kDenyWrite}, Second::kCreate, {}, 163},
        {"an open file erased", {kRead, kDenyNone}, Second::kErase, {}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // On the first pass the file does not exist yet and this call fails, which does no harm as
        // its result is ignored.
        chmod(tree.Path("SHARED.DAT").c_str(), 0644);  // writable again for the next case
        tree.Write("SHARED.DAT", "content");
        ASSERT_EQ(chmod(tree.Path("SHARED.DAT").c_str(), c.readOnlyFile ? 0444 : 0644), 0);
        platform::RecordFile first, second;
        ASSERT_EQ(Open(first, "SHARED.DAT", c.first), 0);
        // Kept as a lambda because the same attempt is made twice: while the first open is held
        // and, if it was refused, again after that one is closed.
        auto attempt = [&]() -> std::uint16_t {
            switch (c.second) {
                case Second::kOpen: return Open(second, "SHARED.DAT", c.secondMode);
                case Second::kCreate: platform::Assign(second, "SHARED.DAT"); return platform::Rewrite(second, 1);
                case Second::kErase: return platform::Erase("SHARED.DAT");
            }
            // Satisfies the return type after the switch; no row expects this value.
            return 0xFFFF;
        };
        std::uint16_t result = attempt();
        EXPECT_EQ(result, c.expected);
        if (result == 0 && c.second != Second::kErase) {
            EXPECT_EQ(platform::Close(second), 0);
        }
        if (result != 0) {
            EXPECT_EQ(tree.Read("SHARED.DAT"), "content");  // a refused create truncates nothing
        }

        // Closing the first releases everything it held.
        EXPECT_EQ(platform::Close(first), 0);
        if (result != 0) {
            // Nothing but the first open has changed, so success now shows that the first open
            // alone caused the refusal.
            EXPECT_EQ(attempt(), 0);
            if (c.second != Second::kErase) {
                EXPECT_EQ(platform::Close(second), 0);
            }
        }
    }
}

TEST_F(Sharing, AFileLetGoWithoutACloseReleasesItsLocks) {
    tree.Write("HELD.DAT", "abcd");
    platform::RecordFile moved;
    {
        platform::RecordFile f;
        ASSERT_EQ(Open(f, "HELD.DAT", {kReadWrite, kDenyAll}), 0);
        // The emptied f is destroyed at the end of this block and must not close the file or drop
        // its locks; the read and the refused open below check both.
        moved = std::move(f);  // the open file changes hands and stays open
    }
    char buffer[4] = {};
    std::size_t done = 0;
    EXPECT_EQ(platform::BlockRead(moved, buffer, 4, done), 0);
    EXPECT_EQ(done, 4u);
    platform::RecordFile other;
    EXPECT_EQ(Open(other, "HELD.DAT", {kRead, kDenyNone}), 5);

    // An error that ends the run unwinds past the file: it closes as it goes.
    try {
        platform::RecordFile f = std::move(moved);
        // A position before the start makes the Seek fail, and CheckIo turns that result into the
        // exception caught below. The file is closed by f's destructor, as no Close is called.
        platform::CheckIo(platform::Seek(f, -1));
    } catch (const platform::ProgramEnd&) {
    }
    EXPECT_EQ(Open(other, "HELD.DAT", {kRead, kDenyNone}), 0);
    EXPECT_EQ(platform::Close(other), 0);

    // Binding an open file to a name again closes it first.
    platform::TextFile text;
    platform::Assign(text, "HELD.DAT");
    ASSERT_EQ(platform::ResetText(text), 0);
    // ResetText holds the file for reading, which a deny-all open cannot share. The refusal proves
    // the text file is really open before the Assign that should close it.
    EXPECT_EQ(Open(other, "HELD.DAT", {kRead, kDenyAll}), 5);
    platform::Assign(text, "HELD.DAT");
    EXPECT_EQ(Open(other, "HELD.DAT", {kRead, kDenyAll}), 0);
    EXPECT_EQ(platform::Close(other), 0);
}

TEST_F(Sharing, AnotherProcessHoldingTheFileIsRespected) {
    tree.Write("NODE.DAT", "held by another node");
    std::uint32_t before = 0;
    {
        OtherProcess other("NODE.DAT", {kRead, kDenyWrite});
        ASSERT_EQ(other.openResult(), 0);
        platform::RecordFile f;
        // The other process denies writing, so asking for write access is refused even with deny
        // none on this side, whether or not reading is asked for too.
        EXPECT_EQ(Open(f, "NODE.DAT", {kReadWrite, kDenyNone}), 5);
        EXPECT_EQ(Open(f, "NODE.DAT", {kWrite, kDenyNone}), 5);
        ASSERT_EQ(Open(f, "NODE.DAT", {kRead, kDenyNone}), 0);  // reading is still allowed
        EXPECT_EQ(platform::GetFTime(f, before), 0);
        EXPECT_EQ(platform::Close(f), 0);

        platform::Assign(f, "NODE.DAT");
        // A create is refused with 163 where the opens above got 5, and it must be refused before
        // it truncates; the content is compared below.
        EXPECT_EQ(platform::Rewrite(f, 1), 163);
        platform::TextFile t;
        platform::Assign(t, "NODE.DAT");
        EXPECT_EQ(platform::RewriteText(t), 163);
        EXPECT_EQ(platform::Erase("NODE.DAT"), 5);
        EXPECT_EQ(tree.Read("NODE.DAT"), "held by another node");

        other.Release();  // the other node closes: its locks go with it
        // Deny all tolerates no other holder, so this open succeeds only if the release left
        // nothing behind.
        ASSERT_EQ(Open(f, "NODE.DAT", {kReadWrite, kDenyAll}), 0);
        EXPECT_EQ(platform::Close(f), 0);
    }
    {
        OtherProcess other("NODE.DAT", {kReadWrite, kDenyAll});
        ASSERT_EQ(other.openResult(), 0);
        platform::RecordFile f;
        // Reading with deny none is the least an open can ask for, and the other process's deny
        // all refuses even that.
        EXPECT_EQ(Open(f, "NODE.DAT", {kRead, kDenyNone}), 5);
    }
}
