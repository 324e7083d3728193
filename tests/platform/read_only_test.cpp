// The read-only run's guard: every file step that would change the disk
// ends the program before it happens, with a line for the sysop; reading
// goes on.
#include <functional>

#include "platform/dos/failure.h"
#include "platform/dos/files.h"
#include "platform/dos/moving.h"
#include "platform/dos/read_only.h"
#include "platform/process.h"
#include "support/captured_stderr.h"
#include "support/drive_fixture.h"

namespace {

using testing_support::CapturedStderr;

// Each test starts from the same two files on the mapped drive. TearDown ends the read-only run as
// well, because a failed ASSERT or an unexpected exception leaves a test before its own
// EndReadOnlyRun, and the mode would then reach the next test.
class ReadOnlyRun : public testing_support::MappedTreeTest {
protected:
    void SetUp() override {
        MappedTreeTest::SetUp();
        tree.Write("KEEP.TXT", "kept\r\n");
        tree.Write("OTHER.TXT", "other\r\n");
    }
    void TearDown() override {
        platform::EndReadOnlyRun();
        MappedTreeTest::TearDown();
    }
};

// One row of the table: a label for the failure trace and a step that tries a single change. The
// step's result code is dropped, as the step has to end in ProgramEnd and not return.
struct Change {
    const char* name;
    std::function<std::uint16_t()> step;
};

// Both write rows use the sharing mode and record size of the reading opens below, so the access
// mode alone decides that the run stops.
std::uint16_t OpenForWriting(platform::Access access) {
    platform::RecordFile f;
    platform::Assign(f, "KEEP.TXT");
    return platform::ResetIn(f, 1, {access, platform::Sharing::kDenyNone});
}

TEST_F(ReadOnlyRun, EveryChangeEndsTheRunBeforeItHappens) {
    const Change changes[] = {
        {"create a new file",
         [] {
             platform::RecordFile f;
             platform::Assign(f, "NEW.TXT");
             return platform::Rewrite(f, 1);
         }},
        {"write over a file",
         [] {
             platform::RecordFile f;
             platform::Assign(f, "KEEP.TXT");
             return platform::RewriteOver(f, 1);
         }},
        {"make only where nothing stands",
         [] {
             platform::RecordFile f;
             platform::Assign(f, "NEW.TXT");
             return platform::CreateNew(f, 1);
         }},
        {"append",
         [] {
             platform::TextFile f;
             platform::Assign(f, "KEEP.TXT");
             return platform::AppendText(f);
         }},
        {"open for writing", [] { return OpenForWriting(platform::Access::kWrite); }},
        {"open for reading and writing", [] { return OpenForWriting(platform::Access::kReadWrite); }},
        {"re-stamp",
         [] {
             platform::RecordFile f;
             platform::Assign(f, "KEEP.TXT");
             // Opening for reading is allowed in this run, so the step gets as far as SetFTime,
             // the call the row is about.
             platform::CheckIo(platform::ResetIn(f, 1, {platform::Access::kRead, platform::Sharing::kDenyNone}));
             return platform::SetFTime(f, 0);
         }},
        {"erase", [] { return platform::Erase("KEEP.TXT"); }},
        {"set attributes", [] { return platform::SetFAttr("KEEP.TXT", platform::Attr::kReadOnly); }},
        {"replace", [] { return platform::ReplaceFile("OTHER.TXT", "KEEP.TXT"); }},
        {"rename", [] { return platform::MoveWithoutReplacing("KEEP.TXT", "NEW.TXT"); }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        platform::StartReadOnlyRun();
        CapturedStderr err;
        // Stays -1 when a step returns, whatever result code it gives, so a change that is refused
        // with an error instead of ending the program fails the row as well.
        int exitCode = -1;
        try {
            (void)c.step();
        } catch (const platform::ProgramEnd& end) {
            exitCode = end.exitCode;
        }
        std::string told = err.Text();
        EXPECT_EQ(exitCode, 1);
        // Searching backwards from position 0 can match only at the start, so the result is 0 or
        // npos: the captured text must begin with these words.
        EXPECT_EQ(told.rfind("tallymere: the dry run stopped before it would ", 0), 0u) << told;
        EXPECT_NE(told.find("nothing was changed\n"), std::string::npos) << told;
        EXPECT_EQ(tree.Read("KEEP.TXT"), "kept\r\n");
        EXPECT_EQ(tree.Read("OTHER.TXT"), "other\r\n");
        EXPECT_FALSE(tree.Exists("NEW.TXT"));
        // The whole directory is compared, so a helper file left behind by a step, under whatever
        // name, fails the row too.
        EXPECT_EQ(tree.Names(""), (std::vector<std::string>{"KEEP.TXT", "OTHER.TXT"}));
        platform::EndReadOnlyRun();
    }
}

TEST_F(ReadOnlyRun, ReadingGoesOn) {
    platform::StartReadOnlyRun();
    platform::RecordFile f;
    platform::Assign(f, "KEEP.TXT");
    ASSERT_EQ(platform::ResetIn(f, 1, {platform::Access::kRead, platform::Sharing::kDenyNone}), 0);
    std::vector<char> bytes;
    ASSERT_EQ(platform::ReadToEnd(f, bytes), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "kept\r\n");
    EXPECT_EQ(platform::Close(f), 0);
    std::uint8_t attr = 0;
    EXPECT_EQ(platform::GetFAttr("KEEP.TXT", attr), 0);

    // Outside a read-only run the same steps change files as always.
    platform::EndReadOnlyRun();
    EXPECT_EQ(platform::Erase("OTHER.TXT"), 0);
    EXPECT_FALSE(tree.Exists("OTHER.TXT"));
}

}  // namespace
