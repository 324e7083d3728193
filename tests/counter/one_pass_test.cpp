// The one-pass counting night against the step-by-step reference, on random
// BBS trees: listings with descriptions, count lines of every shape, long
// lines, duplicate entries and DIR= lines, logs with every kind of line, a
// TALM.DAT left by an earlier version. Screen and every file must come out
// byte for byte the same, and the same files must have been rewritten.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "counter/annotate.h"
#include "counter/config.h"
#include "counter/driver.h"
#include "counter/files.h"
#include "counter/halloffame.h"
#include "counter/import.h"
#include "counter/journal.h"
#include "counter/listing_entries.h"
#include "counter/night_names.h"
#include "counter/report.h"
#include "counter/stepwise_reference.h"
#include "platform/dos/files.h"
#include "platform/host/console.h"
#include "platform/process.h"
#include "session/session.h"
#include "support/bbs_tree.h"
#include "support/fresh_units.h"
#include "support/screen.h"
#include "terminal/output.h"

namespace fs = std::filesystem;

namespace {

using testing_support::TempTree;
using testing_support::Visible;

const std::string kPrefix(kCountLinePrefix);
// The names vary around the twelve columns of a DOS name: shorter, exactly twelve without a dot,
// and longer. The last two agree in their first twelve characters and differ in the thirteenth, so
// a night that compared just twelve would mix up their downloads.
const char* const kNames[] = {"GAME.ZIP",
                              "DOOM19S.ZIP",
                              "TETRIS.ZIP",
                              "ABCDEFGH.ZIP",
                              "A.B",
                              "UTIL.ARJ",
                              "8n1.lha",
                              "NEWS.TXT",
                              "X",
                              "EDIT.EXE",
                              "LONGNAMEX.LZH",
                              "2all.zip",
                              "ABCDEFGHIJKL",
                              "syncterm-1.2a-src.tgz",
                              "syncterm-1.2b-src.tgz"};
constexpr std::time_t kOldTime = 946684800;  // 2000-01-01: untouched files keep it

// Makes the random listings and logs. All draws come from the one seeded generator, so the same
// seed gives the same content twice, which is how both nights get equal trees. Adding or removing
// a draw shifts those after it, and a seed then stands for a different tree.
struct Gen {
    std::mt19937 rng;
    explicit Gen(unsigned seed) : rng(seed) {}
    // Gives 0 to n - 1; n must be above zero, as it is the divisor.
    int Below(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
    bool Chance(int percent) { return Below(100) < percent; }
    std::string Name() { return kNames[Below(static_cast<int>(sizeof kNames / sizeof *kNames))]; }
    // As a log may write it: now and then in another case.
    std::string LogName() {
        // About three names in ten are touched, and in those each letter changes case with even
        // odds. Digits, dots and dashes pass through unchanged.
        std::string n = Name();
        if (Chance(30))
            for (char& c : n)
                if (Chance(50))
                    c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c)
                                                                                      : std::toupper(c));
        return n;
    }
    // A counter in brackets after the name, in the shapes listings write.
    std::string Bracket() {
        // Leading zeros and blanks test how the width of a counter is kept. One more download
        // takes "[9]" to two digits and "[ 99]" or "[099]" to three, so some counters outgrow
        // their place and others just fill it.
        switch (Below(8)) {
            case 0: return "[0]";
            case 1: return "[00]";
            case 2: return "[ 3]";
            case 3: return "[809]";
            case 4: return "[9]";
            case 5: return "[099]";
            case 6: return "[ 99]";
            default: return "[" + std::to_string(Below(2000)) + "]";
        }
    }
    // The words include "Times", "Downloaded" and "|", so a description can come close to a count
    // line without being one. With n at 0 the result is empty.
    std::string Words(int n) {
        static const char* const w[] = {"a", "game", "Times", "Downloaded", "for", "DOS", "New", "York", "|", "12"};
        std::string s;
        for (int i = 0; i < n; ++i) s += std::string(i ? " " : "") + w[Below(10)];
        return s;
    }
    std::string Eol() {
        // One line in twenty ends in a lone LF, one in a lone CR, and the other eighteen in CR LF.
        int k = Below(20);
        return k == 0 ? "\n" : k == 1 ? "\r" : "\r\n";
    }

