// Test-only preload library: makes the Nth file write, sync or rename of
// the process fail, as a full or failing disk would. N comes from
// TALLYMERE_TEST_FAIL_AT, the kind from TALLYMERE_TEST_FAIL_KIND ("write",
// "fsync" or "rename"), the error from TALLYMERE_TEST_FAIL_ERRNO (ENOSPC when
// unset). The kind "swap" is described at its rename. The kind "openat2" instead makes every openat2 call fail with
// ENOSYS, as on a kernel (or under a seccomp filter) without it. Standard input, output and error are never failed: the
// screen is not the disk. When the failure has been injected, the file named by TALLYMERE_TEST_FAIL_MARK is created, so
// a sweep knows when N has gone past the last operation of a run. Nothing of this is in the program.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<long> operations{0};

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool Armed(const char* kind) {
    const char* k = getenv("TALLYMERE_TEST_FAIL_KIND");
    return k && strcmp(k, kind) == 0;
}

// True when this operation is the one to fail; errno is set then.
void Mark() {
    if (const char* mark = getenv("TALLYMERE_TEST_FAIL_MARK")) {
        static auto realOpen = Next<int (*)(const char*, int, ...)>("open");
        int fd = realOpen(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) close(fd);
    }
}

bool FailNow(const char* kind) {
    if (!Armed(kind)) return false;
    static long at = [] {
        const char* v = getenv("TALLYMERE_TEST_FAIL_AT");
        return v ? atol(v) : 0L;
    }();
    if (++operations != at) return false;
    Mark();
    const char* e = getenv("TALLYMERE_TEST_FAIL_ERRNO");
    errno = e && strcmp(e, "EIO") == 0 ? EIO : ENOSPC;
    return true;
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buf, size_t n) {
    if (fd > 2 && FailNow("write")) return -1;
    static auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
    return real(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
    if (fd > 2 && FailNow("write")) return -1;
    static auto real = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return real(fd, buf, n, at);
}

// A copy in the kernel writes as a write does.
ssize_t copy_file_range(int in, off_t* inAt, int out, off_t* outAt, size_t n, unsigned flags) {
    if (out > 2 && FailNow("write")) return -1;
    static auto real = Next<ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned)>("copy_file_range");
    return real(in, inAt, out, outAt, n, flags);
}

int fsync(int fd) {
    if (FailNow("fsync")) return -1;
    static auto real = Next<int (*)(int)>("fsync");
    return real(fd);
}

int fdatasync(int fd) {
    if (FailNow("fsync")) return -1;
    static auto real = Next<int (*)(int)>("fdatasync");
    return real(fd);
}

int rename(const char* from, const char* to) {
    if (FailNow("rename")) return -1;
    static auto real = Next<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}

// The kind "swap" plays another user who puts a symbolic link to the file
// TALLYMERE_TEST_SWAP_TARGET names under a scratch copy's name (TALM*.$$$)
// in the instant before the program renames it: at the Nth such rename
// (TALLYMERE_TEST_FAIL_AT) and, unless TALLYMERE_TEST_SWAP_ONCE is set, at
// every one after it, so a program that tries again meets the swap again.
void SwapBeforeRename(int fromDir, const char* from) {
    const char* target = getenv("TALLYMERE_TEST_SWAP_TARGET");
    const char* base = strrchr(from, '/');
    base = base ? base + 1 : from;
    std::size_t n = strlen(base);
    if (!Armed("swap") || !target || n < 9 || strncmp(base, "TALM", 4) != 0 || strcmp(base + n - 4, ".$$$") != 0)
        return;
    static long renames = 0;
    const char* at = getenv("TALLYMERE_TEST_FAIL_AT");
    long first = at ? atol(at) : 1;
    ++renames;
    if (renames < first || (getenv("TALLYMERE_TEST_SWAP_ONCE") && renames > first)) return;
    char dir[2048] = ".";
    if (from[0] != '/' && fromDir != AT_FDCWD) {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fromDir);
        ssize_t got = readlink(link, dir, sizeof dir - 1);
        if (got <= 0) return;
        dir[got] = 0;
    }
    char path[4096], spare[4096];
    snprintf(path, sizeof path, "%s/%s", from[0] == '/' ? "" : dir, from);
    snprintf(spare, sizeof spare, "%s/.swap", from[0] == '/' ? "" : dir);
    static auto realRename = Next<int (*)(const char*, const char*)>("rename");
    unlink(spare);
    if (symlink(target, spare) == 0 && realRename(spare, path) == 0) Mark();
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    if (FailNow("rename")) return -1;
    SwapBeforeRename(fromDir, from);
    static auto real = Next<int (*)(int, const char*, int, const char*)>("renameat");
    return real(fromDir, from, toDir, to);
}

long syscall(long number, ...) {
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (long& x : a) x = va_arg(ap, long);
    va_end(ap);
    if (number == SYS_openat2 && Armed("openat2")) {
        Mark();
        errno = ENOSYS;
        return -1;
    }
    static auto real = Next<long (*)(long, ...)>("syscall");
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

}  // extern "C"
