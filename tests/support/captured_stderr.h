// Standard error into a file of its own for as long as the capture lives, so
// a test can read what the program told the sysop.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "support/bbs_tree.h"

namespace testing_support {

class CapturedStderr {
public:
    CapturedStderr() {
        saved_ = dup(2);
        int fd = open(tree_.Path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~CapturedStderr() { Restore(); }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;

    // What was written, with standard error given back first.
    std::string Text() {
        Restore();
        return tree_.Read("err");
    }

private:
    void Restore() {
        if (saved_ < 0) return;
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    TempTree tree_;
    int saved_ = -1;
};

}  // namespace testing_support