    std::string CountLineShape() {
        // Good counts stand beside near misses: a negative one, one with a trailing blank, wrong
        // spacing, no number, and a letter before the digit. 2147483647 is the largest signed
        // 32-bit value, so adding a download to it cannot fit that type. The last shape puts 251
        // to 270 characters before the words, to test a count line far along a long line.
        switch (Below(9)) {
            case 0: return kPrefix + std::to_string(Below(500));
            case 1: return kPrefix + "-" + std::to_string(Below(9));
            case 2: return kPrefix + "2147483647";
            case 3: return kPrefix + std::to_string(Below(50)) + " ";
            case 4: return "  Times Downloaded: " + std::to_string(Below(99));
            case 5: return " | Times Downloaded:" + std::to_string(Below(99));
            case 6: return "   Times Downloaded";
            case 7: return kPrefix + "x7";
            default: return " " + std::string(static_cast<std::size_t>(250 + Below(20)), 'c') + "Times Downloaded: 3";
        }
    }

    std::string Listing() {
        std::string s;
        if (Chance(30)) s += "  File area header" + Eol();
        if (Chance(20)) s += Eol();
        int entries = Below(14);
        for (int e = 0; e < entries; ++e) {
            std::string name = Name();
            // Forms 0, 1 and 2 come up once in ten each, and the ordinary entry takes the other
            // seven. That one fills the name to twelve columns; the min keeps the subtraction from
            // wrapping round when a name is longer, so such a name gets no filling.
            int form = Below(10);
            std::string entry;
            if (form == 0)
                entry = name + (Chance(50) ? " short" : "\tafter a tab");  // not filled to 12 columns
            else if (form == 1)
                entry = "------------ header";
            else if (form == 2)
                entry = name + std::string(static_cast<std::size_t>(1 + Below(3)), Chance(80) ? ' ' : '\t') +
                        Bracket() + std::string(static_cast<std::size_t>(Below(4)), ' ') + Words(Below(4));
            else
                entry = name + std::string(12 - std::min<std::size_t>(12, name.size()), ' ') + " 12345  05-20-95  " +
                        Words(Below(6));
            if (Chance(8)) entry += std::string(static_cast<std::size_t>(200 + Below(200)), 'e');
            s += entry + Eol();
            int lines = Below(4);
            bool counted = Chance(50);
            // The count line may stand before, between or after the description lines, hence lines
            // + 1 places. When there is none, -1 matches no step of the loop.
            int countAt = counted ? Below(lines + 1) : -1;
            // Runs one step past the last description line, so that a count line can still follow
            // it. With two lines and countAt at 2, the order is description, description, count
            // line.
            for (int l = 0; l <= lines; ++l) {
                if (l == countAt) s += CountLineShape() + Eol();
                if (l < lines) {
                    std::string d =
                        " " + std::string(static_cast<std::size_t>(Below(31)), ' ') + "| " + Words(1 + Below(5));
                    if (Chance(8)) d += std::string(static_cast<std::size_t>(250 + Below(100)), 'd');
                    if (Chance(5)) d = "\t" + d;  // a tab: a continuation line too
                    s += d + Eol();
                }
            }
            if (Chance(5)) s += Eol();
        }
        // CR LF has to go as a pair, or a lone CR would stay behind as a line end. A listing with
        // nothing in it is left as it is.
        if (Chance(15)) {
            // No line end after the last line.
            if (s.size() >= 2 && s.compare(s.size() - 2, 2, "\r\n") == 0)
                s.resize(s.size() - 2);
            else if (!s.empty())
                s.pop_back();
        }
        // 0x1A is the DOS end-of-file mark. What follows it may look like a real entry for
        // GAME.ZIP, so both nights must agree on where the listing ends.
        if (Chance(10)) s += std::string("\x1A") + (Chance(50) ? "after the end" : "GAME.ZIP     after\r\n");
        return s;
    }

