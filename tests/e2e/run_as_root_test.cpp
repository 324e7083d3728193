// Whole nights started as root: the run acts as the tree's user (or the one
// TALLYMERE_USER names), so it leaves nothing of root's behind; on root's own
// tree it refuses to write where another user can write, and loses nothing.
#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/counting_run.h"

extern char** environ;

using namespace counting_run;

namespace {

const std::string kGame = "GAME.ZIP     12345  A game";
constexpr uid_t kNobody = 65534;

struct Owner {
    uid_t uid = 0;
    gid_t gid = 0;
    bool operator==(const Owner& o) const { return uid == o.uid && gid == o.gid; }
};

std::ostream& operator<<(std::ostream& os, const Owner& o) { return os << o.uid << ":" << o.gid; }

Owner OwnerOf(const std::string& hostPath) {
    struct stat st;
    if (lstat(hostPath.c_str(), &st) != 0) return {static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
    return {st.st_uid, st.st_gid};
}

void ChownTree(const TempTree& tree, Owner o) {
    ASSERT_EQ(lchown(tree.root().c_str(), o.uid, o.gid), 0);
    for (const auto& e : std::filesystem::recursive_directory_iterator(tree.root()))
        ASSERT_EQ(lchown(e.path().c_str(), o.uid, o.gid), 0) << e.path();
}

// Every name in the tree with its bytes, mode and owner: what "nothing
// changed" compares.
std::map<std::string, std::string> Snapshot(const TempTree& tree) {
    std::map<std::string, std::string> all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tree.root())) {
        struct stat st;
        lstat(e.path().c_str(), &st);
        std::string rel = e.path().string().substr(tree.root().size() + 1);
        all[rel] = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) +
                   (S_ISREG(st.st_mode) ? " " + tree.Read(rel) : "");
    }
    return all;
}

// A uid that the user database does not know, for a tree whose owner has no
// entry.
uid_t UnknownUid() {
    uid_t uid = 47000;
    while (getpwuid(uid) != nullptr) ++uid;
    return uid;
}

// The program run as another user from the start, as the BBS's own cron
// would run it; standard output and error are caught in files made by root
// before the switch.
RunResult RunAs(Owner who, const std::string& cwd, const std::map<std::string, std::string>& env) {
    char dirName[] = "/tmp/tallymere-out-XXXXXX";
    if (mkdtemp(dirName) == nullptr) return {};
    std::string dir = dirName, outPath = dir + "/out", errPath = dir + "/err";
    const std::string program = testing_support::StartableByOthers(TALLYMERE_BINARY);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(120);
        if (setgroups(0, nullptr) != 0 || setresgid(who.gid, who.gid, who.gid) != 0 ||
            setresuid(who.uid, who.uid, who.uid) != 0 || chdir(cwd.c_str()) != 0)
            _exit(121);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        execve(program.c_str(), argv, envp.data());
        _exit(122);
    }
    RunResult r;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    std::filesystem::remove_all(dir);
    return r;
}

class RunAsRoot : public CountingRun {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root: these runs start as root and give it up";
        CountingRun::SetUp();
        // Other users must reach the tree at all.
        ASSERT_EQ(chmod(tree.root().c_str(), 0755), 0);
        tree.Write("BBS/TALM.CFG", "DIR=C:\\AREAS\\GAMES\\FILES.BBS\r\n");
        tree.Write("AREAS/GAMES/FILES.BBS", Crlf({kGame}));
        WriteLog(Downloads("GAME.ZIP", 2));
    }

    RunResult RunWith(const std::map<std::string, std::string>& env) const {
        std::map<std::string, std::string> all = env;
        all["TALLYMERE_DRIVE_C"] = tree.root();
        return testing_support::RunBinary(TALLYMERE_BINARY, {}, tree.Path("BBS"), all);
    }

    void ExpectOwnedBy(Owner who, const std::vector<std::string>& paths) const {
        for (const std::string& p : paths) EXPECT_EQ(OwnerOf(tree.Path(p)), who) << p;
    }

    // Whatever is in the tree belongs to that user, nothing to root.
    void ExpectNothingOfRoot(uid_t uid) const {
        for (const auto& e : std::filesystem::recursive_directory_iterator(tree.root()))
            EXPECT_EQ(OwnerOf(e.path()).uid, uid) << e.path();
    }
};

