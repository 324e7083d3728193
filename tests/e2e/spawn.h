// Starting the built program with its standard output and standard error on
// descriptors the test chooses (a full device, a file with a size limit, a
// pipe the test reads or leaves full), for the cases the plain run helper
// cannot set up.
#pragma once

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace spawn {

struct Options {
    std::vector<std::string> argv;  // argv[0] is the program
    std::string cwd;
    std::map<std::string, std::string> env;  // added to this process's environment
    int outFd = -1;
    int errFd = -1;
    // A limit on the size of files the program writes; a write past it
    // fails with EFBIG instead of raising SIGXFSZ.
    rlim_t fileSizeLimit = RLIM_INFINITY;
};

inline pid_t Start(const Options& o) {
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (o.env.count(entry.substr(0, entry.find('='))) == 0) envStrings.push_back(entry);
    }
    for (const auto& [k, v] : o.env) envStrings.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid != 0) return pid;
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(o.outFd >= 0 ? o.outFd : devnull, 1);
    dup2(o.errFd >= 0 ? o.errFd : devnull, 2);
    // Nothing but 0, 1 and 2 stays open, so a pipe's other end closes when
    // the test closes it.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (o.fileSizeLimit != RLIM_INFINITY) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{o.fileSizeLimit, o.fileSizeLimit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    }
    if (chdir(o.cwd.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

// The exit code, or 128 + the signal that ended it.
inline int Wait(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline bool StillRunning(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

// Everything left to read on a descriptor, until its other end closes.
inline std::string ReadAll(int fd) {
    std::string s;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return s;
        s.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace spawn