    std::string LogLine() {
        // Two draws in thirteen give the ordinary download line; the others are uploads, empty or
        // cut lines, a lower-case mark, quoted, overlong or blank-filled names, and a line with
        // 300 extra characters.
        switch (Below(13)) {
            case 0: return "(U),ANN,08-15-2026,07:00," + Name() + ",Z,0,1150";
            case 1: return "";
            case 2: return "D";
            case 3: return "(d),LOW,08-15-2026,07:00," + Name() + ",Z";
            case 4: return "(D),ANN,08-15-2026,07:00,\"" + Name() + "\",Z";
            case 5: return "(D),NO,COMMAS";
            case 6: return "(D),BOB,08-15-2026,07:00," + Name() + ",Z," + std::string(300, 'z');
            case 7: return "(D),ANN,08-15-2026,07:00,game.zip,Z";
            case 8: return "(D),ANN,08-15-2026,07:00,VERYLONGFILENAME.ZIP,Z";
            case 9: return "(D),ANN,08-15-2026,07:00," + LogName() + "  ,Z";  // filled with blanks
            default: return "(D),JOHN DOE,08-14-2026,21:05," + LogName() + ",Z,2,1150";
        }
    }
};

void Put(const fs::path& p, const std::string& bytes) {
    // Binary mode keeps each CR, LF and 0x1A as given. The stream is a temporary and closes at the
    // end of its statement, so the bytes are written before MakeTree sets the file times.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void MakeTree(const std::string& root, unsigned seed) {
    Gen g(seed);
    int listings = 1 + g.Below(4);
    std::string cfg = "; generated\r\n";
    std::vector<std::string> dirs;
    for (int i = 0; i < listings; ++i) {
        std::string dir = "AREA" + std::to_string(i);
        Put(fs::path(root) / "FILES" / dir / "FILES.BBS", g.Listing());
        dirs.push_back("DIR=C:\\FILES\\" + dir + "\\FILES.BBS");
    }
    int lines = g.Below(5);
    // The first rounds name each listing once. Of the up to four extra lines, about 60 in 100
    // repeat a listing, 20 name a file that does not exist, and 20 use a lower-case key.
    for (int i = 0; i < listings + lines; ++i) {
        if (i < listings)
            cfg += dirs[static_cast<std::size_t>(i)] + "\r\n";
        else if (g.Chance(60))
            cfg += dirs[static_cast<std::size_t>(g.Below(listings))] + "\r\n";  // named twice
        else if (g.Chance(50))
            cfg += "DIR=C:\\FILES\\NOWHERE.BBS\r\n";
        else
            cfg += "dir=C:\\FILES\\AREA0\\FILES.BBS\r\n";  // not read
    }
    Put(fs::path(root) / "BBS" / "TALM.CFG", cfg);

    std::string log;
    int n = g.Below(70);
    for (int i = 0; i < n; ++i) log += g.LogLine() + g.Eol();
    if (g.Chance(10)) log += std::string("\x1A") + "junk";
    Put(fs::path(root) / "BBS" / "DOWNLOAD.TXT", log);

    if (g.Chance(30)) {
        // Left by an earlier version that stopped before its rotation.
        std::string dat;
        // The number of records is drawn once, in the loop's start, and counted down; a test
        // against a fresh draw in each round would change both the length and the later draws.
        // Zero leaves an empty TALM.DAT, which is a different case from having none.
        for (int i = g.Below(30); i > 0; --i) {
            CountRecord r;
            r.fileName = g.Name();
            r.logText = "08-13-2026";
            auto b = EncodeCountRecord(r);
            dat.append(reinterpret_cast<const char*>(b.data()), b.size());
        }
        Put(fs::path(root) / "BBS" / "TALM.DAT", dat);
    }
    if (g.Chance(40))
        Put(fs::path(root) / "BBS" / "OLDDLS.TXT", "old line\r\n" + std::string(g.Chance(50) ? "\x1A" : ""));

    // This has to come last, since writing a file renews its time. With the whole tree set to the
    // old time, a file with another time after the night was written by it.
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) {
            // utimensat takes the access time first and the modification time second; RunIn
            // compares the second.
            struct timespec times[2] = {{kOldTime, 0}, {kOldTime, 0}};
            utimensat(AT_FDCWD, e.path().c_str(), times, 0);
        }
}

