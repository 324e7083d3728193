// Files the program shares with programs that are not DOS programs: their
// own locks (flock, POSIX record locks, OFD locks) held by a real second
// process, and names that are no regular file (FIFOs, devices, sockets).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dos/files.h"
#include "support/bbs_tree.h"
#include "support/drive_fixture.h"
#include "support/lock_holder.h"

using testing_support::LockHolder;
using testing_support::LockKind;
using testing_support::MappedTreeTest;

namespace {

std::uint16_t OpenWith(const std::string& name, platform::OpenMode mode) {
    platform::FileMode() = mode;
    platform::RecordFile f;
    platform::Assign(f, name);
    std::uint16_t rc = platform::Reset(f, 1);
    if (rc == 0) {
        EXPECT_EQ(platform::Close(f), 0);
    }
    platform::FileMode() = platform::OpenMode{};
    return rc;
}

std::uint16_t ReadText(const std::string& name) {
    platform::TextFile f;
    platform::Assign(f, name);
    std::uint16_t rc = platform::ResetText(f);
    if (rc == 0) {
        EXPECT_EQ(platform::CloseText(f), 0);
    }
    return rc;
}

std::uint16_t CreateText(const std::string& name) {
    platform::TextFile f;
    platform::Assign(f, name);
    std::uint16_t rc = platform::RewriteText(f);
    if (rc == 0) {
        EXPECT_EQ(platform::CloseText(f), 0);
    }
    return rc;
}

std::uint16_t AppendTo(const std::string& name) {
    platform::TextFile f;
    platform::Assign(f, name);
    std::uint16_t rc = platform::AppendText(f);
    if (rc == 0) {
        EXPECT_EQ(platform::CloseText(f), 0);
    }
    return rc;
}

constexpr std::uint16_t kDenied = platform::DosError::kAccessDenied;
constexpr std::uint16_t kViolation = platform::DosError::kSharingViolation;

}  // namespace

using ForeignLocks = MappedTreeTest;

// Every kind of lock, held whole-file by another process: an exclusive one
// is a file held with deny-all, a shared one a file held with deny-write.
// Either way the file is neither truncated, erased nor renamed over, and its
// content (with what the holder wrote meanwhile) stays.
TEST_F(ForeignLocks, AreSharingConflictsLikeADenyMode) {
    for (LockKind kind : {LockKind::kFlock, LockKind::kPosix, LockKind::kOfd}) {
        for (bool exclusive : {true, false}) {
            SCOPED_TRACE(std::string(NameOf(kind)) + (exclusive ? " exclusive" : " shared"));
            tree.Write("FILES.BBS", "KEPT LISTING\r\n");
            tree.Write("TEMP.FIL", "NEW LISTING\r\n");
            LockHolder holder(tree.Path("FILES.BBS"), kind, exclusive);
            ASSERT_TRUE(holder.locked());

            std::uint16_t readResult = exclusive ? kDenied : 0;
            EXPECT_EQ(OpenWith("FILES.BBS", {platform::Access::kRead, platform::Sharing::kDenyNone}), readResult);
            EXPECT_EQ(ReadText("FILES.BBS"), exclusive ? kViolation : 0);
            EXPECT_EQ(OpenWith("FILES.BBS", {platform::Access::kReadWrite, platform::Sharing::kDenyNone}), kDenied);
            EXPECT_EQ(AppendTo("FILES.BBS"), kViolation);
            EXPECT_EQ(CreateText("FILES.BBS"), kViolation);
            EXPECT_EQ(platform::Erase("FILES.BBS"), kDenied);
            EXPECT_EQ(platform::ReplaceFile("TEMP.FIL", "FILES.BBS"), kDenied);

            ASSERT_TRUE(holder.WriteUnderLock());
            EXPECT_EQ(tree.Read("FILES.BBS"), "HELD LISTING\r\n");
            EXPECT_TRUE(tree.Exists("TEMP.FIL"));

            holder.Release();
            EXPECT_EQ(platform::ReplaceFile("TEMP.FIL", "FILES.BBS"), 0);
            EXPECT_EQ(tree.Read("FILES.BBS"), "NEW LISTING\r\n");
        }
    }
}

