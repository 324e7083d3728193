/*
 * Builds throwaway directory trees, runs a program with its output captured, and turns bytes into
 * text that reads well in a diff. A test typically fills a TempTree, passes a path in it to
 * RunBinary as the working directory, and compares the RunResult or the files left behind. A tree
 * goes away with its object. Program copies and device nodes are instead remembered in static
 * maps, so later calls in the same process get the same path again.
 */
#include "support/bbs_tree.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support {

TempTree::TempTree() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tallymere-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer that ends in NUL.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Symbolic links in the temporary path are resolved, so the root matches the paths a program
    // gets from the system.
    root_ = std::filesystem::canonical(buf.data()).string();
}

TempTree::~TempTree() {
    // The calls below report through ec instead of throwing, because an exception that leaves a
    // destructor ends the process.
    std::error_code ec;
    // Read-only files and directories must not keep the tree alive. A link
    // is left as it is: a chmod would reach what it names (/dev/null, say).
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_symlink(ec)) continue;
        // Rights are added before the iterator moves on, so a directory that was closed to its
        // owner can be entered at the next increment.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ec);
    }
    std::filesystem::remove_all(root_, ec);
}

std::string TempTree::Path(const std::string& relative) const {
    return relative.empty() ? root_ : root_ + "/" + relative;
}

void TempTree::Write(const std::string& relative, const std::string& bytes) const {
    std::filesystem::path p = Path(relative);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

void TempTree::MakeDir(const std::string& relative) const { std::filesystem::create_directories(Path(relative)); }

std::vector<std::string> TempTree::Names(const std::string& relative) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Path(relative)))
        names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order; sorting lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

std::string TempTree::Read(const std::string& relative) const { return ReadHostFile(Path(relative)); }

bool TempTree::Exists(const std::string& relative) const {
    std::error_code ec;
    // The link itself is looked at, not its target, so a dangling link counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(Path(relative), ec));
}

std::string StartableByOthers(const std::string& program) {
    namespace fs = std::filesystem;
    bool reachable = true;
    // The walk goes from the program up to, but not including, the root. The execute bit for
    // others means "may run" on the file and "may pass" on a directory, so one parent with mode
    // 0700 is enough to need a copy.
    for (fs::path p = program; p != p.root_path(); p = p.parent_path()) {
        struct stat st;
        if (stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) reachable = false;
    }
    if (reachable) return program;
    static std::map<std::string, std::string> copies;
    if (auto it = copies.find(program); it != copies.end()) return it->second;
    char dir[] = "/tmp/tallymere-bin-XXXXXX";
    if (mkdtemp(dir) == nullptr) return {};
    std::error_code ec;
    fs::path copy = fs::path(dir) / fs::path(program).filename();
    fs::copy_file(program, copy, ec);
    // mkdtemp creates the directory with mode 0700, so it has to be opened as well as the copy.
    if (ec || chmod(dir, 0755) != 0 || chmod(copy.c_str(), 0755) != 0) return {};
    return copies[program] = copy.string();
}

RunResult RunBinary(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                    const std::map<std::string, std::string>& env) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");

    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string key = entry.substr(0, entry.find('='));
        // Inherited variables that `env` also names are left out here, so no name appears twice in
        // the new environment.
        if (env.count(key) == 0) envStrings.push_back(entry);
    }
    for (const auto& [k, v] : env)
        if (v != "\x01") envStrings.push_back(k + "=" + v);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Pointers are taken only once envStrings is complete, since growing the vector could move the
    // strings they point to.
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        // _exit skips the exit handlers inherited from the test process, such as the one that
        // removes the nodes of PrivateDevice, and does not flush copied output buffers. 126 means
        // the directory could not be entered, 127 that the program could not be started.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent must give up its write ends, or the pipes would never report end of file and the
    // loop below would not finish.
    close(outPipe[1]);
    close(errPipe[1]);

    RunResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buf[65536];
    // Both pipes are drained together. Reading one to its end first could deadlock once the
    // program fills the other. A finished pipe gets descriptor -1, which poll ignores.
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program killed by a signal is reported the way shells do it: signal 11 gives 139.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string Visible(const std::string& bytes) {
    std::string r;
    // As unsigned values, bytes from 0x80 up pass through unchanged; as negative chars they would
    // fall under the test for control codes. LF also keeps a real line break, so diffs stay line
    // by line.
    for (unsigned char c : bytes) {
        switch (c) {
            case '\r': r += "<CR>"; break;
            case '\n': r += "<LF>\n"; break;
            case '\b': r += "<BS>"; break;
            case '\a': r += "<BEL>"; break;
            case 0x1A: r += "<EOF>"; break;
            case '\t': r += "<TAB>"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "<%02X>", c);
                    r += hex;
                } else {
                    r += static_cast<char>(c);
                }
        }
    }
    return r;
}

std::string Crlf(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\r\n";
    return s;
}

std::string TestData(const std::string& relative) {
    // The path starts from this source file: two steps up from tests/support/bbs_tree.cpp is
    // tests, whatever the working directory, provided the compiler was given a full path.
    std::filesystem::path p = std::filesystem::path(__FILE__).parent_path().parent_path() / "data" / relative;
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string ReadHostFile(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string PrivateDevice(const std::string& kind) {
    static std::string dir;
    static std::map<std::string, std::string> made;
    if (auto it = made.find(kind); it != made.end()) return it->second;
    // These are the Linux minor numbers under major 1: 3 for null, 5 for zero, 7 for full. A kind
    // other than zero or full gets the null device.
    const unsigned minor = kind == "zero" ? 5 : kind == "full" ? 7 : 3;
    std::string path = "/dev/" + kind;
    if (dir.empty()) {
        char name[] = "/tmp/tallymere-dev-XXXXXX";
        if (mkdtemp(name) != nullptr) {
            dir = name;
            // Registered after both statics exist, the handler runs before they are destroyed and
            // can still read them. The nodes go first, since rmdir removes only an empty
            // directory.
            std::atexit([] {
                for (const auto& [k, node] : made) unlink(node.c_str());
                rmdir(dir.c_str());
            });
        }
    }
    if (!dir.empty()) {
        std::string node = dir + "/" + kind;
        if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0) path = node;
    }
    // The host's path is remembered too when no node could be made, so later calls for that kind
    // do not try again.
    made[kind] = path;
    return path;
}

}  // namespace testing_support