// What one night leaves behind. Paths are relative to the tree's root, so the outcomes of two
// trees in different directories can be compared directly. The exit code stays 0 when the night
// returns by itself.
struct Outcome {
    std::string screen;
    std::map<std::string, std::string> files;
    std::set<std::string> touched;
    int exitCode = 0;
};

// Runs `night` in the tree as drive C:, from C:\BBS, with every unit fresh.
template <typename Night>
Outcome RunIn(const std::string& root, Night night) {
    // The working directory belongs to the whole process, so it is kept here and put back before
    // the tree is looked through.
    fs::path saved = fs::current_path();
    // The drive and the directory are set before the file system is initialised, and the units are
    // made fresh after that. Both nights run in one process, so without the fresh units the second
    // would start from what the first left in them.
    setenv("TALLYMERE_DRIVE_C", root.c_str(), 1);
    fs::current_path(fs::path(root) / "BBS");
    EXPECT_TRUE(platform::InitFileSystem());
    testing_support::FreshCountingUnits();
    Outcome o;
    {
        // The inner block limits the capture to the night itself. The text is taken after the try
        // block, so a night that ends through ProgramEnd still has its screen compared.
        testing_support::CapturedScreen screen;
        // The program's end arrives as an exception; catching it turns it into an exit code to
        // compare instead of ending the test.
        try {
            night();
        } catch (const platform::ProgramEnd& end) {
            o.exitCode = end.exitCode;
        }
        o.screen = screen.Text();
    }
    fs::current_path(saved);
    for (auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        std::string rel = fs::relative(e.path(), root).string();
        o.files[rel] = Get(e.path());
        struct stat st;
        // A file the night created counts as touched too, since it never had the old time.
        if (stat(e.path().c_str(), &st) == 0 && st.st_mtime != kOldTime) o.touched.insert(rel);
    }
    return o;
}

// Both nights on copies of one tree: the same exit code, screen, files, and
// rewritten files, and the listing rewritten last carries TEMP.FIL's stamp.
void ExpectSameNight(const std::string& stepwiseRoot, const std::string& onePassRoot, const std::string& what) {
    Outcome stepwise = RunIn(stepwiseRoot, [] { StepwiseNight(); });
    Outcome onePass = RunIn(onePassRoot, [] { RunCountingNight(); });
    ASSERT_EQ(onePass.exitCode, stepwise.exitCode) << what;
    ASSERT_EQ(Visible(onePass.screen), Visible(stepwise.screen)) << what;
    // Equal counts, together with each reference file being found below, mean that neither night
    // left a file the other did not.
    ASSERT_EQ(onePass.files.size(), stepwise.files.size()) << what;
    for (const auto& [name, bytes] : stepwise.files) {
        auto it = onePass.files.find(name);
        ASSERT_NE(it, onePass.files.end()) << what << ": " << name << " missing";
        ASSERT_EQ(Visible(it->second), Visible(bytes)) << what << ": " << name;
    }
    ASSERT_EQ(onePass.touched, stepwise.touched) << what;
    // The stamp is checked only if the night left a TEMP.FIL. The listing that belongs to it is
    // recognised by its content: a rewritten file under FILES/ with the same bytes. Two seconds
    // are allowed, which is the step in which DOS file times count.
    auto temp = onePass.files.find("BBS/TEMP.FIL");
    if (temp != onePass.files.end()) {
        struct stat t;
        ASSERT_EQ(stat((fs::path(onePassRoot) / "BBS/TEMP.FIL").c_str(), &t), 0);
        for (const auto& name : onePass.touched) {
            // The lookup by index adds nothing to the map, because RunIn enters each touched name
            // in files first.
            if (name.rfind("FILES/", 0) != 0 || onePass.files[name] != temp->second) continue;
            struct stat l;
            ASSERT_EQ(stat((fs::path(onePassRoot) / name).c_str(), &l), 0);
            EXPECT_LE(std::abs(static_cast<long>(l.st_mtime - t.st_mtime)), 2) << what << ": " << name;
        }
    }
}

