// The DOS directory search over host directories.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "platform/dos/files.h"
#include "support/bbs_tree.h"
#include "support/drive_fixture.h"

using testing_support::MappedTreeTest;

namespace {

// "NAME attr" for every entry the search yields, in its order.
std::vector<std::string> Search(const std::string& pattern, std::uint8_t mask, std::uint16_t* end = nullptr) {
    // The code left in *end is the one that stopped the search, from FindFirst when nothing
    // matched at all, or from the last FindNext. A caller can so tell an empty directory match
    // from a missing directory, though both give an empty list.
    std::vector<std::string> found;
    platform::SearchRec rec;
    std::uint16_t rc = platform::FindFirst(pattern, mask, rec);
    // The cap of 100 entries makes a search that never reports its end fail a comparison instead
    // of hanging the test.
    while (rc == 0 && found.size() < 100) {
        char attr[8];
        std::snprintf(attr, sizeof attr, " %02X", rec.attr);
        found.push_back(rec.name + attr);
        rc = platform::FindNext(rec);
    }
    if (end) *end = rc;
    return found;
}

// Each entry under FILES stands for one rule of the search: plain names, a name without extension,
// a read-only file, host names that do not fit 8.3, a dot file, two names that differ only in
// case, a directory and a link to it. A new entry here changes the expected lists of several tests
// below. A failed assertion in SetUp keeps the test body from running on half a tree.
class DirectorySearch : public MappedTreeTest {
protected:
    void SetUp() override {
        MappedTreeTest::SetUp();
        tree.Write("ROOT.TXT", "r");
        tree.Write("FILES/A.TXT", "aaaaa");
        tree.Write("FILES/b.txt", "b");
        tree.Write("FILES/README", "read me");
        tree.Write("FILES/X", "x");
        tree.Write("FILES/RO.TXT", "read only");
        // Taking away the write bits is what turns attribute 20 into 21 in the expected lists.
        ASSERT_EQ(chmod(tree.Path("FILES/RO.TXT").c_str(), 0444), 0);
        tree.Write("FILES/A Long Host Name.txt", "not for DOS");
        tree.Write("FILES/toolongname.txt", "not for DOS either");
        tree.Write("FILES/.HID", "dot file");
        // The twins fold to one DOS name and differ in length, 15 bytes here against 2 for the
        // other, so the size in a search record tells which of them was chosen.
        tree.Write("FILES/case.dat", "lower case twin");
        tree.Write("FILES/CASE.DAT", "UP");
        tree.MakeDir("FILES/SUB");
        // The link target is relative to FILES, so it leads to FILES/SUB. The search gives the
        // link 14, which is directory (10) plus system (04).
        ASSERT_EQ(symlink("SUB", tree.Path("FILES/LINK").c_str()), 0);
    }
};

}  // namespace

