// Whole runs that end in a run-time error because of a file: the screen's
// line and the exit code stay as they are, and standard error names the
// file as DOS and the host call it and gives the host's reason. An error
// already explained by a line of its own gets no second one.
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/counting_run.h"

using namespace counting_run;

namespace {

constexpr uid_t kOtherUser = 65534;  // "nobody"
const std::string kGame = "GAME.ZIP     12345  A game";

std::string UserName(uid_t uid) {
    passwd* pw = getpwuid(uid);
    return pw ? std::string(pw->pw_name) : "uid " + std::to_string(uid);
}

struct Row {
    const char* what;
    // The trouble, made in a tree that holds an ordinary night.
    std::function<void(const TempTree&)> setUp;
    // Run as kOtherUser, on a tree that user owns but for what setUp gave
    // to root (root itself writes into any directory).
    bool asOtherUser;
    std::map<std::string, std::string> env;
    int exitCode;
    // The line "run-time error N: cannot <verb> <dosPath> (<host path>):
    // <reason>". A dosPath ending in "\" stands for any file below that
    // directory. An empty verb: no such line at all, and `reason` is the
    // line that said it already.
    std::string verb, dosPath, reason;
};

// One night in a tree of its own, its output caught in files.
RunResult RunNight(const TempTree& tree, bool asOtherUser, const std::map<std::string, std::string>& env) {
    TempTree outside;
    int out = open(outside.Path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(outside.Path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    RunResult r;
    if (out < 0 || err < 0) return r;
    const std::string program =
        asOtherUser ? testing_support::StartableByOthers(TALLYMERE_BINARY) : std::string(TALLYMERE_BINARY);
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (asOtherUser && (setgroups(0, nullptr) != 0 || setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
                            setresuid(kOtherUser, kOtherUser, kOtherUser) != 0))
            _exit(98);
        if (chdir(tree.Path("BBS").c_str()) != 0) _exit(96);
        setenv("TALLYMERE_DRIVE_C", tree.root().c_str(), 1);
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(97);
    }
    close(out);
    close(err);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = outside.Read("out");
    r.err = outside.Read("err");
    return r;
}

// The sysop's line: the DOS path the row names, the host path that is its
// place in the tree, the reason.
void ExpectLine(const TempTree& tree, const RunResult& r, const Row& row) {
    const std::string head = "tallymere: run-time error " + std::to_string(row.exitCode) + ": cannot " + row.verb + " ";
    std::size_t at = r.err.find(head);
    ASSERT_NE(at, std::string::npos) << r.err;
    std::string line = r.err.substr(at + head.size(), r.err.find('\n', at) - at - head.size());
    std::size_t open = line.find(" ("), close = line.find("): ");
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos && open < close) << line;
    std::string dos = line.substr(0, open), host = line.substr(open + 2, close - open - 2);
    if (row.dosPath.back() == '\\')
        EXPECT_EQ(dos.substr(0, row.dosPath.size()), row.dosPath) << line;
    else
        EXPECT_EQ(dos, row.dosPath) << line;
    std::string place = tree.root();
    for (char c : dos.substr(2)) place += c == '\\' ? '/' : c;
    EXPECT_EQ(host, place) << line;
    EXPECT_EQ(line.substr(close + 3), row.reason) << line;
}

void Check(const Row& row) {
    SCOPED_TRACE(row.what);
    TempTree tree;
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\GAMES.BBS\r\n");
    tree.Write("FILES/GAMES.BBS", Crlf({kGame}));
    tree.Write("BBS/DOWNLOAD.TXT", Crlf({Download("GAME.ZIP")}));
    if (row.asOtherUser) {
        ASSERT_EQ(chown(tree.root().c_str(), kOtherUser, kOtherUser), 0);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.root()))
            ASSERT_EQ(lchown(entry.path().c_str(), kOtherUser, kOtherUser), 0);
    }
    row.setUp(tree);
    RunResult r = RunNight(tree, row.asOtherUser, row.env);

    EXPECT_EQ(r.exitCode, row.exitCode) << r.out << r.err;
    // The screen ends with the run-time error line, and has no line for the sysop.
    std::size_t last = r.out.rfind("Runtime error ");
    ASSERT_NE(last, std::string::npos) << Visible(r.out);
    char code3[8];
    std::snprintf(code3, sizeof code3, "%03d", row.exitCode);
    EXPECT_NE(RunTimeErrorLocation(r.out.substr(last), code3), "") << Visible(r.out);
    EXPECT_EQ(r.out.find("tallymere"), std::string::npos) << Visible(r.out);
    if (row.verb.empty()) {
        EXPECT_EQ(r.err.find("run-time error " + std::to_string(row.exitCode) + ":"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(row.reason), std::string::npos) << r.err;
    } else {
        ExpectLine(tree, r, row);
    }
    // The night is kept for the next run.
    chmod(tree.Path("BBS").c_str(), 0755);
    EXPECT_EQ(tree.Read("BBS/DOWNLOAD.TXT"), Crlf({Download("GAME.ZIP")}));
}

