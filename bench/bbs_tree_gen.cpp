#include "bbs_tree_gen.h"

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
    while (s.size() < columns) {
        if (!s.empty()) s += ' ';
        s += kWords[rng() % (sizeof kWords / sizeof *kWords)];
    }
    return s;
}

void Put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

std::string EntryName(long n) {
    static const char* const kExt[] = {".ZIP", ".ARJ", ".LZH", ".EXE", ".TXT"};
    char buf[16];
    std::snprintf(buf, sizeof buf, "F%07ld%s", n, kExt[n % 5]);
    return buf;
}

std::string WriteTree(const std::string& root, const TreeShape& shape) {
    std::mt19937 rng(shape.seed);
    fs::path r(root);
    std::string cfg = "; benchmark tree\r\nDLST = C:\\BBS\\DOWNLOAD.TXT\r\n";
    std::string listingPath;
    if (shape.entries > 0) {
        cfg += "DIR=C:\\FILES\\FILES.BBS\r\n";
        std::string listing = "  Files of the benchmark area\r\n\r\n";
        listing.reserve(static_cast<std::size_t>(shape.entries) * 72);
        for (long n = 0; n < shape.entries; ++n) {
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
        listingPath = (r / "FILES" / "FILES.BBS").string();
        Put(listingPath, listing);
    }
    long names = shape.names > 0 ? shape.names : (shape.entries > 0 ? shape.entries : 10000);
    std::string log;
    log.reserve(static_cast<std::size_t>(shape.downloads) * 56);
    for (long i = 0; i < shape.downloads; ++i) {
        long n = static_cast<long>(rng() % static_cast<std::uint32_t>(names));
        log += "(D),BENCH USER,12-21-2026,04:05," + EntryName(n) + ",Z,0,28800\r\n";
    }
    Put(r / "BBS" / "DOWNLOAD.TXT", log);
    Put(r / "BBS" / "TALM.CFG", cfg);
    return listingPath;
}

}  // namespace bench
