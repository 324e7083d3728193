// What a test's end of a socket holds right now, without waiting for more.
#pragma once

#include <sys/socket.h>

#include <string>

namespace testing_support {

inline std::string ReadWaiting(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) s.append(buf, static_cast<std::size_t>(n));
    return s;
}

}  // namespace testing_support
