// Test-only preload library: kills the process with SIGKILL at its Nth
// file operation (an open, a write or a copy in the kernel, a truncation, a
// sync, a rename or an erase), N taken from TALLYMERE_TEST_KILL_AT, before
// the operation is done.
// The kill test sweeps N over a whole run. Nothing of this is in the program.
//
// It can also play the other programs of a live tree, at fixed moments, so
// the sweep crosses the steps that deal with them:
//   - TALLYMERE_TEST_LATE_LINE: once DOWNLOAD.TXT has been renamed and then
//     a listing's copy renamed over the listing (the log has been read),
//     that line goes into the renamed log, as from a BBS that had it open;
//   - TALLYMERE_TEST_ARCHIVE_LINE: right before the first write to
//     OLDDLS.TXT, that line is appended to it, as by another program.
// Each leaves a mark in TALLYMERE_TEST_MARKS (a directory) once done, so the
// test knows what the run it killed met. TALLYMERE_TEST_LOG_NAME and
// TALLYMERE_TEST_ARCHIVE_NAME put another log and archive in place of
// DOWNLOAD.TXT and OLDDLS.TXT.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <string.h>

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

const char* BaseName(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Appends a line and its CR LF with the real calls (they are no operation
// of the program's), then leaves the mark.
void Play(const char* path, const char* variable, const char* mark) {
    const char* line = getenv(variable);
    if (!line) return;
    static auto realOpen = Next<int (*)(const char*, int, ...)>("open");
    static auto realWrite = Next<ssize_t (*)(int, const void*, size_t)>("write");
    static auto realClose = Next<int (*)(int)>("close");
    int fd = realOpen(path, O_WRONLY | O_APPEND | O_CLOEXEC, 0);
    if (fd < 0) return;
    bool ok = realWrite(fd, line, strlen(line)) == static_cast<ssize_t>(strlen(line)) && realWrite(fd, "\r\n", 2) == 2;
    realClose(fd);
    const char* marks = getenv("TALLYMERE_TEST_MARKS");
    if (!ok || !marks) return;
    char markPath[4096];
    snprintf(markPath, sizeof markPath, "%s/%s", marks, mark);
    int m = realOpen(markPath, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (m >= 0) realClose(m);
}

// The descriptor the program opened OLDDLS.TXT with for writing, and its
// path; -1 once the line is in or before it is opened.
std::atomic<int> archiveFd{-1};
std::atomic<bool> archivePlayed{false};
char archivePath[4096];

const char* NameOr(const char* setting, const char* otherwise) {
    const char* name = getenv(setting);
    return name && *name ? name : otherwise;
}

void NoteOpen(int fd, int dir, const char* path, int flags) {
    if (fd < 0 || archivePlayed || (flags & O_ACCMODE) == O_RDONLY ||
        strcmp(BaseName(path), NameOr("TALLYMERE_TEST_ARCHIVE_NAME", "OLDDLS.TXT")) != 0)
        return;
    if (path[0] == '/' || dir == AT_FDCWD) {
        snprintf(archivePath, sizeof archivePath, "%s", path);
        archiveFd = fd;
        return;
    }
    // Opened from its directory's descriptor: the directory's path is where
    // the descriptor leads.
    char link[64], where[2048];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
    ssize_t n = readlink(link, where, sizeof where - 1);
    if (n <= 0) return;
    where[n] = 0;
    snprintf(archivePath, sizeof archivePath, "%s/%s", where, path);
    archiveFd = fd;
}

void BeforeWrite(int fd) {
    if (fd >= 0 && fd == archiveFd && !archivePlayed.exchange(true)) {
        archiveFd = -1;
        Play(archivePath, "TALLYMERE_TEST_ARCHIVE_LINE", "archive");
    }
}

char movedLog[4096];
std::atomic<bool> logMoved{false}, latePlayed{false};

void AfterRename(int result, const char* from, const char* to) {
    if (result != 0) return;
    const char* base = BaseName(from);
    if (!logMoved && strcmp(base, NameOr("TALLYMERE_TEST_LOG_NAME", "DOWNLOAD.TXT")) == 0) {
        snprintf(movedLog, sizeof movedLog, "%s", to);
        logMoved = true;
    } else if (logMoved && strncmp(base, "TALM0", 5) == 0 && !latePlayed.exchange(true)) {
        Play(movedLog, "TALLYMERE_TEST_LATE_LINE", "late");
    }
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
    int fd = real(path, flags, mode);
    NoteOpen(fd, AT_FDCWD, path, flags);
    return fd;
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
    Step();
    static auto real = Next<int (*)(const char*, int, ...)>("open64");
    int fd = real(path, flags, mode);
    NoteOpen(fd, AT_FDCWD, path, flags);
    return fd;
}

int openat(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
    Step();
    static auto real = Next<int (*)(int, const char*, int, ...)>("openat");
    int fd = real(dir, path, flags, mode);
    NoteOpen(fd, dir, path, flags);
    return fd;
}

ssize_t write(int fd, const void* buf, size_t n) {
    BeforeWrite(fd);
    Step();
    static auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
    return real(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
    Step();
    static auto real = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return real(fd, buf, n, at);
}

ssize_t copy_file_range(int in, off_t* inAt, int out, off_t* outAt, size_t n, unsigned flags) {
    BeforeWrite(out);
    Step();
    static auto real = Next<ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned)>("copy_file_range");
    return real(in, inAt, out, outAt, n, flags);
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
    int rc = real(from, to);
    AfterRename(rc, from, to);
    return rc;
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    Step();
    static auto real = Next<int (*)(int, const char*, int, const char*)>("renameat");
    int rc = real(fromDir, from, toDir, to);
    AfterRename(rc, from, to);
    return rc;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    Step();
    static auto real = Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    int rc = real(fromDir, from, toDir, to, flags);
    AfterRename(rc, from, to);
    return rc;
}

int link(const char* from, const char* to) {
    Step();
    static auto real = Next<int (*)(const char*, const char*)>("link");
    return real(from, to);
}

int close(int fd) {
    if (fd >= 0 && fd == archiveFd) archiveFd = -1;
    static auto real = Next<int (*)(int)>("close");
    return real(fd);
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
