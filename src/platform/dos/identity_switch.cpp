#include "platform/dos/identity_switch.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/names.h"
#include "platform/dos/sharing.h"

namespace platform {
namespace {

// As many links as the host itself follows in one path.
constexpr int kMaxLinks = 40;

struct RuleState {
    bool on = false;
    // A directory found safe stays safe: no one but root can change it or
    // any directory on the way to it. One found unsafe stops the run.
    std::map<std::string, std::pair<std::string, std::string>> checked;  // dir -> (where, why); empty why: safe
} rule;

std::string Reason(const std::string& what, int e) { return what + ": " + std::strerror(e); }

std::string ParentOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Join(const std::string& dir, const std::string& name) { return dir == "/" ? "/" + name : dir + "/" + name; }

void SplitInto(const std::string& path, std::deque<std::string>& parts, bool atFront) {
    std::deque<std::string> mine;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        if (j > i) mine.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    if (atFront)
        parts.insert(parts.begin(), mine.begin(), mine.end());
    else
        parts.insert(parts.end(), mine.begin(), mine.end());
}

// Whether others than root can change the names in a directory.
bool OthersCanWrite(const struct stat& st) {
    return st.st_uid != 0 || (st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && st.st_gid != 0);
}

std::string UserText(uid_t uid) {
    std::string text = "uid " + std::to_string(uid);
    if (const passwd* pw = getpwuid(uid)) text += std::string(" (") + pw->pw_name + ")";
    return text;
}

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;  // empty: no entry in the user database
};

bool AllDigits(const std::string& s) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool LookUpUser(const std::string& value, Account& account, std::string* problem) {
    errno = 0;
    const passwd* pw = getpwnam(value.c_str());
    if (pw == nullptr && AllDigits(value)) pw = getpwuid(static_cast<uid_t>(std::strtoul(value.c_str(), nullptr, 10)));
    if (pw == nullptr) {
        if (problem)
            *problem = "TALLYMERE_USER is \"" + value +
                       "\", which is no user of this host; give the name or number of the BBS's user";
        return false;
    }
    account.uid = pw->pw_uid;
    account.gid = pw->pw_gid;
    account.name = pw->pw_name;
    return true;
}

std::string Describe(const Account& a) {
    return a.name.empty() ? "uid " + std::to_string(a.uid) : a.name + " (uid " + std::to_string(a.uid) + ")";
}

bool Fail(std::string* problem, const Account& a, const std::string& what, int e) {
    if (problem) *problem = "cannot act as user " + Describe(a) + ": " + Reason(what, e) + "; the run stops";
    return false;
}

// Gives root up for good: groups first, then the group, then the user, as
// only root may set the first two.
bool BecomeUser(const Account& a, std::string* problem) {
    if (!a.name.empty()) {
        if (initgroups(a.name.c_str(), a.gid) != 0) return Fail(problem, a, "initgroups", errno);
    } else if (setgroups(1, &a.gid) != 0) {
        return Fail(problem, a, "setgroups", errno);
    }
    if (setgid(a.gid) != 0) return Fail(problem, a, "setgid", errno);
    if (setuid(a.uid) != 0) return Fail(problem, a, "setuid", errno);
    // A switch that only seemed to work must not leave root behind.
    if (getuid() != a.uid || geteuid() != a.uid || getgid() != a.gid || getegid() != a.gid)
        return Fail(problem, a, "the host kept another identity", EPERM);
    if (a.uid != 0 && setuid(0) == 0) return Fail(problem, a, "root could be taken back", EPERM);
    return true;
}

}  // namespace

std::string WhyUnsafeForRoot(std::uint32_t mode, std::uint32_t uid, std::uint32_t gid, bool onTheWay) {
    if (uid != 0) return "belongs to " + UserText(static_cast<uid_t>(uid)) + ", not root";
    // In a sticky directory of root's only root moves root's names, so it
    // may lie on the way; new names in it are another matter.
    if (onTheWay && (mode & S_ISVTX)) return {};
    if (mode & S_IWOTH) return "is writable by every user";
    if ((mode & S_IWGRP) && gid != 0) return "is writable by group " + std::to_string(gid) + ", not root's group";
    return {};
}

bool IsSafeForRoot(const std::string& hostDir, std::string& where, std::string& why) {
    std::deque<std::string> todo;
    SplitInto(hostDir, todo, false);
    std::string current = "/";
    int links = 0;
    for (;;) {
        struct stat st;
        if (lstat(current.c_str(), &st) != 0) {
            where = current;
            why = Reason("cannot be read", errno);
            return false;
        }
        why = WhyUnsafeForRoot(st.st_mode, st.st_uid, st.st_gid, !todo.empty());
        if (!why.empty()) {
            where = current;
            return false;
        }
        if (todo.empty()) return true;
        std::string part = std::move(todo.front());
        todo.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            current = ParentOf(current);  // `current` holds no link, so this is its real parent
            continue;
        }
        std::string next = Join(current, part);
        struct stat entry;
        if (lstat(next.c_str(), &entry) != 0) {
            // Nothing there, and no one else can put anything there: the
            // write itself fails as it would anyway.
            if (errno == ENOENT || errno == ENOTDIR) return true;
            where = next;
            why = Reason("cannot be read", errno);
            return false;
        }
        if (S_ISLNK(entry.st_mode)) {
            // A link another user made in a sticky directory leads where
            // that user wants.
            if (OthersCanWrite(st) && entry.st_uid != 0) {
                where = next;
                why = "is a link that belongs to " + UserText(entry.st_uid) + ", not root";
                return false;
            }
            char target[PATH_MAX];
            ssize_t n = readlink(next.c_str(), target, sizeof target - 1);
            if (n < 0 || ++links > kMaxLinks) {
                where = next;
                why = n < 0 ? Reason("cannot be read", errno) : std::string("is a link that leads round in a loop");
                return false;
            }
            std::string to(target, static_cast<std::size_t>(n));
            SplitInto(to, todo, true);
            if (!to.empty() && to[0] == '/') current = "/";
            continue;
        }
        if (!S_ISDIR(entry.st_mode)) return true;  // not a directory: the write fails anyway
        current = next;
    }
}

