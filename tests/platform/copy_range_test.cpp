// Part of one file copied into another in the kernel, or through the
// program's buffer where the kernel refuses: the same bytes either way, and
// a failure that is no refusal is the copy's own.
#include "platform/dos/copy_range.h"

#include <cerrno>
#include <string>
#include <tuple>

#include "platform/dos/failure.h"
#include "support/drive_fixture.h"

namespace {

// Bytes that tell where in the file each one came from.
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (i * 7 + i / 251) % 26);
    return s;
}

constexpr platform::OpenMode kRead{platform::Access::kRead, platform::Sharing::kDenyNone};
constexpr platform::OpenMode kReadWrite{platform::Access::kReadWrite, platform::Sharing::kDenyNone};

class CopyRangeTest : public testing_support::MappedTreeTest {
protected:
    void TearDown() override {
        platform::OverrideKernelCopy(0);
        MappedTreeTest::TearDown();
    }

    // FROM.DAT holding `source` open for reading, TO.DAT holding "head"
    // open for writing after it.
    void Open(const std::string& source) {
        tree.Write("FROM.DAT", source);
        tree.Write("TO.DAT", "head");
        platform::Assign(from, "FROM.DAT");
        ASSERT_EQ(platform::ResetIn(from, 1, kRead), 0);
        platform::Assign(to, "TO.DAT");
        ASSERT_EQ(platform::ResetIn(to, 1, kReadWrite), 0);
        ASSERT_EQ(platform::Seek(to, 4), 0);
    }

    platform::RecordFile from, to;
};

struct RangeCase {
    const char* name;
    std::size_t size;
    std::int64_t at, count;
};

class CopyRangeCases : public CopyRangeTest, public ::testing::WithParamInterface<std::tuple<RangeCase, int>> {};

TEST_P(CopyRangeCases, CopiesTheRangeToTheDestinationsPlace) {
    const auto& [c, refusal] = GetParam();
    const std::string source = Pattern(c.size);
    Open(source);
    platform::OverrideKernelCopy(refusal);

    std::int64_t done = -1;
    ASSERT_EQ(platform::CopyRange(from, c.at, to, c.count, done), 0);
    const std::string copied =
        source.substr(std::min(static_cast<std::size_t>(c.at), source.size()), static_cast<std::size_t>(c.count));
    EXPECT_EQ(done, static_cast<std::int64_t>(copied.size()));
    // The destination goes on after the copy; the source is read from where
    // it stood.
    std::size_t n = 0;
    ASSERT_EQ(platform::BlockWrite(to, "|", 1, n), 0);
    char first = 0;
    ASSERT_EQ(platform::BlockRead(from, &first, 1, n), 0);
    if (!source.empty()) {
        EXPECT_EQ(first, source[0]);
    }
    ASSERT_EQ(platform::Close(to), 0);
    ASSERT_EQ(platform::Close(from), 0);
    EXPECT_EQ(tree.Read("TO.DAT"), "head" + copied + "|");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyRangeCases,
    ::testing::Combine(::testing::Values(RangeCase{"Whole", 5000, 0, 5000}, RangeCase{"Middle", 5000, 1000, 2000},
                                         // The source ends first: what there is.
                                         RangeCase{"PastItsEnd", 5000, 4000, 9000},
                                         RangeCase{"AtItsEnd", 5000, 5000, 10}, RangeCase{"Nothing", 5000, 10, 0},
                                         RangeCase{"EmptySource", 0, 0, 100},
                                         // More than the program's buffer holds at once.
                                         RangeCase{"ManyBuffers", 700 * 1024 + 3, 5, 700 * 1024}),
                       // As the host answers, and as hosts that cannot copy in the kernel do.
                       ::testing::Values(0, EXDEV, EINVAL, ENOSYS, EOPNOTSUPP)),
    [](const auto& info) {
        int refusal = std::get<1>(info.param);
        std::string how = refusal == 0        ? "Kernel"
                          : refusal == EXDEV  ? "Exdev"
                          : refusal == EINVAL ? "Einval"
                          : refusal == ENOSYS ? "Enosys"
                                              : "Eopnotsupp";
        return std::string(std::get<0>(info.param).name) + how;
    });

// A full or failing disk is no refusal: the copy fails with the DOS code a
// write would, and the failure names the file being written.
TEST_F(CopyRangeTest, AFailureThatIsNoRefusalIsTheCopysOwn) {
    const struct {
        int hostError;
        std::uint16_t code;
    } kCases[] = {{ENOSPC, platform::DosError::kDiskWriteError},
                  {EIO, platform::DosError::kDiskWriteError},
                  {EACCES, platform::DosError::kAccessDenied}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.hostError);
        Open(Pattern(100));
        platform::OverrideKernelCopy(c.hostError);
        std::int64_t done = -1;
        EXPECT_EQ(platform::CopyRange(from, 0, to, 100, done), c.code);
        EXPECT_EQ(done, 0);
        platform::FileFailure failure = platform::LastFileFailure();
        EXPECT_EQ(failure.step, platform::FileStep::kWrite);
        EXPECT_EQ(failure.dosName, "TO.DAT");
        EXPECT_EQ(failure.hostError, c.hostError);
        ASSERT_EQ(platform::Close(to), 0);
        ASSERT_EQ(platform::Close(from), 0);
        EXPECT_EQ(tree.Read("TO.DAT"), "head");
    }
}

}  // namespace
