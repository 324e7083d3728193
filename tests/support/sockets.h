// What arrives at a test's end of a socket.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace testing_support {

inline std::string ReadWaiting(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) s.append(buf, static_cast<std::size_t>(n));
    return s;
}

// What arrives until `count` bytes are in, the line ends, or a generous
// deadline passes: the program's line sends in the background.
inline std::string ReadCount(int fd, std::size_t count, int seconds = 20) {
    std::string s;
    char buf[65536];
    pollfd p{fd, POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (s.size() < count && std::chrono::steady_clock::now() < deadline) {
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = recv(fd, buf, std::min(sizeof buf, count - s.size()), MSG_DONTWAIT);
        if (n == 0) break;
        if (n > 0) s.append(buf, static_cast<std::size_t>(n));
    }
    return s;
}

}  // namespace testing_support
