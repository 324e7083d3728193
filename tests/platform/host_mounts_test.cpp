/*
 * Checks how a host path is judged to lie on a virtual file system such as proc or sysfs. The type
 * number from statfs decides most cases. Where two file systems share a number, the name from the
 * mount table decides, found in a mountinfo line by its device number. The first two tests work on
 * fixed numbers and text and need nothing from the host, while the last asks about real paths and
 * checks /proc and /sys only where they can be read.
 */
#include "platform/host/host_mounts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/bbs_tree.h"

namespace {

// The two answers are never both true: an ambiguous type is not called virtual on its number
// alone. The number must match as a whole, since hugetlbfs and ramfs differ in a single hex digit
// and fall on different sides.
TEST(HostMounts, VirtualFileSystemsByTheirStatfsType) {
    struct Case {
        std::uint64_t fType;
        const char* name;
        bool isVirtual;
        bool ambiguous;
    };
    const Case cases[] = {
        {0x9fa0, "proc", true, false},
        {0x62656572, "sysfs", true, false},
        {0x27e0eb, "cgroup", true, false},
        {0x63677270, "cgroup2", true, false},
        {0x64626720, "debugfs", true, false},
        {0x74726163, "tracefs", true, false},
        {0x73636673, "securityfs", true, false},
        {0x6165676c, "pstore", true, false},
        {0xcafe4a11, "bpf", true, false},
        {0x62656570, "configfs", true, false},
        {0x65735543, "fusectl", true, false},
        {0x19800202, "mqueue", true, false},
        {0x958458f6, "hugetlbfs", true, false},
        {0x1cd1, "devpts", true, false},
        // devtmpfs reports tmpfs's type, lxcfs FUSE's: the mount table decides.
        {0x01021994, "tmpfs or devtmpfs", false, true},
        {0x65735546, "fuse", false, true},
        // Where BBS trees live.
        {0xef53, "ext4", false, false},
        {0x58465342, "xfs", false, false},
        {0x9123683e, "btrfs", false, false},
        {0x6969, "nfs", false, false},
        {0xff534d42, "cifs", false, false},
        {0x794c7630, "overlayfs", false, false},
        {0x4d44, "vfat", false, false},
        {0x858458f6, "ramfs", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::IsVirtualFileSystemType(c.fType), c.isVirtual);
        EXPECT_EQ(platform::IsAmbiguousFileSystemType(c.fType), c.ambiguous);
    }
}

TEST(HostMounts, TheMountTableNamesTheAmbiguousOnes) {
    EXPECT_TRUE(platform::IsVirtualFileSystemName("devtmpfs"));
    EXPECT_TRUE(platform::IsVirtualFileSystemName("fuse.lxcfs"));
    EXPECT_FALSE(platform::IsVirtualFileSystemName("tmpfs"));
    EXPECT_FALSE(platform::IsVirtualFileSystemName("fuse.sshfs"));

    // The third field is the device number, and the type is the first word after the lone "-". The
    // number of optional fields before that dash varies, so the three lines have one, two and
    // none, and the type cannot be found by counting fields.
    const std::string dev = "22 28 0:6 / /dev rw,nosuid,relatime shared:2 - devtmpfs udev rw,size=8000k";
    const std::string opts = "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 propagate_from:2 - ext3 /dev/root rw";
    const std::string bare = "40 22 0:35 / /run rw - tmpfs tmpfs rw";
    EXPECT_EQ(platform::MountInfoFileSystem(dev, "0:6"), "devtmpfs");
    // "0:60" begins with the "0:6" of this line but is another device, so the whole field has to
    // match.
    EXPECT_EQ(platform::MountInfoFileSystem(dev, "0:60"), "");
    EXPECT_EQ(platform::MountInfoFileSystem(opts, "98:0"), "ext3");
    EXPECT_EQ(platform::MountInfoFileSystem(bare, "0:35"), "tmpfs");
    EXPECT_EQ(platform::MountInfoFileSystem("garbage", "0:6"), "");
    // The device matches, but without the dash there is no type to read, and the answer is empty.
    EXPECT_EQ(platform::MountInfoFileSystem("1 2 0:6 / /x", "0:6"), "");
}

// The host's own mounts, where it has them.
TEST(HostMounts, TheHostsOwnProcAndSysAreVirtualATreeIsNot) {
    testing_support::TempTree tree;
    tree.MakeDir("FILES");
    EXPECT_FALSE(platform::IsOnVirtualFileSystem(tree.Path("FILES")));
    // A path that does not exist counts as not virtual.
    EXPECT_FALSE(platform::IsOnVirtualFileSystem(tree.Path("NOWHERE")));
    std::ifstream version("/proc/version");
    // Skipping leaves the test here, so the /sys check below is not reached either. The checks on
    // the tree above have run by then and still count.
    if (!version) GTEST_SKIP() << "no /proc on this host";
    EXPECT_TRUE(platform::IsOnVirtualFileSystem("/proc"));
    EXPECT_TRUE(platform::IsOnVirtualFileSystem("/proc/self"));
    // Reading a known file first shows that sysfs is really mounted, as a bare /sys directory
    // could exist without it.
    std::ifstream sysKernel("/sys/kernel/uevent_seqnum");
    if (sysKernel) {
        EXPECT_TRUE(platform::IsOnVirtualFileSystem("/sys/kernel"));
    }
}

}  // namespace
