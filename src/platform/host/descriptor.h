// A host file descriptor with one owner: closed when the owner goes, so no
// error path leaves a file open or its sharing locks held.
#pragma once

#include <unistd.h>
#include <utility>

namespace platform::host {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            Drop();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { Drop(); }

    int get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }

    // Closes the descriptor; false when the host reports the close failed
    // (data that could not be written). Closed either way.
    [[nodiscard]] bool Close() {
        if (fd_ < 0) return true;
        int rc = ::close(std::exchange(fd_, -1));
        return rc == 0;
    }

private:
    // On the way out there is no caller left to tell of a failed close.
    void Drop() {
        if (fd_ >= 0) (void)::close(std::exchange(fd_, -1));
    }

    int fd_ = -1;
};

}  // namespace platform::host
