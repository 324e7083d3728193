/*
 * Queries and primitives on an open record file that go straight to the host's descriptor, giving
 * 0 or a DOS error code; the state taken by descriptor and the one taken by name are filled alike,
 * so comparing the two shows whether a name still leads to the open file and whether it has grown.
 */
#include "platform/dos/file_state.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

void Fill(const struct stat& st, FileState& state) {
    state.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    state.size = static_cast<std::int64_t>(st.st_size);
    // Widened before multiplying; 5 s and 20 ns give 5000000020.
    state.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

std::uint16_t StateOf(RecordFile& f, FileState& state) {
    if (!f.fd.IsOpen()) return DosError::kFileNotOpen;
    struct stat st;
    if (fstat(f.fd.get(), &st) != 0) return host::FromErrno(errno);
    Fill(st, state);
    return 0;
}

std::uint16_t StateAt(std::string_view dosPath, FileState& state) {
    std::string hostPath = HostPathOf(dosPath);
    if (hostPath.empty()) return DosError::kPathNotFound;
    struct stat st;
    if (stat(hostPath.c_str(), &st) != 0) return host::FromErrno(errno);
    Fill(st, state);
    return 0;
}

std::uint16_t ReadBytesAt(RecordFile& f, std::int64_t at, void* buffer, std::size_t count, std::size_t& done) {
    done = 0;
    if (!f.fd.IsOpen()) return DosError::kFileNotOpen;
    if (!f.readable) return DosError::kAccessDenied;
    char* to = static_cast<char*>(buffer);
    while (done < count) {
        // The offset moves on with `done`: if 300 of 1000 bytes at 5000 arrive, the next call asks
        // for 700 at 5300.
        ssize_t n = pread(f.fd.get(), to + done, count - done, static_cast<off_t>(at) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // `done` still counts the bytes read before the failure.
        if (n < 0) return DosError::kDiskReadError;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

std::uint16_t WriteAtEnd(RecordFile& f) {
    if (!f.fd.IsOpen()) return DosError::kFileNotOpen;
    if (!f.writable) return DosError::kAccessDenied;
    int flags = fcntl(f.fd.get(), F_GETFL);
    // F_SETFL replaces the status flags as a set, so the present ones are read first and kept.
    if (flags < 0 || fcntl(f.fd.get(), F_SETFL, flags | O_APPEND) != 0) return host::FromErrno(errno);
    return 0;
}

// A read lease is granted only while nobody has the file open for writing.
// It is given back at once: held, it would stop the next writer's open
// and signal this process.
Writers WritersOf(RecordFile& f) {
    if (!f.fd.IsOpen()) return Writers::kUnknown;
    if (fcntl(f.fd.get(), F_SETLEASE, F_RDLCK) == 0) {
        (void)fcntl(f.fd.get(), F_SETLEASE, F_UNLCK);
        return Writers::kNone;
    }
    // EAGAIN means a conflicting open; other errors, such as a refused permission, tell nothing
    // about writers.
    return errno == EAGAIN ? Writers::kSome : Writers::kUnknown;
}

}  // namespace platform