// Hidden (02), system (04) and directory (10) entries come only when the mask has each such bit
// they carry. So .HID 22 appears with mask 12 but not with 10, and LINK 14 needs both 10 and 04,
// which of these masks only 3F has. Read-only and archive hold nothing back: RO.TXT 21 comes even
// with mask 00.
TEST_F(DirectorySearch, PatternsAndMasksChooseTheEntries) {
    struct Case {
        std::string pattern;
        std::uint8_t mask;
        std::vector<std::string> found;
    };
    const std::vector<std::string> plainFiles = {"A.TXT 20",  "B.TXT 20",  "CASE.DAT 20",
                                                 "README 20", "RO.TXT 21", "X 20"};
    // The vectors are compared in order, so sorting by the upper-case name, with "." and ".." in
    // front, is part of what is checked. The two long host names are in no list, and CASE.DAT
    // appears once for its two host files.
    const std::vector<Case> cases = {
        {"FILES\\*.*", 0x20, plainFiles},
        {"files/*.*", 0x00, plainFiles},  // ordinary files come whatever the mask
        {"FILES\\*.*",
         0x10,
         {". 10", ".. 10", "A.TXT 20", "B.TXT 20", "CASE.DAT 20", "README 20", "RO.TXT 21", "SUB 10", "X 20"}},
        {"FILES\\*.*",
         0x3F,
         {". 10", ".. 10", ".HID 22", "A.TXT 20", "B.TXT 20", "CASE.DAT 20", "LINK 14", "README 20", "RO.TXT 21",
          "SUB 10", "X 20"}},
        {"FILES\\*.*",
         0x12,
         {". 10", ".. 10", ".HID 22", "A.TXT 20", "B.TXT 20", "CASE.DAT 20", "README 20", "RO.TXT 21", "SUB 10",
          "X 20"}},
        {"FILES\\*.TXT", 0x20, {"A.TXT 20", "B.TXT 20", "RO.TXT 21"}},
        {"FILES\\*.TXT", 0x10, {"A.TXT 20", "B.TXT 20", "RO.TXT 21"}},  // "." and ".." have no extension
        {"FILES\\*", 0x20, {"README 20", "X 20"}},                      // no extension
        {"FILES\\?", 0x3F, {"X 20"}},
        {"FILES\\R*.*", 0x3F, {"README 20", "RO.TXT 21"}},
        {"FILES\\?.TXT", 0x20, {"A.TXT 20", "B.TXT 20"}},
        {"FILES\\b.TXT", 0x20, {"B.TXT 20"}},
        {"FILES\\SUB\\*.*", 0x10, {". 10", ".. 10"}},
        {"*.*", 0x3F, {"FILES 10", "ROOT.TXT 20"}},  // no "." or ".." in the root
        {"C:\\*.*", 0x10, {"FILES 10", "ROOT.TXT 20"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Search(c.pattern, c.mask), c.found) << c.pattern << " mask " << int(c.mask);
}

// DOS has files and directories only: whatever else a host directory holds
// is no entry of it, whatever the mask, and the open refuses it.
TEST_F(DirectorySearch, WhatIsNoFileIsNoEntry) {
    tree.Write("ODD/REAL.TXT", "real");
    tree.MakeDir("ODD/DIR");
    ASSERT_EQ(mkfifo(tree.Path("ODD/PIPE.TXT").c_str(), 0644), 0);
    // A link is judged by what it leads to, so this one is left out although the link itself is an
    // ordinary directory entry.
    ASSERT_EQ(symlink(testing_support::PrivateDevice("null").c_str(), tree.Path("ODD/NULL.DEV").c_str()), 0);
    ASSERT_EQ(symlink("NOWHERE.TXT", tree.Path("ODD/GONE.TXT").c_str()), 0);
    // This link names itself, so following it can only fail.
    ASSERT_EQ(symlink("LOOP", tree.Path("ODD/LOOP").c_str()), 0);
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sock = tree.Path("ODD/SOCK");
    // sun_path is a short fixed array, and snprintf would cut a longer path without failing the
    // test. The strict comparison also leaves room for the terminating zero.
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    // Binding is what creates the socket's entry in the directory.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    EXPECT_EQ(Search("ODD\\*.*", 0x3F), (std::vector<std::string>{". 10", ".. 10", "DIR 10", "REAL.TXT 20"}));
    for (const char* name : {"PIPE.TXT", "NULL.DEV", "GONE.TXT", "LOOP", "SOCK"}) {
        // Each name is asked for exactly and with the full mask, so neither pattern nor attributes
        // can hide it. ODD itself exists, hence "no more files" and not "path not found".
        std::uint16_t end = 0;
        EXPECT_TRUE(Search(std::string("ODD\\") + name, 0x3F, &end).empty()) << name;
        EXPECT_EQ(end, platform::DosError::kNoMoreFiles) << name;
        EXPECT_TRUE(platform::IsNoFile(std::string("ODD\\") + name)) << name;
    }
    // A name that does not exist gives false too: IsNoFile is true only where something is there
    // that is neither file nor directory. The dangling GONE.TXT above counts as such, since the
    // link itself exists.
    for (const char* name : {"REAL.TXT", "DIR", "NONE.TXT"})
        EXPECT_FALSE(platform::IsNoFile(std::string("ODD\\") + name)) << name;
    close(s);
}

TEST_F(DirectorySearch, TheSearchFollowsTheCurrentDirectory) {
    ASSERT_EQ(platform::ChDir("FILES\\SUB"), 0);
    EXPECT_EQ(Search("*.*", 0x10), (std::vector<std::string>{". 10", ".. 10"}));
    // The pattern's directory part is resolved from FILES\SUB, so ".." leads back to FILES.
    EXPECT_EQ(Search("..\\R*.*", 0x20), (std::vector<std::string>{"README 20", "RO.TXT 21"}));
}

TEST_F(DirectorySearch, NoMatchAndNoDirectoryAreTold) {
    // A missing last part in an existing directory is "no more files", while a missing directory
    // on the way is "path not found".
    std::uint16_t end = 0;
    EXPECT_TRUE(Search("FILES\\NONE.*", 0x3F, &end).empty());
    EXPECT_EQ(end, platform::DosError::kNoMoreFiles);
    EXPECT_TRUE(Search("NODIR\\*.*", 0x3F, &end).empty());
    EXPECT_EQ(end, platform::DosError::kPathNotFound);

    platform::SearchRec rec;
    ASSERT_EQ(platform::FindFirst("FILES\\X", 0x20, rec), 0);
    EXPECT_EQ(platform::FindNext(rec), platform::DosError::kNoMoreFiles);
    // A finished search stays finished: asking again gives the same code and does not start over.
    EXPECT_EQ(platform::FindNext(rec), platform::DosError::kNoMoreFiles);
}

TEST_F(DirectorySearch, ANameShownOnceIsTheFileThatNameOpens) {
    platform::SearchRec rec;
    ASSERT_EQ(platform::FindFirst("FILES\\CASE.DAT", 0x20, rec), 0);
    EXPECT_EQ(rec.size, 2);  // "UP", the exact match of the name shown
    EXPECT_EQ(platform::FindNext(rec), platform::DosError::kNoMoreFiles);

    // With neither twin in upper case the first by host name is both shown
    // and opened.
    tree.Write("TWINS/Dup.dat", "first");
    // Upper-case "D" sorts before "d", so Dup.dat comes first. Its 5 bytes against the 10 of this
    // one show which file the record describes.
    tree.Write("TWINS/dup.DAT", "second one");
    ASSERT_EQ(platform::FindFirst("TWINS\\*.*", 0x20, rec), 0);
    EXPECT_EQ(rec.name, "DUP.DAT");
    EXPECT_EQ(rec.size, 5);
    EXPECT_EQ(platform::HostPathOf("TWINS\\DUP.DAT"), tree.Path("TWINS/Dup.dat"));
}

TEST_F(DirectorySearch, AttributesOfSingleEntries) {
    struct Case {
        std::string name;
        std::uint16_t result;
        std::uint8_t attr;
    };
    const std::vector<Case> cases = {
        {"FILES\\A.TXT", 0, 0x20}, {"FILES\\RO.TXT", 0, 0x21}, {"FILES\\SUB", 0, 0x10}, {"FILES\\LINK", 0, 0x14},
        {"FILES\\.HID", 0, 0x22},  {"C:\\", 0, 0x10},          {"FILES\\NONE", 2, 0},   {"NODIR\\X", 3, 0},
    };
    for (const Case& c : cases) {
        // Starting from FF shows that GetFAttr sets the attribute to 0 when it fails, as the two
        // failing cases expect.
        std::uint8_t attr = 0xFF;
        EXPECT_EQ(platform::GetFAttr(c.name, attr), c.result) << c.name;
        EXPECT_EQ(attr, c.attr) << c.name;
    }
    // Read-only is the one attribute with a host counterpart.
    EXPECT_EQ(platform::SetFAttr("FILES\\A.TXT", 0x21), 0);
    std::uint8_t attr = 0;
    EXPECT_EQ(platform::GetFAttr("FILES\\A.TXT", attr), 0);
    EXPECT_EQ(attr, 0x21);
    // On the host, removing a file depends on the rights of its directory, not of the file, so the
    // file layer has to refuse a read-only file itself. Clearing the bit makes the same call
    // succeed.
    EXPECT_EQ(platform::Erase("FILES\\A.TXT"), 5);
    EXPECT_EQ(platform::SetFAttr("FILES\\A.TXT", 0x20), 0);
    EXPECT_EQ(platform::Erase("FILES\\A.TXT"), 0);
}
