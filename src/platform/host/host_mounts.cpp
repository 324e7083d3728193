#include "platform/host/host_mounts.h"

#include <fstream>
#include <map>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

namespace platform {
namespace {

// statfs magic numbers, as the kernel's linux/magic.h names them.
constexpr std::uint64_t kTmpfsMagic = 0x01021994;
constexpr std::uint64_t kFuseMagic = 0x65735546;

constexpr std::uint64_t kVirtualTypes[] = {
    0x9fa0,      // proc
    0x62656572,  // sysfs
    0x1cd1,      // devpts
    0x27e0eb,    // cgroup
    0x63677270,  // cgroup2
    0x64626720,  // debugfs
    0x74726163,  // tracefs
    0x73636673,  // securityfs
    0x6165676c,  // pstore
    0xcafe4a11,  // bpf
    0x62656570,  // configfs
    0x65735543,  // fusectl
    0x19800202,  // mqueue
    0x958458f6,  // hugetlbfs
    0x42494e4d,  // binfmt_misc
    0xde5e81e4,  // efivarfs
    0xf97cff8c,  // selinuxfs
    0x43415d53,  // smackfs
    0x6e736673,  // nsfs
    0x67596969,  // rpc_pipefs
    0x6e667364,  // nfsd
    0x6c6f6f70,  // binderfs
    0x07655821,  // resctrl
    0xabba1974,  // xenfs
    0x9fa1,      // openpromfs
    0x9fa2,      // usbdevfs
};

constexpr std::string_view kVirtualNames[] = {
    "devtmpfs",
    "fuse.lxcfs",  // a /proc and /sys of its own for containers
};

// What the mount table says about a device, looked up once per device.
bool DeviceIsVirtual(dev_t device) {
    static std::map<dev_t, bool> known;
    if (auto it = known.find(device); it != known.end()) return it->second;
    std::string id = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    bool isVirtual = false;
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::string name = MountInfoFileSystem(line, id);
        if (!name.empty()) {
            isVirtual = IsVirtualFileSystemName(name);
            break;
        }
    }
    known[device] = isVirtual;
    return isVirtual;
}

}  // namespace

bool IsVirtualFileSystemType(std::uint64_t fType) {
    for (std::uint64_t t : kVirtualTypes)
        if (t == fType) return true;
    return false;
}

bool IsAmbiguousFileSystemType(std::uint64_t fType) { return fType == kTmpfsMagic || fType == kFuseMagic; }

bool IsVirtualFileSystemName(std::string_view name) {
    for (std::string_view n : kVirtualNames)
        if (n == name) return true;
    return false;
}

std::string MountInfoFileSystem(std::string_view line, std::string_view device) {
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw": the
    // third field is the device, the first after " - " the type.
    std::size_t first = line.find(' ');
    if (first == std::string_view::npos) return {};
    std::size_t second = line.find(' ', first + 1);
    if (second == std::string_view::npos) return {};
    std::size_t third = line.find(' ', second + 1);
    if (line.substr(second + 1, third - second - 1) != device) return {};
    std::size_t dash = line.find(" - ", third == std::string_view::npos ? second : third);
    if (dash == std::string_view::npos) return {};
    std::string_view rest = line.substr(dash + 3);
    return std::string(rest.substr(0, rest.find(' ')));
}

bool IsOnVirtualFileSystem(const std::string& hostDir) {
    struct statfs fs;
    if (statfs(hostDir.c_str(), &fs) != 0) return false;
    // The magic numbers are 32 bits wide, whatever width f_type has here.
    auto type = static_cast<std::uint64_t>(static_cast<unsigned long>(fs.f_type)) & 0xffffffffu;
    if (IsVirtualFileSystemType(type)) return true;
    if (!IsAmbiguousFileSystemType(type)) return false;
    struct stat st;
    if (stat(hostDir.c_str(), &st) != 0) return false;
    return DeviceIsVirtual(st.st_dev);
}

}  // namespace platform
