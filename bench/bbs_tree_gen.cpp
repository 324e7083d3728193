/*
 * Builds a BBS directory tree on disk for the benchmarks: listings, a download log and a
 * configuration that names them. WriteTree drives it all, and one random generator seeded from the
 * shape supplies descriptions, sizes, dates and log picks in turn, so an added or removed draw
 * changes whatever is drawn after it. Listings and log share one entry numbering, turned into
 * names by EntryName, which is how log lines hit listed files. The configuration text grows along
 * the way and is written last.
 */
#include "bbs_tree_gen.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace bench {

namespace {

const char* const kWords[] = {"shareware", "game",   "utility", "archive",  "for",      "DOS",   "the",  "version",
                              "update",    "with",   "source",  "docs",     "fast",     "small", "BBS",  "door",
                              "editor",    "viewer", "modem",   "terminal", "graphics", "sound", "demo", "new"};

std::string Words(std::mt19937& rng, std::size_t columns) {
    std::string s;
    // The width is a minimum: the word that reaches it is kept whole, so asking for 24 columns
    // gives 24 to 33 characters.
    while (s.size() < columns) {
        if (!s.empty()) s += ' ';
        s += kWords[rng() % (sizeof kWords / sizeof *kWords)];
    }
    return s;
}

void Put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    // Binary mode keeps the CR LF pairs in the text exactly as they were built.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// The number alone decides the name, extension included: 7 gives F0000007.LZH, since 7 % 5 is 2. A
// negative number would index outside the extension table.
std::string EntryName(long n) {
    static const char* const kExt[] = {".ZIP", ".ARJ", ".LZH", ".EXE", ".TXT"};
    char buf[32];
    std::snprintf(buf, sizeof buf, "F%07ld%s", n, kExt[n % 5]);
    return buf;
}

std::string LogFileOf(const TreeShape& shape) { return shape.logFormat == "comma" ? "DOWNLOAD.TXT" : "OTHER.LOG"; }

bool KnownLogFormat(const std::string& format) {
    // Keep this list in step with DownloadLine, where "comma" has no branch of its own and any
    // unmatched format falls through to the comma line.
    for (const char* f : {"comma", "dszlog", "xferlog", "proboard", "maximus"})
        if (format == f) return true;
    return false;
}

namespace {

// One download of `name` as a log of `format` writes it; `root` is the
// tree's host path, for the FTP server's host paths.
std::string DownloadLine(const std::string& format, const std::string& name, const std::string& root) {
    if (format == "dszlog")
        return "z  123456 28800 bps 3200 cps   0 errors     0 1024 C:\\FILES\\" + name + " 1234\r\n";
    if (format == "xferlog")
        return "Mon Dec 21 04:05:00 2026 1 host.example 123456 " + root + "/FILES/" + name +
               " b _ o r bench ftp 0 * c\r\n";
    if (format == "proboard") return "00001 " + name + "\r\n";
    if (format == "maximus") return "= 21 Dec 04:05:00 MAX DL-Z " + name + "\r\n";
    return "(D),BENCH USER,12-21-2026,04:05," + name + ",Z,0,28800\r\n";
}

}  // namespace

std::vector<std::string> WriteTree(const std::string& root, const TreeShape& shape) {
    std::mt19937 rng(shape.seed);
    fs::path r(root);
    std::string cfg = "; benchmark tree\r\nDLST = C:\\BBS\\DOWNLOAD.TXT\r\n";
    std::vector<std::string> listingPaths;
    // Zero entries means no listing at all, whatever number of listings the shape asks for.
    const long listings = shape.entries > 0 ? std::max(1L, shape.listings) : 0;
    for (long area = 0; area < listings; ++area) {
        char dir[32];
        std::snprintf(dir, sizeof dir, "AREA%03ld", area + 1);
        const bool one = listings == 1;
        cfg += one ? std::string("DIR=C:\\FILES\\FILES.BBS\r\n")
                   : "DIR=C:\\FILES\\" + std::string(dir) + "\\FILES.BBS\r\n";
        std::string listing = "  Files of the benchmark area\r\n\r\n";
        listing.reserve(static_cast<std::size_t>(shape.entries) * 72);
        // Numbering runs on from area to area: with 500 entries each, the second listing holds 500
        // to 999, so no two listings share a name.
        for (long n = area * shape.entries; n < (area + 1) * shape.entries; ++n) {
            char head[64];
            std::snprintf(head, sizeof head, "%-12s %8u  %02u-%02u-95  ", EntryName(n).c_str(),
                          static_cast<unsigned>(rng() % 900000 + 1000), static_cast<unsigned>(rng() % 12 + 1),
                          static_cast<unsigned>(rng() % 28 + 1));
            listing += head + Words(rng, 24) + "\r\n";
            // Most entries carry a second description line, some a count.
            if (rng() % 3 != 0) listing += "                               | " + Words(rng, 30) + "\r\n";
            if (rng() % 4 == 0)
                listing += "                               | Times Downloaded: " + std::to_string(rng() % 300) + "\r\n";
        }
        fs::path path = one ? r / "FILES" / "FILES.BBS" : r / "FILES" / dir / "FILES.BBS";
        listingPaths.push_back(path.string());
        Put(path, listing);
    }
    long listed = listings * shape.entries;
    // The fallback of 10000 keeps the modulus below above zero when there is no listing.
    long names = shape.names > 0 ? shape.names : (listed > 0 ? listed : 10000);
    fs::create_directories(r / "BBS");
    // canonical throws on a missing path, so the directories are created first.
    const std::string hostRoot = fs::canonical(r).string();
    std::string log;
    log.reserve(static_cast<std::size_t>(shape.downloads) * (shape.logFormat == "xferlog" ? 110 : 64));
    for (long i = 0; i < shape.downloads; ++i) {
        // With 5000 entries listed, distinct downloads from line index 5000 on name unlisted
        // files.
        long n = shape.distinct ? i : static_cast<long>(rng() % static_cast<std::uint32_t>(names));
        log += DownloadLine(shape.logFormat, EntryName(n), hostRoot);
    }
    Put(r / "BBS" / LogFileOf(shape), log);
    if (shape.logFormat != "comma") {
        // The DLST line always names this file, so it exists even when the downloads go to the
        // other log.
        Put(r / "BBS" / "DOWNLOAD.TXT", "");
        cfg += "LOG=" + shape.logFormat + ",C:\\BBS\\OTHER.LOG\r\n";
    }
    Put(r / "BBS" / "TALM.CFG", cfg);
    return listingPaths;
}

}  // namespace bench
