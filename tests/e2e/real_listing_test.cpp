// Whole runs over real BBS listings: a PCBoard DIR file with header lines in
// column 1, and a FILES.BBS that starts with empty lines and lists one name
// sixteen times; then every real listing kept with the tests, and variants
// of them, counted with downloads drawn from their own entries and checked
// byte for byte by the tests' own listing checker.

#include <algorithm>
#include <cstdint>
#include <set>

#include "e2e/counting_run.h"
#include "support/listing_model.h"

using namespace counting_run;

namespace {

// The file's lines (CR LF ends) with `inserts` put after the given 1-based
// line numbers.
std::string WithLinesAfter(const std::string& text, const std::vector<std::pair<int, std::string>>& inserts) {
    std::string out;
    std::size_t pos = 0;
    int line = 0;
    std::size_t next = 0;
    while (pos < text.size()) {
        std::size_t end = text.find("\r\n", pos);
        end = end == std::string::npos ? text.size() : end + 2;
        out += text.substr(pos, end - pos);
        pos = end;
        ++line;
        while (next < inserts.size() && inserts[next].first == line) out += inserts[next++].second + "\r\n";
    }
    return out;
}

TEST_F(CountingRun, RealListingsAnnotated) {
    const std::string pcb = testing_support::TestData("listings/walnut_cpm_PCB_DIR226");
    const std::string misc = testing_support::TestData("listings/walnut_srccd_misc_v28_FILES.BBS");
    ASSERT_EQ(pcb.size(), 96444u);
    ASSERT_EQ(misc.size(), 1482u);
    tree.Write("FILES/CPM/DIR226", pcb);
    tree.Write("FILES/MISC/FILES.BBS", misc);
    tree.Write("BBS/TALM.CFG", "; two areas\r\nDIR=C:\\FILES\\CPM\\DIR226\r\nDIR=C:\\FILES\\MISC\\FILES.BBS\r\n");
    const std::vector<std::string> log = {
        Download("BDSCPAT.LBR"), Download("C128-XGR.LBR"), Download("INTRO28"),     Download("BDSCPAT.LBR"),
        Download("ZZAP21.LBR"),  Download("INTRO28"),      Download("BDSCPAT.LBR"), Download("pat"),
    };
    WriteLog(log);

    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Visible(r.out), Visible(ImportScreen(8) + "Checking C:\\FILES\\CPM\\DIR226\r\n" +
                                      ShowCount("BDSCPAT.LBR  ", " 1") + ShowCount("BDSCPAT.LBR  ", " 2") +
                                      ShowCount("BDSCPAT.LBR  ", " 3") + ShowCount("C128-XGR.LBR ", " 1") +
                                      ShowCount("ZZAP21.LBR   ", " 1") + "Checking C:\\FILES\\MISC\\FILES.BBS\r\n" +
                                      ShowCount("INTRO28      ", " 1") + ShowCount("INTRO28      ", " 2")));
    // BDSCPAT.LBR's description ends at line 10, C128-XGR.LBR's at 17, and
    // ZZAP21.LBR's runs to the end of the file (line 1313).
    EXPECT_EQ(tree.Read("FILES/CPM/DIR226"),
              WithLinesAfter(pcb, {{10, CountLine("3")}, {17, CountLine("1")}, {1313, CountLine("1")}}));
    // Only the first of the sixteen INTRO28 entries (line 17) counts.
    EXPECT_EQ(tree.Read("FILES/MISC/FILES.BBS"), WithLinesAfter(misc, {{17, CountLine("2")}}));
    ExpectRotated(Crlf(log));
}

