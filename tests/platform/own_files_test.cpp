// The program's own names in directories others can write: a link under
// such a name never leads a create, an open or a replacement to the file
// it points at, and a file the program made or read is not taken for
// another that was put in its place.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/dos/files.h"
#include "support/drive_fixture.h"

namespace {

constexpr std::uint16_t kDenied = platform::DosError::kAccessDenied;

class OwnFiles : public testing_support::MappedTreeTest {
protected:
    void SetUp() override {
        MappedTreeTest::SetUp();
        platform::KeepOwnFilesUnlinked("*.OWN");
        other.Write("target", "not the program's\n");
    }

    bool IsPlainFile(const std::string& relative) const {
        struct stat st;
        return lstat(tree.Path(relative).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
    }

    testing_support::TempTree other;  // outside the drive
};

std::uint16_t WriteRecord(const std::string& name, std::uint16_t (*open)(platform::RecordFile&, std::uint16_t)) {
    platform::RecordFile f;
    platform::Assign(f, name);
    if (std::uint16_t rc = open(f, 1)) return rc;
    std::size_t done = 0;
    if (std::uint16_t rc = platform::BlockWrite(f, "mine\n", 5, done)) return rc;
    return platform::Close(f);
}

std::uint16_t ResetRecord(platform::RecordFile& f, std::uint16_t size) { return platform::Reset(f, size); }
std::uint16_t RewriteRecord(platform::RecordFile& f, std::uint16_t size) { return platform::Rewrite(f, size); }
std::uint16_t RewriteOverRecord(platform::RecordFile& f, std::uint16_t size) { return platform::RewriteOver(f, size); }

std::uint16_t AppendLine(const std::string& name) {
    platform::TextFile f;
    platform::Assign(f, name);
    if (std::uint16_t rc = platform::AppendText(f)) return rc;
    if (std::uint16_t rc = platform::WriteLine(f, "mine")) return rc;
    return platform::CloseText(f);
}

// A create makes the file afresh in the link's place; an open of what is
// there refuses it. The file the link led to stays as it was either way.
TEST_F(OwnFiles, ALinkUnderAnOwnNameIsRemovedOnCreateAndRefusedOnOpen) {
    struct Operation {
        const char* what;
        std::function<std::uint16_t(const std::string&)> run;
        bool creates;
    };
    const std::vector<Operation> operations = {
        {"Rewrite", [](const std::string& n) { return WriteRecord(n, RewriteRecord); }, true},
        {"RewriteOver", [](const std::string& n) { return WriteRecord(n, RewriteOverRecord); }, true},
        {"Reset", [](const std::string& n) { return WriteRecord(n, ResetRecord); }, false},
        {"AppendText", [](const std::string& n) { return AppendLine(n); }, false},
    };
    for (bool hard : {false, true}) {
        for (const Operation& op : operations) {
            SCOPED_TRACE(std::string(op.what) + (hard ? " over a hard link" : " over a symbolic link"));
            // A name of its own for each case: the program has made none
            // of them, and the sysop hears of each.
            const std::string name =
                std::string(hard ? "HARD" : "SYM") + std::to_string(&op - operations.data()) + ".OWN";
            ASSERT_EQ(hard ? link(other.Path("target").c_str(), tree.Path(name).c_str())
                           : symlink(other.Path("target").c_str(), tree.Path(name).c_str()),
                      0);
            testing::internal::CaptureStderr();
            std::uint16_t rc = op.run(name);
            std::string said = testing::internal::GetCapturedStderr();
            EXPECT_EQ(other.Read("target"), "not the program's\n");
            if (op.creates) {
                EXPECT_EQ(rc, 0);
                EXPECT_TRUE(IsPlainFile(name));
                EXPECT_EQ(tree.Read(name), "mine\n");
            } else {
                EXPECT_EQ(rc, kDenied);
                EXPECT_NE(said.find("C:\\" + name + " is a " + std::string(hard ? "hard" : "symbolic") + " link"),
                          std::string::npos)
                    << said;
            }
        }
    }
}

// A file the program made, replaced by another file or a link afterwards:
// no open by name takes the stranger for it, and it takes no one's place.
TEST_F(OwnFiles, AMadeFileReplacedAfterwardsIsNotUsed) {
    for (bool byLink : {false, true}) {
        SCOPED_TRACE(byLink ? "by a link" : "by another file");
        tree.Write("LISTING.TXT", "the listing\r\n");
        const std::string name = byLink ? "LINKED.OWN" : "OTHER.OWN";
        ASSERT_EQ(WriteRecord(name, RewriteRecord), 0);
        if (byLink) {
            ASSERT_EQ(symlink(other.Path("target").c_str(), tree.Path("SWAP").c_str()), 0);
        } else {
            tree.Write("SWAP", "a stranger's copy\r\n");
        }
        std::filesystem::rename(tree.Path("SWAP"), tree.Path(name));
        testing::internal::CaptureStderr();
        EXPECT_EQ(WriteRecord(name, ResetRecord), kDenied);
        EXPECT_EQ(platform::ReplaceFile(name, "LISTING.TXT"), kDenied);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("C:\\" + name + " was replaced by someone else after the program made it"),
                  std::string::npos)
            << said;
        EXPECT_EQ(tree.Read("LISTING.TXT"), "the listing\r\n");
        EXPECT_EQ(other.Read("target"), "not the program's\n");
    }
}

// A replacement checks that the destination is still the file that was
// read: one swapped meanwhile is left alone, with the copy.
TEST_F(OwnFiles, WhatWasReadIsWhatIsReplaced) {
    for (bool swap : {false, true}) {
        SCOPED_TRACE(swap ? "swapped" : "as read");
        tree.Write("LISTING.TXT", "the listing\r\n");
        platform::RecordFile in;
        platform::Assign(in, "LISTING.TXT");
        ASSERT_EQ(platform::Reset(in, 1), 0);
        platform::FileId read = platform::IdOf(in);
        ASSERT_EQ(platform::Close(in), 0);
        ASSERT_EQ(WriteRecord("COPY.OWN", RewriteRecord), 0);
        if (swap) {
            tree.Write("SWAP", "someone else's\r\n");
            std::filesystem::rename(tree.Path("SWAP"), tree.Path("LISTING.TXT"));
        }
        testing::internal::CaptureStderr();
        std::uint16_t rc = platform::ReplaceFile("COPY.OWN", "LISTING.TXT", true, read);
        std::string said = testing::internal::GetCapturedStderr();
        if (swap) {
            EXPECT_EQ(rc, kDenied);
            EXPECT_EQ(tree.Read("LISTING.TXT"), "someone else's\r\n");
            EXPECT_TRUE(tree.Exists("COPY.OWN"));
            EXPECT_NE(said.find("C:\\LISTING.TXT was replaced by another file or a link after it was read"),
                      std::string::npos)
                << said;
            std::filesystem::remove(tree.Path("COPY.OWN"));
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(tree.Read("LISTING.TXT"), "mine\n");
            EXPECT_FALSE(tree.Exists("COPY.OWN"));
        }
    }
}

}  // namespace