bool RootDirectoryRuleOn() { return rule.on; }

void SetRootDirectoryRule(bool on) {
    rule = RuleState{};
    rule.on = on;
}

bool TakeRunIdentity(std::string* problem) {
    const char* setting = std::getenv("TALLYMERE_USER");
    Account wanted;
    bool named = setting != nullptr;
    if (named && *setting == '\0') {
        if (problem) *problem = "TALLYMERE_USER is empty; give the name or number of the BBS's user, or unset it";
        return false;
    }
    if (named && !LookUpUser(setting, wanted, problem)) return false;

    if (geteuid() != 0) {
        // Nothing to give up; but a run that was told to be someone else
        // and cannot be must not write as whoever it is.
        if (named && wanted.uid != geteuid()) {
            if (problem)
                *problem = "TALLYMERE_USER names " + Describe(wanted) + ", but the run is not root: it runs as " +
                           UserText(geteuid()) + " and cannot become another user";
            return false;
        }
        return true;
    }

    if (!named) {
        struct stat here;
        if (stat(".", &here) != 0) {
            if (problem) *problem = Reason("the working directory cannot be read", errno);
            return false;
        }
        if (here.st_uid != 0) {
            wanted.uid = here.st_uid;
            if (const passwd* pw = getpwuid(here.st_uid)) {
                wanted.gid = pw->pw_gid;
                wanted.name = pw->pw_name;
            } else {
                wanted.gid = here.st_gid;
            }
        }
    }
    if (wanted.uid == 0) {
        // Root's own tree, or root asked for: root stays, under the rule.
        SetRootDirectoryRule(true);
        return true;
    }
    return BecomeUser(wanted, problem);
}

namespace host {
namespace {

// Where a host directory fails the rule, and why; an empty `why`: safe.
const std::pair<std::string, std::string>& Verdict(const std::string& hostDir) {
    auto found = rule.checked.find(hostDir);
    if (found == rule.checked.end()) {
        std::string where, why;
        if (IsSafeForRoot(hostDir, where, why)) where.clear();
        found = rule.checked.emplace(hostDir, std::make_pair(where, why)).first;
    }
    return found->second;
}

const char kWayOut[] = "; set TALLYMERE_USER to the BBS's user, or make the directory writable by root alone";

// `viaLink`: the directory is where the link `dosName` leads.
std::uint16_t CheckDirectory(const std::string& hostDir, const std::string& dosName, bool viaLink) {
    const auto& [where, why] = Verdict(hostDir);
    if (why.empty()) return 0;
    std::string dir, name, ext;
    FSplit(FExpand(dosName), dir, name, ext);
    std::string place = viaLink ? "the host's " + hostDir + ", where the link " + FExpand(dosName) + " leads"
                                : dir + " (host " + hostDir + ")";
    std::string subject = where == hostDir ? std::string("it") : where + " on the way to it";
    NoteForSysop(hostDir, "a run as root does not write in " + place + ": " + subject + " " + why + kWayOut, true);
    return DosError::kAccessDenied;
}

}  // namespace

std::uint16_t CheckFileForRoot(const std::string& hostPath, const std::string& dosName, bool throughLink) {
    if (!rule.on) return 0;
    if (std::uint16_t rc = CheckDirectory(ParentOf(hostPath), dosName, false)) return rc;
    // What an open or a change of mode reaches through a link is written in
    // the directory of the link's target, made or not.
    std::string at = hostPath;
    for (int links = 0; throughLink && links < kMaxLinks; ++links) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        char target[PATH_MAX];
        ssize_t n = readlink(at.c_str(), target, sizeof target - 1);
        if (n < 0) break;
        std::string to(target, static_cast<std::size_t>(n));
        at = !to.empty() && to[0] == '/' ? to : Join(ParentOf(at), to);
        if (std::uint16_t rc = CheckDirectory(ParentOf(at), dosName, true)) return rc;
    }
    return 0;
}

std::uint16_t CheckReadForRoot(const std::string& hostPath, const std::string& dosName) {
    if (!rule.on) return 0;
    const std::string dir = ParentOf(hostPath);
    const auto& [where, why] = Verdict(dir);
    if (why.empty()) return 0;
    char real[PATH_MAX];
    if (realpath(hostPath.c_str(), real) == nullptr || hostPath == real) return 0;
    std::string subject = where == dir ? std::string("the directory") : where + " on the way to it";
    NoteForSysop(hostPath,
                 "a run as root does not read " + FExpand(dosName) + " (host " + hostPath +
                     ") through a link: " + subject + " " + why + kWayOut,
                 true);
    return DosError::kAccessDenied;
}

}  // namespace host

}  // namespace platform