// A tree owned by another user, with or without an entry in the user
// database: the night is that user's, and the user's own next night works.
TEST_F(RunAsRoot, TreeOfAnotherUserIsCountedAsThatUser) {
    const passwd* nobody = getpwuid(kNobody);
    if (nobody == nullptr) GTEST_SKIP() << "no user 65534 on this host";
    const gid_t primary = nobody->pw_gid;
    struct Case {
        const char* what;
        Owner tree;
        Owner expected;
    };
    uid_t unknown = UnknownUid();
    const Case cases[] = {
        {"user with an entry: its primary group", {kNobody, 0}, {kNobody, primary}},
        {"uid without an entry: the tree's group", {unknown, unknown}, {unknown, unknown}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree.Write("AREAS/GAMES/FILES.BBS", Crlf({kGame}));
        WriteLog(Downloads("GAME.ZIP", 2));
        std::filesystem::remove(tree.Path("BBS/OLDDLS.TXT"));
        ChownTree(tree, c.tree);

        RunResult r = Run();
        ASSERT_EQ(r.exitCode, 0) << Visible(r.out) << r.err;
        EXPECT_EQ(tree.Read("AREAS/GAMES/FILES.BBS"), Crlf({kGame, CountLine("2")}));
        ExpectOwnedBy(c.expected, {"BBS/OLDDLS.TXT", "BBS/TEMP.FIL", "AREAS/GAMES/FILES.BBS"});
        ExpectNothingOfRoot(c.expected.uid);

        WriteLog({Download("GAME.ZIP")});
        ASSERT_EQ(lchown(tree.Path("BBS/DOWNLOAD.TXT").c_str(), c.expected.uid, c.expected.gid), 0);
        RunResult own = RunAs(c.expected, tree.Path("BBS"), {{"TALLYMERE_DRIVE_C", tree.root()}});
        ASSERT_EQ(own.exitCode, 0) << Visible(own.out) << own.err;
        EXPECT_EQ(tree.Read("AREAS/GAMES/FILES.BBS"), Crlf({kGame, CountLine("3")}));
        EXPECT_EQ(tree.Read("BBS/OLDDLS.TXT"), Crlf(Downloads("GAME.ZIP", 3)));
    }
}

// TALLYMERE_USER by name and by number, on a tree of another user's that
// lets everyone write: the night is the named user's, not the tree's owner's.
TEST_F(RunAsRoot, UserSettingNamesWhoTheNightIs) {
    const passwd* nobody = getpwuid(kNobody);
    if (nobody == nullptr) GTEST_SKIP() << "no user 65534 on this host";
    const std::string name = nobody->pw_name;
    const Owner expected{kNobody, nobody->pw_gid};
    const uid_t owner = UnknownUid();
    for (const std::string& setting : {name, std::to_string(kNobody)}) {
        SCOPED_TRACE(setting);
        tree.Write("AREAS/GAMES/FILES.BBS", Crlf({kGame}));
        WriteLog(Downloads("GAME.ZIP", 2));
        std::filesystem::remove(tree.Path("BBS/OLDDLS.TXT"));
        std::filesystem::remove(tree.Path("BBS/TEMP.FIL"));
        ChownTree(tree, {owner, owner});
        for (const auto& e : std::filesystem::recursive_directory_iterator(tree.root()))
            ASSERT_EQ(chmod(e.path().c_str(), e.is_directory() ? 0777 : 0666), 0);

        RunResult r = RunWith({{"TALLYMERE_USER", setting}});
        ASSERT_EQ(r.exitCode, 0) << Visible(r.out) << r.err;
        EXPECT_EQ(tree.Read("AREAS/GAMES/FILES.BBS"), Crlf({kGame, CountLine("2")}));
        EXPECT_EQ(tree.Read("BBS/OLDDLS.TXT"), Crlf(Downloads("GAME.ZIP", 2)));
        ExpectOwnedBy(expected, {"BBS/OLDDLS.TXT", "BBS/TEMP.FIL", "AREAS/GAMES/FILES.BBS"});
    }
}

// A setting the run cannot follow is a host-setting error: one line, exit
// 1, and the tree exactly as it was.
TEST_F(RunAsRoot, UserSettingThatCannotBeFollowedChangesNothing) {
    struct Case {
        std::string setting;
        bool asNobody;      // started as uid 65534, not root
        std::string named;  // what the line must quote
    };
    const Case cases[] = {
        {"no-such-user-here", false, "\"no-such-user-here\""},
        {"", false, "TALLYMERE_USER is empty"},
        {"root", true, "the run is not root"},
    };
    ChownTree(tree, {kNobody, kNobody});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        if (c.asNobody && testing_support::StartableByOthers(TALLYMERE_BINARY).empty()) {
            ADD_FAILURE() << "no copy of " << TALLYMERE_BINARY << " that other users can start";
            continue;
        }
        auto before = Snapshot(tree);
        RunResult r = c.asNobody ? RunAs({kNobody, kNobody}, tree.Path("BBS"),
                                         {{"TALLYMERE_USER", c.setting}, {"TALLYMERE_DRIVE_C", tree.root()}})
                                 : RunWith({{"TALLYMERE_USER", c.setting}});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("tallymere: TALLYMERE_USER", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_EQ(Snapshot(tree), before);
    }
}

// Root's own tree with a directory on the listing's way that another user
// can write: the night stops with error 5 before writing there, says where
// and why, and the next night, with the directory put right, counts once.
TEST_F(RunAsRoot, RootTreeRefusesDirectoriesOthersCanWrite) {
    struct Case {
        const char* what;
        const char* dir;
        mode_t mode;
        Owner owner;
        const char* user;  // TALLYMERE_USER, or null
        const char* why;
    };
    const Case cases[] = {
        {"world-writable", "AREAS/GAMES", 0777, {0, 0}, nullptr, "writable by every user"},
        {"world-writable and sticky", "AREAS/GAMES", 01777, {0, 0}, nullptr, "writable by every user"},
        {"writable by a user group", "AREAS/GAMES", 0775, {0, kNobody}, nullptr, "writable by group 65534"},
        {"owned by another user", "AREAS/GAMES", 0755, {kNobody, 0}, nullptr, "belongs to uid 65534"},
        {"a world-writable directory on the way", "AREAS", 0777, {0, 0}, nullptr, "writable by every user"},
        {"root asked for by name", "AREAS/GAMES", 0777, {0, 0}, "root", "writable by every user"},
        {"root asked for by number", "AREAS/GAMES", 0777, {0, 0}, "0", "writable by every user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree.Write("AREAS/GAMES/FILES.BBS", Crlf({kGame}));
        WriteLog(Downloads("GAME.ZIP", 2));
        std::filesystem::remove(tree.Path("BBS/OLDDLS.TXT"));
        const std::string dir = tree.Path(c.dir);
        ASSERT_EQ(lchown(dir.c_str(), c.owner.uid, c.owner.gid), 0);
        ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);

        RunResult r = c.user ? RunWith({{"TALLYMERE_USER", c.user}}) : Run();
        EXPECT_EQ(r.exitCode, 5) << Visible(r.out) << r.err;
        const std::string tail = r.out.substr(
            r.out.rfind("Runtime error") == std::string::npos ? r.out.size() : r.out.rfind("Runtime error"));
        EXPECT_NE(RunTimeErrorLocation(tail, "005"), "") << Visible(r.out);
        const std::string line =
            "tallymere: a run as root does not write in C:\\AREAS\\GAMES\\ (host " + tree.Path("AREAS/GAMES") + "): ";
        EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
        if (std::string(c.dir) != "AREAS/GAMES") {
            EXPECT_NE(r.err.find(dir + " on the way to it"), std::string::npos) << r.err;
        }
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("set TALLYMERE_USER"), std::string::npos) << r.err;
        EXPECT_EQ(tree.Read("AREAS/GAMES/FILES.BBS"), Crlf({kGame}));
        EXPECT_EQ(Listing("AREAS/GAMES"), std::vector<std::string>{"FILES.BBS"});

        ASSERT_EQ(lchown(dir.c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        RunResult next = c.user ? RunWith({{"TALLYMERE_USER", c.user}}) : Run();
        EXPECT_EQ(next.exitCode, 0) << Visible(next.out) << next.err;
        EXPECT_EQ(tree.Read("AREAS/GAMES/FILES.BBS"), Crlf({kGame, CountLine("2")}));
        ExpectRotated(Crlf(Downloads("GAME.ZIP", 2)));
    }
}

// A listing name in a directory others can write, made a link to a file of
// root's: the root night neither reads it into its own files nor writes it.
TEST_F(RunAsRoot, RootTreeReadsNoLinkOthersCanChange) {
    tree.Write("SECRET/SHADOW", Crlf({"GAME.ZIP     root's own line"}));
    ASSERT_EQ(chmod(tree.Path("SECRET/SHADOW").c_str(), 0600), 0);
    auto before = Snapshot(tree);
    ASSERT_EQ(chmod(tree.Path("AREAS/GAMES").c_str(), 0777), 0);
    std::filesystem::remove(tree.Path("AREAS/GAMES/FILES.BBS"));
    ASSERT_EQ(symlink(tree.Path("SECRET/SHADOW").c_str(), tree.Path("AREAS/GAMES/FILES.BBS").c_str()), 0);

    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 5) << Visible(r.out) << r.err;
    EXPECT_NE(
        r.err.find("tallymere: a run as root does not read C:\\AREAS\\GAMES\\FILES.BBS (host " +
                   tree.Path("AREAS/GAMES/FILES.BBS") + ") through a link: the directory is writable by every user"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(Snapshot(tree)["SECRET/SHADOW"], before["SECRET/SHADOW"]);
    EXPECT_EQ(tree.Read("BBS/TEMP.FIL").find("root's own line"), std::string::npos);
    EXPECT_TRUE(tree.Exists("BBS/DOWNLOAD.TXT"));
}

}  // namespace
