// Another program holding its own lock (flock, POSIX record lock, OFD lock)
// on a host file: a real second process, so the locks conflict as they
// would with a BBS or an editor.
#pragma once

#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

enum class LockKind { kFlock, kPosix, kOfd };

inline const char* NameOf(LockKind k) {
    switch (k) {
        case LockKind::kFlock: return "flock";
        case LockKind::kPosix: return "POSIX";
        case LockKind::kOfd: return "OFD";
    }
    return "?";
}

// Another program holding its own lock on a host file, whole-file, until
// Release or destruction; it can write to the file while it holds it.
class LockHolder {
public:
    LockHolder(const std::string& hostPath, LockKind kind, bool exclusive) {
        int toParent[2], toChild[2];
        if (pipe(toParent) != 0 || pipe(toChild) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(toParent[0]);
            close(toChild[1]);
            int fd = open(hostPath.c_str(), O_RDWR);
            bool ok = fd >= 0;
            if (ok && kind == LockKind::kFlock) ok = flock(fd, exclusive ? LOCK_EX : LOCK_SH) == 0;
            if (ok && kind != LockKind::kFlock) {
                struct flock fl {};
                fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
                fl.l_whence = SEEK_SET;
                ok = fcntl(fd, kind == LockKind::kPosix ? F_SETLK : F_OFD_SETLK, &fl) == 0;
            }
            char answer = ok ? 'y' : 'n';
            if (write(toParent[1], &answer, 1) != 1) _exit(1);
            char order;
            while (read(toChild[0], &order, 1) == 1 && order == 'w') {
                // What the holder writes under its lock must survive the run.
                (void)!pwrite(fd, "HELD", 4, 0);
                (void)!write(toParent[1], "k", 1);
            }
            _exit(0);
        }
        close(toParent[1]);
        close(toChild[0]);
        order_ = toChild[1];
        answers_ = toParent[0];
        char answer = 'n';
        locked_ = read(answers_, &answer, 1) == 1 && answer == 'y';
    }
    ~LockHolder() { Release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool locked() const { return locked_; }
    // The holder writes "HELD" at the start of the file it holds.
    bool WriteUnderLock() {
        char k;
        return write(order_, "w", 1) == 1 && read(answers_, &k, 1) == 1;
    }
    void Release() {
        if (pid_ <= 0) return;
        (void)!write(order_, "x", 1);
        close(order_);
        close(answers_);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int order_ = -1;
    int answers_ = -1;
    bool locked_ = false;
};

}  // namespace testing_support
