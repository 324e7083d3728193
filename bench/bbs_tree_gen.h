// Generator of large BBS trees for the benchmarks: `listings` listings of
// `entries` entries each, with descriptions and some count lines, a download
// log of `downloads` lines over `names` of their files, and TALM.CFG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct TreeShape {
    long entries = 500;   // entries in each listing (0: no listing at all)
    long downloads = 20;  // download lines in the log
    long names = 0;       // distinct names downloaded (0: any entry)
    long listings = 1;    // listings, each an area of its own (at most 100)
    // Every download names a file of its own (F0000000.ZIP, F0000001.ARJ,
    // ...), the first ones listed, the rest in no listing.
    bool distinct = false;
    std::uint32_t seed = 1;
    // The log's format, as a LOG= line names it; any but "comma" goes to
    // BBS/OTHER.LOG, named by a LOG= line, beside an empty DOWNLOAD.TXT.
    std::string logFormat = "comma";
};

// The log's name in BBS/: DOWNLOAD.TXT, or OTHER.LOG for another format.
std::string LogFileOf(const TreeShape& shape);
// Whether WriteTree can write logs of that format.
bool KnownLogFormat(const std::string& format);

// Writes <root>/BBS/TALM.CFG, <root>/BBS/DOWNLOAD.TXT (and OTHER.LOG) and the listings: one
// listing is <root>/FILES/FILES.BBS, more are <root>/FILES/AREAnnn/FILES.BBS.
// Returns the listings' host paths in TALM.CFG's order.
std::vector<std::string> WriteTree(const std::string& root, const TreeShape& shape);

// The name of entry n, an 8.3 name unique for every n below 10^7.
std::string EntryName(long n);

}  // namespace bench
