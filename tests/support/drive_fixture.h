// Test support for the file layer: a fresh tree mapped as drive C: and made
// the working directory, and a second process that holds a file open.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dos/files.h"
#include "support/bbs_tree.h"

namespace testing_support {

// Drive C: is the tree and the working directory its root. The working
// directory, the drive variables and the open mode are put back afterwards,
// so later tests see the file layer as the program starts it.
class MappedTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        char buf[PATH_MAX];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        savedCwd_ = buf;
        for (char d = 'A'; d <= 'Z'; ++d) {
            const char* v = std::getenv(DriveVar(d).c_str());
            if (v) savedDrives_[d - 'A'] = v;
            unsetenv(DriveVar(d).c_str());
        }
        Map('C', "");
        ASSERT_TRUE(Enter(""));
        platform::FileMode() = platform::OpenMode{};
    }

    void TearDown() override {
        EXPECT_EQ(chdir(savedCwd_.c_str()), 0);
        for (char d = 'A'; d <= 'Z'; ++d) {
            if (savedDrives_[d - 'A'])
                setenv(DriveVar(d).c_str(), savedDrives_[d - 'A']->c_str(), 1);
            else
                unsetenv(DriveVar(d).c_str());
        }
        platform::InitFileSystem();
        platform::FileMode() = platform::OpenMode{};
    }

    static std::string DriveVar(char drive) { return std::string("TALLYMERE_DRIVE_") + drive; }

    // Maps a drive to a directory of the tree (made when missing).
    void Map(char drive, const std::string& relative) {
        tree.MakeDir(relative);
        setenv(DriveVar(drive).c_str(), tree.Path(relative).c_str(), 1);
    }

    // Makes a directory of the tree the working directory and starts the
    // file layer again, as the program would start there.
    bool Enter(const std::string& relative, std::string* problem = nullptr) {
        if (chdir(tree.Path(relative).c_str()) != 0) return false;
        return platform::InitFileSystem(problem);
    }

    TempTree tree;

private:
    std::string savedCwd_;
    std::optional<std::string> savedDrives_[26];
};

// Another process (another node) holding a DOS file open with an open mode
// until Release or destruction. The child does nothing but the open and the
// close, so the test process's state stays untouched.
class OtherProcess {
public:
    OtherProcess(const std::string& dosName, platform::OpenMode mode) {
        int toParent[2], toChild[2];
        if (pipe(toParent) != 0 || pipe(toChild) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(toParent[0]);
            close(toChild[1]);
            platform::FileMode() = mode;
            platform::RecordFile f;
            platform::Assign(f, dosName);
            std::uint16_t rc = platform::Reset(f, 1);
            unsigned char answer = static_cast<unsigned char>(rc);
            if (write(toParent[1], &answer, 1) != 1) _exit(1);
            char go;
            if (read(toChild[0], &go, 1) < 0) _exit(1);
            _exit(0);  // the file closes with the process
        }
        close(toParent[1]);
        close(toChild[0]);
        release_ = toChild[1];
        unsigned char answer = 0xFF;
        if (read(toParent[0], &answer, 1) == 1) openResult_ = answer;
        close(toParent[0]);
    }
    ~OtherProcess() { Release(); }
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;

    // The result of the child's open; -1 when the child did not answer.
    int openResult() const { return openResult_; }

    // The child closes the file and ends.
    void Release() {
        if (pid_ <= 0) return;
        // A child that is already gone needs no word: its file is closed.
        (void)!write(release_, "x", 1);
        close(release_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    int openResult_ = -1;
};

}  // namespace testing_support