// Where two listings part, with the lines around it, for a readable
// failure on a file of a megabyte.
std::string FirstDifference(const std::string& want, const std::string& got) {
    std::size_t at = 0;
    while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
    std::size_t from = at < 160 ? 0 : at - 160;
    int line = 1 + static_cast<int>(std::count(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    return "first difference at byte " + std::to_string(at) + " (near line " + std::to_string(line) + ") of " +
           std::to_string(want.size()) + " expected, " + std::to_string(got.size()) +
           " got\n  expected: " + Visible(want.substr(from, at - from + 240)) +
           "\n  got:      " + Visible(got.substr(from, at - from + 240));
}

// A small deterministic generator, so that every run draws the same night.
struct Draw {
    std::uint32_t state;
    std::uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    std::size_t Below(std::size_t n) { return Next() % n; }
};

// The names of the listing's entry lines in the order they first come,
// with how often each is listed. Read here, plainly, from the raw bytes:
// every line end and a Ctrl-Z split lines, an entry starts with neither a
// blank nor a TAB, and its name is its first word.
std::vector<std::pair<std::string, int>> EntryNames(const std::string& bytes) {
    std::vector<std::pair<std::string, int>> names;
    std::map<std::string, std::size_t> seen;
    std::size_t start = 0;
    while (start <= bytes.size()) {
        std::size_t stop = std::min(bytes.find_first_of("\r\n\x1a", start), bytes.size());
        std::string line = bytes.substr(start, stop - start);
        start = stop + 1;
        if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
        std::string name = line.substr(0, std::min(line.find_first_of(" \t"), line.size()));
        auto [it, isNew] = seen.emplace(name, names.size());
        if (isNew) names.emplace_back(name, 0);
        ++names[it->second].second;
    }
    return names;
}

// A night's downloads drawn from the listing's own entries: its first and
// last entry, names listed more than once, long names, others at random,
// each one to four times and each time in a case of its own, plus names the
// listing does not have; shuffled.
std::vector<std::string> DrawnDownloads(const std::string& bytes, std::uint32_t seed) {
    Draw draw{seed};
    std::vector<std::string> usable;
    std::vector<std::string> twice, longer;
    for (const auto& [name, times] : EntryNames(bytes)) {
        // A comma would split the log's name field; 91 characters is the
        // longest name a night counts.
        if (name.find(',') != std::string::npos || name.size() > 91) continue;
        usable.push_back(name);
        if (times > 1) twice.push_back(name);
        if (name.size() > 12) longer.push_back(name);
    }
    if (usable.empty()) return {"NOT-HERE.ZIP"};
    std::set<std::string> picked = {usable.front(), usable.back()};
    for (std::size_t i = 0; i < twice.size() && i < 8; ++i) picked.insert(twice[i * twice.size() / 8]);
    for (std::size_t i = 0; i < longer.size() && i < 5; ++i) picked.insert(longer[i * longer.size() / 5]);
    const std::size_t want = std::min(usable.size(), 20 + usable.size() / 100);
    while (picked.size() < want) picked.insert(usable[draw.Below(usable.size())]);

    std::vector<std::string> night;
    for (const std::string& name : picked) {
        for (std::size_t n = 1 + draw.Below(4); n > 0; --n) {
            std::string as = name;
            for (char& c : as) {
                bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                if (letter && draw.Below(2) == 0) c = static_cast<char>(c ^ 0x20);
            }
            night.push_back(as);
        }
    }
    const std::string& some = *picked.begin();
    night.push_back(some + "  ");  // the log's trailing blanks are not the name's
    night.push_back(some + "X");
    night.push_back("NOT-HERE.ZIP");
    if (!longer.empty()) night.push_back(longer.front().substr(0, 12));
    for (std::size_t i = night.size(); i > 1; --i) std::swap(night[i - 1], night[draw.Below(i)]);
    return night;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// LF alone on every line, as Linux file tossers write them.
std::string LfOnly(const std::string& text) { return Replaced(text, "\r\n", "\n"); }

// Description lines led by a TAB in place of their 33 blanks.
std::string TabLed(const std::string& text) { return Replaced(text, "\r\n" + std::string(33, ' '), "\r\n\t"); }

// A Ctrl-Z at the start of the line halfway through the file.
std::string CtrlZHalfway(const std::string& text) {
    std::size_t at = text.find("\r\n", text.size() / 2) + 2;
    return text.substr(0, at) + "\x1a" + text.substr(at);
}

std::string WithoutFinalEnd(const std::string& text) { return text.substr(0, text.size() - 2); }

// Bracket counters the way DOS BBS packages and file tossers keep them.
const std::string kBracketListing =
    "1WOLF3D.ZIP   [0]  Wolfenstein 3-D v1.4 shareware episode\r\n"
    "                   Nazi castle action in 256 colour VGA\r\n"
    "ZONE66G.ZIP  [00] **ZONE 66** Fast arcade action on a 386\r\n"
    "PB_220.ZIP  [809]  Superb BBS program\r\n"
    "DOOM19S.ZIP [ 9]  Doom v1.9 shareware\r\n"
    "QEDIT3.ZIP   [99]   The best text editor\r\n"
    "PKZ204G.EXE  [9] PKZIP v2.04g, the archiver\r\n"
    "TDRAW463.ZIP [41] TheDraw ANSI editor\r\n"
    "                  | Times Downloaded: 12\r\n"
    "NEWFILE.ZIP        Uploaded last night, no counter yet\r\n";
const std::string kTosserListing =
    "ALLFIX.ZIP     [000] Allfix file echo processor\r\n"
    "FILEMGR.ZIP    [012] File manager for the file base\r\n"
    "NODELIST.Z45   [009] FidoNet nodelist, day 045\r\n"
    "NODEDIFF.A52   [099] FidoNet nodediff, day 052\r\n"
    "BIGFILE.ZIP    [999]\r\n";
const std::vector<std::string> kBracketNight = {
    "1wolf3d.zip",  "ZONE66G.ZIP", "pb_220.zip",  "DOOM19S.ZIP", "qedit3.zip",   "PKZ204G.EXE",
    "TDRAW463.ZIP", "newfile.zip", "ZONE66G.ZIP", "Allfix.Zip",  "NODELIST.Z45", "nodediff.a52",
    "BIGFILE.ZIP",  "1WOLF3D.ZIP", "1WOLF3D.ZIP", "1WOLF3D.ZIP", "1WOLF3D.ZIP",  "1WOLF3D.ZIP",
    "1WOLF3D.ZIP",  "1WOLF3D.ZIP", "1WOLF3D.ZIP", "1WOLF3D.ZIP", "filemgr.zip"};

struct RealCase {
    const char* label;
    std::string listing;
    std::vector<std::string> downloads;  // none: drawn from the listing
};

void PrintTo(const RealCase& c, std::ostream* os) { *os << c.label; }

std::string Real(const std::string& name) { return testing_support::TestData("listings/" + name); }

std::vector<RealCase> RealCases() {
    const std::string bfds = Real("bfds_FILES.BBS"), pcb = Real("walnut_cpm_PCB_DIR226");
    const std::string rbbs = Real("walnut_cpm_RBBS_ALL.DIR"), uploads = Real("walnut_cpm_UPLOADS_FILES.BBS");
    const std::string z3 = Real("walnut_cpm_Z3NEW_FILES.PCB"), misc = Real("walnut_srccd_misc_v28_FILES.BBS");
    return {
        {"BfdsFilesBbs", bfds, {}},
        {"PcbDir226", pcb, {}},
        {"RbbsAllDir", rbbs, {}},
        {"UploadsFilesBbs", uploads, {}},
        {"Z3newFilesPcb", z3, {}},
        {"MiscV28FilesBbs", misc, {}},
        {"BfdsLfOnly", LfOnly(bfds), {}},
        {"Z3newLfOnly", LfOnly(z3), {}},
        {"BfdsTabLed", TabLed(bfds), {}},
        {"PcbCtrlZHalfway", CtrlZHalfway(pcb), {}},
        {"UploadsNoFinalEnd", WithoutFinalEnd(uploads), {}},
        {"BracketCounters", kBracketListing, kBracketNight},
        {"BracketCountersLfOnly", LfOnly(kBracketListing), kBracketNight},
        {"TosserCounters", kTosserListing, kBracketNight},
        {"TosserCountersLfOnly", LfOnly(kTosserListing), kBracketNight},
    };
}

class RealListing : public CountingRun, public ::testing::WithParamInterface<RealCase> {};

// Two nights in a row: the second one raises the counters the first one
// wrote. Each night starts from the listing the rules give for the night
// before, so a fault of the first night does not hide the second's.
TEST_P(RealListing, CountedByteForByteAsTheRulesSay) {
    const RealCase& c = GetParam();
    ASSERT_FALSE(c.listing.empty()) << "listing missing from tests/data/listings";
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\AREA\\FILES.BBS\r\n");
    std::string before = c.listing;
    std::string archived;
    for (std::uint32_t nightNumber = 1; nightNumber <= 2; ++nightNumber) {
        SCOPED_TRACE("night " + std::to_string(nightNumber));
        std::vector<std::string> night = c.downloads;
        if (night.empty())
            night = DrawnDownloads(c.listing, static_cast<std::uint32_t>(c.listing.size()) * nightNumber);
        std::vector<std::string> log;
        for (const std::string& name : night) log.push_back(Download(name));
        tree.Write("FILES/AREA/FILES.BBS", before);
        WriteLog(log);

        RunResult r = Run();
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::string want = testing_support::ExpectedListing(before, night);
        ASSERT_NE(want, before) << "the night counts nothing here";
        const std::string got = tree.Read("FILES/AREA/FILES.BBS");
        EXPECT_TRUE(got == want) << FirstDifference(want, got);
        ExpectRotated(Crlf(log), "BBS/DOWNLOAD.TXT", archived);
        archived += Crlf(log);
        before = want;
    }
}

INSTANTIATE_TEST_SUITE_P(Listings, RealListing, ::testing::ValuesIn(RealCases()),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