TEST(RunTimeErrorLines, NameTheFileOnBothSidesAndTheHostsReason) {
    bool root = geteuid() == 0;
    // A sanitized build lets the preloaded library come before its runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string asanOptions = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
    const Row rows[] = {
        {"a full disk",
         [](const TempTree&) {},
         false,
         {{"LD_PRELOAD", TALLYMERE_FAULT_SHIM},
          {"TALLYMERE_TEST_FAIL_KIND", "write"},
          {"TALLYMERE_TEST_FAIL_AT", "3"},
          {"TALLYMERE_TEST_FAIL_ERRNO", "ENOSPC"},
          {"ASAN_OPTIONS", asanOptions}},
         101,
         "write",
         "C:\\",
         "no space left on device"},
        {"TALM.DAT a directory",
         [](const TempTree& t) { t.MakeDir("BBS/TALM.DAT"); },
         false,
         {},
         103,
         "create",
         "C:\\BBS\\TALM.DAT",
         "it is a directory"},
        {"a read-only listing",
         [](const TempTree& t) { chmod(t.Path("FILES/GAMES.BBS").c_str(), 0444); },
         false,
         {},
         5,
         "replace",
         "C:\\FILES\\GAMES.BBS",
         "it is read-only"},
        {"the listing's directory read-only: its copy cannot be made",
         [](const TempTree& t) { chmod(t.Path("FILES").c_str(), 0555); },
         root,
         {},
         5,
         "create",
         "C:\\FILES\\",
         "permission denied"},
        // Told already, by a line of its own.
        {"TALM.DAT a FIFO",
         [](const TempTree& t) { mkfifo(t.Path("BBS/TALM.DAT").c_str(), 0600); },
         false,
         {},
         5,
         "",
         "",
         "tallymere: C:\\BBS\\TALM.DAT is a FIFO, not a file; it is not used\n"},
        {"the run's directory cannot be read",
         [](const TempTree& t) { chmod(t.Path("BBS").c_str(), 0333); },
         root,
         {},
         5,
         "",
         "",
         "this directory cannot be opened for reading"},
    };
    for (const Row& row : rows) Check(row);
}

TEST(RunTimeErrorLines, SayWhoOwnsAFileLeftByARunAsRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to leave a file of root's and run as uid " << kOtherUser;
    const Row row = {"OLDDLS.TXT root's, 0600, and the night another user's",
                     [](const TempTree& t) {
                         t.Write("BBS/OLDDLS.TXT", Crlf({Download("OLD.ZIP")}));
                         ASSERT_EQ(chown(t.Path("BBS/OLDDLS.TXT").c_str(), 0, 0), 0);
                         chmod(t.Path("BBS/OLDDLS.TXT").c_str(), 0600);
                     },
                     true,
                     {},
                     5,
                     "open",
                     "C:\\BBS\\OLDDLS.TXT",
                     "permission denied (owned by root, this run is " + UserName(kOtherUser) + ")"};
    Check(row);
}

}  // namespace