TEST(OnePassNight, EqualsTheStepwiseNightOnRandomTrees) {
    int seeds = 150;
    // The environment can ask for a longer or shorter run than the 150 seeds. A tree depends on
    // its seed alone, so the number in a failure message is enough to build it again.
    if (const char* s = std::getenv("TALLYMERE_DIFF_SEEDS")) seeds = std::atoi(s);
    for (int seed = 1; seed <= seeds; ++seed) {
        TempTree a, b;
        MakeTree(a.root(), static_cast<unsigned>(seed));
        MakeTree(b.root(), static_cast<unsigned>(seed));
        ExpectSameNight(a.root(), b.root(), "seed " + std::to_string(seed));
        // A failed ASSERT in the helper leaves just the helper, so the loop has to look for it
        // here or it would go on to the next seed.
        if (HasFatalFailure()) return;
    }
}

// The random trees share ten names; a night over hundreds of different
// names, some downloaded many times, some entries named twice, some names
// in no entry, must come out the same as well.
TEST(OnePassNight, EqualsTheStepwiseNightOverManyNames) {
    std::mt19937 rng(8);
    // Seven digits after the N give names like N0000012.ZIP, which fill exactly the twelve columns
    // of a DOS name; with the closing null that is 13 of the 16 bytes.
    auto name = [](unsigned n) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "N%07u.ZIP", n);
        return std::string(buf);
    };
    std::string listing;
    for (unsigned e = 0; e < 400; ++e) {
        unsigned n = rng() % 10 == 0 ? static_cast<unsigned>(rng() % 400) : e;  // now and then a name again
        listing += name(n) + " 12345  05-20-95  an entry\r\n";
        if (rng() % 3 == 0) listing += kPrefix + std::to_string(rng() % 90) + "\r\n";
    }
    std::string log;
    for (int i = 0; i < 200; ++i) {
        // Half of the lines draw from twelve names, which so gather many downloads each. The other
        // half draw from 0 to 599, and as entries stop at 399, numbers from 400 on are in no
        // listing.
        unsigned n =
            static_cast<unsigned>(rng() % 2 ? rng() % 12 : rng() % 600);  // a few names often; some in no entry
        log += "(D),ANN,08-15-2026,07:00," + name(n) + ",Z,0,1150\r\n";
    }
    TempTree a, b;
    for (const std::string& root : {a.root(), b.root()}) {
        Put(fs::path(root) / "FILES" / "FILES.BBS", listing);
        Put(fs::path(root) / "BBS" / "TALM.CFG", "DIR=C:\\FILES\\FILES.BBS\r\n");
        Put(fs::path(root) / "BBS" / "DOWNLOAD.TXT", log);
    }
    ExpectSameNight(a.root(), b.root(), "many names");
}

// A night whose names pass the budget is counted listing by listing from
// TALM.DAT: the same screen and files as when they are held.
TEST(OnePassNight, EqualsTheStepwiseNightPastTheNamesBudget) {
    // The destructor sets the budget back even when the loop returns early on a failure, so that
    // later tests do not run with a budget of 1.
    struct Budget {
        Budget() { NightNames::SetBudgetForTests(1); }
        ~Budget() { NightNames::SetBudgetForTests(0); }
    } small;
    for (int seed = 1; seed <= 60; ++seed) {
        TempTree a, b;
        MakeTree(a.root(), static_cast<unsigned>(seed));
        MakeTree(b.root(), static_cast<unsigned>(seed));
        ExpectSameNight(a.root(), b.root(), "seed " + std::to_string(seed));
        if (HasFatalFailure()) return;
    }
}

