// Test support: the local screen captured. While a CapturedScreen lives, the
// console writes into an anonymous file outside every mapped drive (so no
// disk search meets it), and Text() reads back everything shown so far.
// The console goes back to standard output at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/host/console.h"

namespace testing_support {

class CapturedScreen {
public:
    CapturedScreen() : file_(std::tmpfile()) {
        if (file_) platform::console::Init(fileno(file_));
    }
    ~CapturedScreen() {
        EXPECT_EQ(platform::console::Flush(), 0);
        platform::console::Init(1);
        if (file_) std::fclose(file_);
    }
    CapturedScreen(const CapturedScreen&) = delete;
    CapturedScreen& operator=(const CapturedScreen&) = delete;

    bool ok() const { return file_ != nullptr; }

    // An empty screen again, the console started afresh on it.
    void Restart() {
        EXPECT_EQ(platform::console::Flush(), 0);
        if (!file_) return;
        EXPECT_EQ(ftruncate(fileno(file_), 0), 0);
        EXPECT_EQ(lseek(fileno(file_), 0, SEEK_SET), 0);
        platform::console::Init(fileno(file_));
    }

    // Everything the local screen showed so far, byte for byte.
    std::string Text() {
        EXPECT_EQ(platform::console::Flush(), 0);
        std::string out;
        if (!file_) return out;
        char buf[4096];
        off_t at = 0;
        ssize_t n;
        while ((n = pread(fileno(file_), buf, sizeof buf, at)) > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            at += n;
        }
        return out;
    }

private:
    std::FILE* file_;
};

// A pseudo-terminal of a given height for the console to write on, when
// the test is about what a terminal gets (escape sequences, immediate
// writes).
class PseudoTerminal {
public:
    explicit PseudoTerminal(int rows = 25) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = 80;
        ioctl(slave_, TIOCSWINSZ, &size);
    }
    ~PseudoTerminal() {
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // The program's side, for console::Init.
    int slave() const { return slave_; }

    // What the terminal has been given so far, without waiting for more
    // than a short moment.
    std::string Drain() const {
        std::string out;
        char buf[4096];
        pollfd p{master_, POLLIN, 0};
        while (poll(&p, 1, 100) > 0) {
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

private:
    int master_ = -1, slave_ = -1;
};

}  // namespace testing_support