// A lock on part of the file, as a database takes on one record, is a lock
// on the file's data all the same.
TEST_F(ForeignLocks, ARecordLockOnPartOfTheFileCounts) {
    tree.Write("TALM.DAT", std::string(212, 'x'));
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(tree.Path("TALM.DAT").c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 106;
        fl.l_len = 106;
        char answer = fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
        (void)!write(toParent[1], &answer, 1);
        char go;
        (void)!read(toChild[0], &go, 1);
        _exit(0);
    }
    char answer = 'n';
    ASSERT_EQ(read(toParent[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    EXPECT_EQ(OpenWith("TALM.DAT", {platform::Access::kWrite, platform::Sharing::kDenyAll}), kDenied);
    EXPECT_EQ(platform::Erase("TALM.DAT"), kDenied);
    (void)!write(toChild[1], "x", 1);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(OpenWith("TALM.DAT", {platform::Access::kWrite, platform::Sharing::kDenyAll}), 0);
    EXPECT_EQ(platform::Erase("TALM.DAT"), 0);
}

// This program's own opens in sharing modes still meet as DOS's would, with
// another program's shared lock on the same file beside them.
TEST_F(ForeignLocks, LeaveTheProgramsOwnSharingAsItWas) {
    tree.Write("FILES.BBS", "LISTING\r\n");
    LockHolder holder(tree.Path("FILES.BBS"), LockKind::kFlock, false);
    ASSERT_TRUE(holder.locked());
    platform::FileMode() = {platform::Access::kRead, platform::Sharing::kDenyNone};
    platform::RecordFile first;
    platform::Assign(first, "FILES.BBS");
    ASSERT_EQ(platform::Reset(first, 1), 0);
    EXPECT_EQ(OpenWith("FILES.BBS", {platform::Access::kRead, platform::Sharing::kDenyNone}), 0);
    EXPECT_EQ(OpenWith("FILES.BBS", {platform::Access::kRead, platform::Sharing::kDenyAll}), kDenied);
    EXPECT_EQ(platform::Close(first), 0);
}

using NotRegularFiles = MappedTreeTest;

// A FIFO, a device, a socket or a directory under a file's name is a file
// the program cannot use: every open is refused at once with 5, whether it
// reads, writes, creates or appends, and the name is left as it was.
TEST_F(NotRegularFiles, AreRefusedAtOnceAndLeftAlone) {
    ASSERT_EQ(mkfifo(tree.Path("FIFO.BBS").c_str(), 0644), 0);
    ASSERT_EQ(symlink(testing_support::PrivateDevice("zero").c_str(), tree.Path("ZERO.BBS").c_str()), 0);
    ASSERT_EQ(symlink(testing_support::PrivateDevice("null").c_str(), tree.Path("NULL.BBS").c_str()), 0);
    tree.MakeDir("DIR.BBS");
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sockPath = tree.Path("SOCK.BBS");
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    sockPath.copy(addr.sun_path, sockPath.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    for (const char* name : {"FIFO.BBS", "ZERO.BBS", "NULL.BBS", "SOCK.BBS", "DIR.BBS"}) {
        SCOPED_TRACE(name);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ReadText(name), kDenied);
        EXPECT_EQ(OpenWith(name, {platform::Access::kRead, platform::Sharing::kDenyNone}), kDenied);
        EXPECT_EQ(OpenWith(name, {platform::Access::kWrite, platform::Sharing::kDenyAll}), kDenied);
        EXPECT_EQ(OpenWith(name, {platform::Access::kReadWrite, platform::Sharing::kCompatibility}), kDenied);
        EXPECT_EQ(CreateText(name), kDenied);
        EXPECT_EQ(AppendTo(name), kDenied);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    struct stat st;
    ASSERT_EQ(lstat(tree.Path("FIFO.BBS").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(lstat(tree.Path("SOCK.BBS").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    close(sock);
}

// Nothing is ever renamed over a listing from a scratch that is no file.
TEST_F(NotRegularFiles, AreNeverRenamedOverAFile) {
    tree.Write("FILES.BBS", "LISTING\r\n");
    ASSERT_EQ(mkfifo(tree.Path("TEMP.FIL").c_str(), 0644), 0);
    EXPECT_EQ(platform::ReplaceFile("TEMP.FIL", "FILES.BBS"), kDenied);
    EXPECT_EQ(tree.Read("FILES.BBS"), "LISTING\r\n");
}