// Listings larger than a read block: lines of every end and length cross
// the block's edges, and the entries downloaded are those near the edges,
// so matched lines, count lines and brackets cross them too.
TEST(OnePassNight, EqualsTheStepwiseNightOnListingsLargerThanABlock) {
    constexpr std::size_t kBlock = std::size_t{256} * 1024;
    std::mt19937 rng(11);
    auto name = [](unsigned n) { return "B" + std::to_string(n) + ".ZIP"; };
    const char* const ends[] = {"\r\n", "\n", "\r"};
    for (int round = 0; round < 4; ++round) {
        std::string listing;
        std::vector<std::string> nearEdges;
        // The listing grows past 533288 bytes, so it crosses two block edges, at 262144 and
        // 524288. The remainder tells how far into the current block the next entry starts.
        for (unsigned e = 0; listing.size() < 2 * kBlock + 9000; ++e) {
            std::size_t at = listing.size() % kBlock;
            if (listing.size() > kBlock / 2 && at > kBlock - 400) {
                // A downloaded entry whose CR is the block's last byte and
                // its LF the next block's first; every other round its line
                // ends just before the edge and its description starts the
                // next block.
                nearEdges.push_back(name(e));
                std::string head = name(e) + "  ";
                std::string lineEnd = round % 2 ? "\n   | across\r\n" : "\r\n";
                // The filling stops where the line end must begin. With 300 bytes left in the
                // block, an even round takes 299 bytes and the CR is the 300th. An odd round takes
                // 298, CR and LF fill the block, and the description opens the next one.
                std::size_t room = kBlock - at - 1 - (round % 2 ? 1 : 0);
                // If the head does not fit in the room left, the entry is written as an ordinary
                // one below; it is already on the download list.
                if (room > head.size()) {
                    listing += head + std::string(room - head.size(), 'z') + (round % 2 ? "\r" : "") + lineEnd;
                    continue;
                }
            }
            // Entries that start just after an edge are downloaded as well. The size test keeps
            // out the start of the listing, where the remainder is small too but no edge has been
            // crossed.
            if (listing.size() > kBlock / 2 && at < 100) nearEdges.push_back(name(e));
            std::string end = ends[rng() % 10 < 6 ? 0 : 1 + rng() % 2];
            // About one entry in sixty gets 300 to 3299 filling characters, the others at most 59,
            // so long lines turn up at varying distances from the edges.
            std::size_t fill = rng() % 60 == 0 ? 300 + rng() % 3000 : rng() % 60;
            listing += name(e) + (rng() % 4 ? "  " : "  [0" + std::to_string(rng() % 9) + "]  ") +
                       std::string(fill, 'x') + end;
            if (rng() % 2) listing += "   | more" + std::string(rng() % 40, 'y') + end;
            if (rng() % 4 == 0) listing += kPrefix + std::to_string(rng() % 90) + end;
        }
        if (round % 2) listing.pop_back();  // no line end at the very end
        std::string log;
        for (const std::string& n : nearEdges) log += "(D),ANN,08-15-2026,07:00," + n + ",Z,0,1150\r\n";
        // Forty more downloads are spread over 12000 possible names, so matches also fall far from
        // the edges and some names may be in no entry.
        for (int i = 0; i < 40; ++i)
            log += "(D),ANN,08-15-2026,07:00," + name(static_cast<unsigned>(rng() % 12000)) + ",Z,0,1150\r\n";
        TempTree a, b;
        for (const std::string& root : {a.root(), b.root()}) {
            Put(fs::path(root) / "FILES" / "FILES.BBS", listing);
            Put(fs::path(root) / "BBS" / "TALM.CFG", "DIR=C:\\FILES\\FILES.BBS\r\n");
            Put(fs::path(root) / "BBS" / "DOWNLOAD.TXT", log);
        }
        ExpectSameNight(a.root(), b.root(), "round " + std::to_string(round));
        if (HasFatalFailure()) return;
    }
}

}  // namespace
