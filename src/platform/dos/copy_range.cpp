#include "platform/dos/copy_range.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "platform/dos/failure.h"

namespace platform {

using namespace host;

namespace {

int kernelCopyOverride = 0;

// The largest piece asked of one call: the kernel copies less at a time
// anyway, and a size_t count must not overflow an off_t position.
constexpr std::int64_t kMostAtOnce = std::int64_t{1} << 30;
constexpr std::size_t kBufferBytes = std::size_t{256} * 1024;

// A kernel or file system that cannot copy between these two files says
// so with one of these; the copy then goes through the program. Any other
// error (a full disk, a failing one) is the copy's own.
bool KernelRefuses(int e) { return e == EXDEV || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP; }

ssize_t KernelCopy(int in, off_t* at, int out, std::size_t count) {
    if (kernelCopyOverride != 0) {
        errno = kernelCopyOverride;
        return -1;
    }
    return ::copy_file_range(in, at, out, nullptr, count, 0);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

void OverrideKernelCopy(int hostError) { kernelCopyOverride = hostError; }

std::uint16_t CopyRange(RecordFile& from, std::int64_t at, RecordFile& to, std::int64_t count, std::int64_t& done) {
    FileOperation op(FileStep::kWrite, to.name, to.fd.get());
    done = 0;
    if (!from.fd.IsOpen() || !to.fd.IsOpen()) return FailedNotOpen();
    if (!from.readable || !to.writable || at < 0) return DosError::kAccessDenied;
    off_t in = static_cast<off_t>(at);
    bool kernel = true;
    std::vector<char> buffer;
    while (done < count) {
        std::int64_t want = std::min(count - done, kMostAtOnce);
        if (kernel) {
            ssize_t n = KernelCopy(from.fd.get(), &in, to.fd.get(), static_cast<std::size_t>(want));
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && !KernelRefuses(errno)) return FromErrno(errno, HostCall::kWrite);
            // Refused, or nothing copied: some file systems answer 0 for
            // a copy they cannot make. The buffer then tells a true end.
            kernel = false;
        }
        if (buffer.empty()) buffer.resize(kBufferBytes);
        std::size_t piece = static_cast<std::size_t>(std::min<std::int64_t>(want, kBufferBytes));
        ssize_t n = ::pread(from.fd.get(), buffer.data(), piece, in);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FromErrno(errno, HostCall::kRead);
        if (n == 0) break;
        if (!WriteAll(to.fd.get(), buffer.data(), static_cast<std::size_t>(n)))
            return FromErrno(errno, HostCall::kWrite);
        in += n;
        done += n;
    }
    return 0;
}

}  // namespace platform
