/*
 * Emulates the DOS directory search on a host directory. The first call reads the whole directory
 * into the search record as a sorted list of names, and each later call walks on from the stored
 * position, so a record must have been filled by FindFirst before FindNext is of use. Pattern,
 * file kind and attributes are tested only as an entry is reached, so they reflect the disk at
 * that moment. A separate check compares real paths to tell whether a file lies beneath its
 * drive's root.
 */
#include "platform/dos/search.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

#include "base/text.h"
#include "platform/dos/dos.h"
#include "platform/dos/entries.h"
#include "platform/dos/failure.h"
#include "platform/dos/names.h"

namespace platform {

using namespace host;

bool MatchesDosPattern(std::string_view name, std::string_view pattern) {
    auto isDots = [](std::string_view n) { return n == "." || n == ".."; };
    auto split = [](std::string_view s, std::string& base, std::string& ext, bool isPattern) {
        std::size_t dot = s.find('.');
        std::string_view b = s.substr(0, dot), e = dot == std::string_view::npos ? "" : s.substr(dot + 1);
        auto fill = [isPattern](std::string_view part, std::size_t width) {
            std::string out;
            for (char c : part) {
                if (out.size() >= width) break;
                if (isPattern && c == '*') {
                    // The star fills the rest of its field and ends it, so "*B" means the same as
                    // "*".
                    out.append(width - out.size(), '?');
                    break;
                }
                out += AsciiUpper(c);
            }
            out.append(width - out.size(), ' ');
            return out;
        };
        base = fill(b, 8);
        ext = fill(e, 3);
    };
    std::string pb, pe, nb, ne;
    split(pattern, pb, pe, true);
    // "." and ".." have neither name nor extension: only an all-wildcard pattern takes them.
    if (isDots(name)) return pb == "????????" && pe == "???";
    split(name, nb, ne, false);
    auto same = [](const std::string& n, const std::string& p) {
        for (std::size_t i = 0; i < p.size(); ++i)
            if (p[i] != '?' && p[i] != n[i]) return false;
        return true;
    };
    return same(nb, pb) && same(ne, pe);
}

std::uint16_t FindFirst(std::string_view pattern, std::uint8_t mask, SearchRec& rec) {
    FileOperation op(FileStep::kSearch, pattern);
    rec = SearchRec{};
    ParsedPath p = Parse(pattern);
    if (DriveRoot(p.drive).empty() || !p.valid) return DosError::kPathNotFound;
    // A bare drive root names no last component, so everything in it is listed.
    std::string namePattern = p.components.empty() ? std::string("*.*") : p.components.back();
    if (!p.components.empty()) p.components.pop_back();
    auto dir = WalkDirectories(DriveRoot(p.drive), p.components);
    if (!dir) return DosError::kPathNotFound;
    DIR* d = opendir(dir->c_str());
    if (!d) return DosError::kPathNotFound;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        if (IsDos83(n) || IsHiddenDos83(n)) names.emplace_back(n);
    }
    closedir(d);
    // The host gives no useful order; DOS names sorted are the same in every
    // run. Twins in case come in host order, so the one kept below is the one
    // that opening the DOS name finds.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        std::string ua = AsciiUpper(a), ub = AsciiUpper(b);
        return ua != ub ? ua < ub : a < b;
    });
    // Two host names that differ only in case show once: DOS can hold one.
    names.erase(std::unique(names.begin(), names.end(),
                            [](const std::string& a, const std::string& b) { return SameNameIgnoringCase(a, b); }),
                names.end());
    // Components are left only for a directory below the root; a search of the root itself shows
    // no dot entries. They go in after the sort so that they come first.
    if (!p.components.empty()) {
        names.insert(names.begin(), "..");
        names.insert(names.begin(), ".");
    }
    rec.candidates = std::move(names);
    rec.hostDir = *dir;
    rec.pattern = namePattern;
    rec.mask = mask;
    // A directory that exists but holds no match gives kNoMoreFiles, not kPathNotFound.
    return FindNext(rec);
}

std::uint16_t FindNext(SearchRec& rec) {
    FileOperation op(FileStep::kSearch, rec.pattern);
    while (rec.next < rec.candidates.size()) {
        // The position moves on before any test, so an entry skipped or returned is not looked at
        // again.
        const std::string& host = rec.candidates[rec.next++];
        std::string dosName = AsciiUpper(host);
        if (!MatchesDosPattern(dosName, rec.pattern)) continue;
        std::string hostPath = host == "."    ? rec.hostDir
                               : host == ".." ? rec.hostDir + "/.."
                                              : JoinHost(rec.hostDir, host);
        struct stat st;
        // A link is followed here, so kind, size and time are those of what it leads to.
        bool present = stat(hostPath.c_str(), &st) == 0;
        // DOS knows files and directories only: a FIFO, a device, a socket
        // or a link that leads nowhere is no entry of its directory, so a
        // search never finds what no open can use.
        if (!present || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) continue;
        std::uint8_t attr = AttributesOf(hostPath, host);
        if (host == "." || host == "..") attr = Attr::kDirectory;
        std::uint8_t special = attr & (Attr::kHidden | Attr::kSystem | Attr::kDirectory | Attr::kVolumeId);
        // Each special bit the entry has must be in the mask: a hidden directory stays out when
        // the mask holds kHidden alone.
        if ((special & ~rec.mask) != 0) continue;
        rec.name = dosName;
        rec.attr = attr;
        rec.size = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
        rec.time = PackDosTime(st.st_mtime);
        return 0;
    }
    return DosError::kNoMoreFiles;
}

bool LeadsOutOfDrive(std::string_view dosPath) {
    host::Resolved r = host::Resolve(dosPath);
    if (r.error || !r.exists) return false;
    // A path that cannot be resolved to a real one leaves `inside` false and so counts as leading
    // out.
    char* real = realpath(r.hostPath.c_str(), nullptr);
    char* realRoot = realpath(host::DriveRoot(r.drive).c_str(), nullptr);
    bool inside = false;
    if (real && realRoot) {
        std::string_view file = real, root = realRoot;
        // The slash after the root is tested too: with root /srv/c, the file /srv/cd/x shares the
        // prefix but is outside.
        inside = root == "/" ||
                 (file.size() > root.size() && file.substr(0, root.size()) == root && file[root.size()] == '/');
    }
    // The views above point into these buffers, so they are freed only after the comparison.
    std::free(real);
    std::free(realRoot);
    return !inside;
}

}  // namespace platform
