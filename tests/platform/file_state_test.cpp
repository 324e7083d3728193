// What the night asks of a listing it reads while others may write it: its
// identity by descriptor and by name, and whether anyone still holds it open
// for writing.
#include "platform/dos/file_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "support/drive_fixture.h"

namespace {

class FileStateTest : public testing_support::MappedTreeTest {
protected:
    // LIST.BBS must exist already. Read access keeps this open from being a writer itself, and
    // deny-none lets it stand beside the writers that some cases hold.
    void OpenForReading(platform::RecordFile& f) {
        platform::Assign(f, "LIST.BBS");
        ASSERT_EQ(platform::ResetIn(f, 1, {platform::Access::kRead, platform::Sharing::kDenyNone}), 0);
    }
};

struct WritersCase {
    const char* name;
    int otherOpen;  // flags of another open of the file; -1 for none
    // Closed before the question is put, so the answer must be about who holds the file now, not
    // who once did.
    bool closedAgain;
    platform::Writers expected;
};
// GoogleTest finds this by argument type and prints the case's name instead of its raw bytes.
void PrintTo(const WritersCase& c, std::ostream* os) { *os << c.name; }

class WritersOfTest : public FileStateTest, public ::testing::WithParamInterface<WritersCase> {};

TEST_P(WritersOfTest, TellsWhetherAnyoneHoldsItForWriting) {
    const WritersCase& c = GetParam();
    tree.Write("LIST.BBS", "A.ZIP\r\n");
    int other = c.otherOpen < 0 ? -1 : open(tree.Path("LIST.BBS").c_str(), c.otherOpen | O_CLOEXEC);
    if (c.otherOpen >= 0) {
        ASSERT_GE(other, 0);
    }
    // The exchange leaves -1 behind, so the close at the end of the test skips a descriptor number
    // that may belong to another file by then.
    if (c.closedAgain) close(std::exchange(other, -1));
    platform::RecordFile f;
    OpenForReading(f);
    EXPECT_EQ(platform::WritersOf(f), c.expected);
    // Asking leaves nothing held: a writer's open goes through at once.
    int writer = open(tree.Path("LIST.BBS").c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    // With O_NONBLOCK, an open that had to wait for a lease to be given up would fail here instead
    // of hanging.
    EXPECT_GE(writer, 0);
    if (writer >= 0) close(writer);
    if (other >= 0) close(other);
    EXPECT_EQ(platform::Close(f), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, WritersOfTest,
                         ::testing::Values(WritersCase{"NobodyElse", -1, false, platform::Writers::kNone},
                                           WritersCase{"AnotherReader", O_RDONLY, false, platform::Writers::kNone},
                                           WritersCase{"AnAppender", O_WRONLY | O_APPEND, false,
                                                       platform::Writers::kSome},
                                           WritersCase{"AReaderAndWriter", O_RDWR, false, platform::Writers::kSome},
                                           WritersCase{"AWriterThatClosed", O_WRONLY, true, platform::Writers::kNone}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileStateTest, TheNameLeadsToTheOpenFileUntilAnotherTakesIt) {
    tree.Write("LIST.BBS", "A.ZIP\r\n");
    platform::RecordFile f;
    OpenForReading(f);
    platform::FileState open, named;
    ASSERT_EQ(platform::StateOf(f, open), 0);
    ASSERT_EQ(platform::StateAt("list.bbs", named), 0);
    EXPECT_TRUE(named.SameFileAs(open));
    // Five characters and CR LF make 7 bytes.
    EXPECT_EQ(open.size, 7);

    tree.Write("NEW.BBS", "B.ZIP\r\n");
    // The rename gives the name to another file while f keeps the old one open. Both listings are
    // 7 bytes long, so size cannot tell them apart; only identity can.
    ASSERT_EQ(std::rename(tree.Path("NEW.BBS").c_str(), tree.Path("LIST.BBS").c_str()), 0);
    ASSERT_EQ(platform::StateAt("LIST.BBS", named), 0);
    EXPECT_FALSE(named.SameFileAs(open));
    EXPECT_EQ(platform::StateAt("GONE.BBS", named), platform::DosError::kFileNotFound);
    EXPECT_EQ(platform::Close(f), 0);
}

}  // namespace
