// A fresh BBS tree as drive C:, the current directory C:\BBS, the counter's
// units at their initial values, and the local screen captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

#include "counter/config.h"
#include "counter/driver.h"
#include "counter/files.h"
#include "platform/console.h"
#include "platform/files.h"
#include "session/session.h"
#include "support/bbs_tree.h"
#include "terminal/output.h"

class CounterTree : public ::testing::Test {
protected:
    void SetUp() override {
        savedCwd_ = std::filesystem::current_path();
        if (const char* old = std::getenv("TALLYMERE_DRIVE_C")) savedDrive_ = old;
        tree.MakeDir("BBS");
        setenv("TALLYMERE_DRIVE_C", tree.root().c_str(), 1);
        std::filesystem::current_path(tree.Path("BBS"));
        std::string problem;
        ASSERT_TRUE(platform::InitFileSystem(&problem)) << problem;

        config = ConfigUnit{};
        files = FilesUnit{};
        driver = DriverUnit{};
        session = SessionRecord{};
        output = OutputUnit{};
        platform::FileMode() = platform::OpenMode{};

        // The screen goes to a file outside the drive, so no search sees it.
        screenPath_ = outside_.Path("screen");
        screenFd_ = ::open(screenPath_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(screenFd_, 0);
        platform::console::Init(screenFd_);
    }

    void TearDown() override {
        EXPECT_EQ(platform::console::Flush(), 0);
        platform::console::Init(1);
        if (screenFd_ >= 0) ::close(screenFd_);
        platform::OverrideDiskFree(3, -2);
        std::filesystem::current_path(savedCwd_);
        if (savedDrive_)
            setenv("TALLYMERE_DRIVE_C", savedDrive_->c_str(), 1);
        else
            unsetenv("TALLYMERE_DRIVE_C");
        platform::InitFileSystem();
    }

    // Everything shown on the local screen so far.
    std::string Screen() {
        EXPECT_EQ(platform::console::Flush(), 0);
        return outside_.Read("screen");
    }

    testing_support::TempTree tree;

private:
    testing_support::TempTree outside_;
    std::filesystem::path savedCwd_;
    std::optional<std::string> savedDrive_;
    std::string screenPath_;
    int screenFd_ = -1;
};
