// Who a run acts as when it is started as root.
//
// A root process that writes where another user can write can be steered by
// that user: a name swapped for a link at the right moment, a directory
// renamed away and put back as a link, and root writes, renames or erases
// whatever that user chose. So a run with effective uid 0 gives root up
// before it touches a file:
//   TALLYMERE_USER=name-or-uid  acts as that user (its groups and primary
//                          group from the user database); "root" or 0 keeps
//                          root, under the directory rule below.
//   otherwise              acts as the owner of the working directory (the
//                          BBS tree's user) when that is not root: its
//                          groups from its user entry, or the directory's
//                          group when it has none.
//   otherwise (the tree is root's) stays root, and then refuses to write
//   (create, replace, erase, append) in a directory that another user can
//   write: one writable by every user, or by a group other than root's, or
//   owned by another user, or one that lies in such a directory.
// A run that is not root only checks that TALLYMERE_USER, when set, names
// the user it runs as; it never has anything to give up.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Takes the run's identity as above; called first thing at start-up. False,
// with the reason in `problem`, when the run must stop: an unknown user, a
// setting that a run which is not root cannot follow, or a switch the host
// refused (never going on as root then).
bool TakeRunIdentity(std::string* problem);

// Why a directory with this mode, owner and group is not safe for root to
// write in, or to pass through on the way to one (`onTheWay`: a sticky
// directory of root's keeps the names of others, root's included, in
// place); empty when it is safe.
std::string WhyUnsafeForRoot(std::uint32_t mode, std::uint32_t uid, std::uint32_t gid, bool onTheWay);

// Walks the host directory from "/" as the host would, following links:
// false when it, or a directory on the way to it (or a link's target), is
// not safe for root, with that directory in `where` and the reason in `why`.
// A directory that cannot be read counts as unsafe.
bool IsSafeForRoot(const std::string& hostDir, std::string& where, std::string& why);

// Whether the directory rule is on for this run (it stayed root).
bool RootDirectoryRuleOn();
// For tests: turns the rule on or off, forgetting what was checked.
void SetRootDirectoryRule(bool on);

namespace host {

// The rule applied where the file layer writes: 0 when the run is not
// under it or the directory that holds `hostPath` is safe (with
// `throughLink`, also the one that holds a link's target); otherwise 5 and
// one line for the sysop naming the DOS and host directory, the reason and
// the way out.
[[nodiscard]] std::uint16_t CheckFileForRoot(const std::string& hostPath, const std::string& dosName,
                                             bool throughLink = true);

// The same for a file that is only read: one reached through a link from a
// directory that is not safe for root is refused (another user chose what
// it leads to, and what root reads from it ends up in root's files);
// anything else is let through.
[[nodiscard]] std::uint16_t CheckReadForRoot(const std::string& hostPath, const std::string& dosName);

}  // namespace host

}  // namespace platform
