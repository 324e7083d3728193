// Generator of large BBS trees for the benchmarks: one listing of `entries`
// entries with descriptions and some count lines, a download log of
// `downloads` lines over `names` of its files, and TALM.CFG.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

struct TreeShape {
    long entries = 500;   // entries in the listing (0: no listing at all)
    long downloads = 20;  // download lines in the log
    long names = 0;       // distinct names downloaded (0: any entry)
    std::uint32_t seed = 1;
};

// Writes <root>/BBS/TALM.CFG, <root>/BBS/DOWNLOAD.TXT and, with entries,
// <root>/FILES/FILES.BBS. Returns the listing's host path (empty without one).
std::string WriteTree(const std::string& root, const TreeShape& shape);

// The name of entry n, an 8.3 name unique for every n below 10^7.
std::string EntryName(long n);

}  // namespace bench
