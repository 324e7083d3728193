// Test-only preload library: kills the process with SIGKILL at its Nth
// file operation (an open, a write, a truncation, a sync, a rename or an
// erase), N taken from TALLYMERE_TEST_KILL_AT, before the operation is done.
// The kill test sweeps N over a whole run. Nothing of this is in the program.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<long> operations{0};

long KillAt() {
    static long at = [] {
        const char* v = getenv("TALLYMERE_TEST_KILL_AT");
        return v ? atol(v) : 0L;
    }();
    return at;
}

void Step() {
    long n = ++operations;
    if (n == KillAt()) raise(SIGKILL);
}

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
    Step();
    static auto real = Next<int (*)(const char*, int, ...)>("open");
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
    Step();
    static auto real = Next<int (*)(const char*, int, ...)>("open64");
    return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
    Step();
    static auto real = Next<int (*)(int, const char*, int, ...)>("openat");
    return real(dir, path, flags, mode);
}

ssize_t write(int fd, const void* buf, size_t n) {
    Step();
    static auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
    return real(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
    Step();
    static auto real = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return real(fd, buf, n, at);
}

int ftruncate(int fd, off_t length) {
    Step();
    static auto real = Next<int (*)(int, off_t)>("ftruncate");
    return real(fd, length);
}

int fsync(int fd) {
    Step();
    static auto real = Next<int (*)(int)>("fsync");
    return real(fd);
}

int fdatasync(int fd) {
    Step();
    static auto real = Next<int (*)(int)>("fdatasync");
    return real(fd);
}

int rename(const char* from, const char* to) {
    Step();
    static auto real = Next<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    Step();
    static auto real = Next<int (*)(int, const char*, int, const char*)>("renameat");
    return real(fromDir, from, toDir, to);
}

int unlink(const char* path) {
    Step();
    static auto real = Next<int (*)(const char*)>("unlink");
    return real(path);
}

int unlinkat(int dir, const char* path, int flags) {
    Step();
    static auto real = Next<int (*)(int, const char*, int)>("unlinkat");
    return real(dir, path, flags);
}

}  // extern "C"
