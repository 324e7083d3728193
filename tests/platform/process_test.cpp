// The process services: the program file's name as DOS names it.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "platform/files.h"
#include "platform/process.h"
#include "support/bbs_tree.h"

using namespace platform;

namespace {

// Drive mapping is read from the environment; put it back after each case.
class ProgramFileNameTest : public ::testing::Test {
protected:
    void SetUp() override {
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        savedCwd_ = cwd;
        exe_ = std::filesystem::canonical("/proc/self/exe").string();
    }
    void TearDown() override {
        unsetenv("TALLYMERE_DRIVE_C");
        unsetenv("TALLYMERE_DRIVE_D");
        ASSERT_EQ(chdir(savedCwd_.c_str()), 0);
        InitFileSystem();
    }
    static std::string Dos(std::string host) {
        for (char& c : host) c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return host;
    }
    std::string savedCwd_, exe_;
};

TEST_F(ProgramFileNameTest, IsTheRunningFileOnTheDeepestMappedDriveThatHoldsIt) {
    ASSERT_TRUE(InitFileSystem());
    EXPECT_EQ(ProgramFileName(), "C:" + Dos(exe_)) << "C: is / by default";

    std::string parent = std::filesystem::path(exe_).parent_path().parent_path().string();
    setenv("TALLYMERE_DRIVE_D", parent.c_str(), 1);
    ASSERT_TRUE(InitFileSystem());
    EXPECT_EQ(ProgramFileName(), "D:" + Dos(exe_.substr(parent.size())));
}

TEST_F(ProgramFileNameTest, IsTheBareNameWhenNoMappedDriveHoldsIt) {
    testing_support::TempTree tree;
    tree.MakeDir("BBS");
    setenv("TALLYMERE_DRIVE_C", tree.root().c_str(), 1);
    ASSERT_EQ(chdir(tree.Path("BBS").c_str()), 0);
    ASSERT_TRUE(InitFileSystem());
    EXPECT_EQ(ProgramFileName(), Dos(std::filesystem::path(exe_).filename().string()));
}

}  // namespace
