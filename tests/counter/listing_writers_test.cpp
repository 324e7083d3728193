// A listing that another program writes to while the night rewrites it:
// appended lines are counted (or, when they come during the replacement,
// carried over), and any other change leaves the listing alone for the night.
// The listing hook acts at the moments the program looks at the file again,
// so every case is deterministic.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "counter/annotate.h"
#include "counter/halloffame.h"
#include "counter/import.h"
#include "counter/journal.h"
#include "counter/listing_entries.h"
#include "counter/report.h"
#include "counter_fixture.h"
#include "platform/process.h"
#include "support/captured_stderr.h"
#include "support/fresh_units.h"

namespace {

const std::string kCount(kCountLinePrefix);
const std::string kListing = "FILES/FILES.BBS";
constexpr const char* kListingDos = "C:\\FILES\\FILES.BBS";

class ListingWritersTest : public CounterTree {
protected:
    void TearDown() override {
        SetListingHook(nullptr);
        CounterTree::TearDown();
    }

    // The listing as it stood long ago: a write during the night always
    // changes its time.
    void WriteListing(const std::string& text) const {
        tree.Write(kListing, text);
        std::filesystem::last_write_time(tree.Path(kListing),
                                         std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    }

    // A whole night in C:\BBS; its run-time error, 0 for a normal end.
    static int Night() { return testing_support::FreshNight(); }

    // An append as a file tosser makes it: open, write, close.
    void Append(const std::string& text) const {
        std::ofstream(tree.Path(kListing), std::ios::binary | std::ios::app) << text;
    }
};

struct GrowthCase {
    const char* name;
    std::string listing;
    std::vector<std::string> downloads;
    std::vector<std::string> appends;  // one each time the pass reaches the end
    std::string expected;
};
void PrintTo(const GrowthCase& c, std::ostream* os) { *os << c.name; }

class ListingGrowsTest : public ListingWritersTest, public ::testing::WithParamInterface<GrowthCase> {};

TEST_P(ListingGrowsTest, AppendedLinesAreReadOnAndCounted) {
    const GrowthCase& c = GetParam();
    WriteListing(c.listing);
    WriteCountFile(c.downloads);
    std::size_t reads = 0;
    SetListingHook([&](ListingMoment at) {
        if (at == ListingMoment::kReadToEnd && reads < c.appends.size()) Append(c.appends[reads++]);
    });

    AnnotateListing(kListingDos);

    EXPECT_EQ(reads, c.appends.size());
    EXPECT_EQ(tree.Read(kListing), c.expected);
    // TEMP.FIL is the listing as the night made it.
    EXPECT_EQ(tree.Read("BBS/TEMP.FIL"), c.expected);
    EXPECT_EQ(tree.Names("FILES"), std::vector<std::string>{"FILES.BBS"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListingGrowsTest,
    ::testing::Values(
        // The last entry's count line was still to come where the file
        // ended.
        GrowthCase{"CountLineOfTheLastEntryComesLater",
                   "A.ZIP        a\r\n",
                   {"A.ZIP"},
                   {"  more about a\r\n" + kCount + "5\r\n"},
                   "A.ZIP        a\r\n  more about a\r\n" + kCount + "6\r\n"},
        GrowthCase{"EntriesAppendedInTwoGoesAreCounted",
                   "A.ZIP        a\r\n",
                   {"C.ZIP", "A.ZIP", "C.ZIP"},
                   {"B.ZIP        b\r\n", "C.ZIP        c\r\n  about c\r\n"},
                   "A.ZIP        a\r\n" + kCount + "1\r\nB.ZIP        b\r\nC.ZIP        c\r\n  about c\r\n" + kCount +
                       "2\r\n"},
        GrowthCase{"NothingMatchedBeforeTheAppend",
                   "A.ZIP        a\r\n",
                   {"B.ZIP"},
                   {"B.ZIP        b\r\n"},
                   "A.ZIP        a\r\nB.ZIP        b\r\n" + kCount + "1\r\n"},
        // A line the writer had not finished is read once it is whole.
        GrowthCase{"LastLineWithoutItsEnd",
                   "A.ZIP        a\r\nB.ZI",
                   {"B.ZIP"},
                   {"P        b\r\n"},
                   "A.ZIP        a\r\nB.ZIP        b\r\n" + kCount + "1\r\n"},
        // Nobody finishes it: it is the listing's last line, and the listing
        // keeps ending without a line end.
        GrowthCase{"LastLineNeverEnded", "A.ZIP        a", {"A.ZIP"}, {}, "A.ZIP        a\r\n" + kCount + "1"},
        GrowthCase{"LastCrWithoutLf", "A.ZIP        a\r", {"A.ZIP"}, {}, "A.ZIP        a\r" + kCount + "1\r"},
        GrowthCase{"CrWhoseLfComesLater",
                   "A.ZIP        a\r",
                   {"A.ZIP"},
                   {"\nB.ZIP        b\r\n"},
                   "A.ZIP        a\r\n" + kCount + "1\r\nB.ZIP        b\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListingWritersTest, AListingThatNeverStopsGrowingIsReadOnABoundedNumberOfTimes) {
    WriteListing("A.ZIP        a\r\n");
    WriteCountFile({"A.ZIP"});
    int reads = 0;
    std::string appended;
    SetListingHook([&](ListingMoment at) {
        if (at != ListingMoment::kReadToEnd) return;
        std::string line = "N" + std::to_string(++reads) + ".ZIP      new\r\n";
        appended += line;
        Append(line);
    });

    AnnotateListing(kListingDos);

    EXPECT_EQ(reads, 50);
    EXPECT_EQ(tree.Read(kListing), "A.ZIP        a\r\n" + kCount + "1\r\n" + appended);
}

struct ChangeCase {
    const char* name;
    std::function<void(const std::string& hostPath)> change;
    std::string why;
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ListingChangedTest : public ListingWritersTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ListingChangedTest, IsLeftAloneForTheNight) {
    const ChangeCase& c = GetParam();
    const std::string listing = "A.ZIP        a\r\n  about a\r\nB.ZIP        b\r\n";
    WriteListing(listing);
    WriteCountFile({"A.ZIP", "B.ZIP"});
    bool done = false;
    SetListingHook([&](ListingMoment at) {
        if (at == ListingMoment::kReadToEnd && !done) c.change(tree.Path(kListing));
        done = true;
    });
    testing_support::CapturedStderr err;

    try {
        AnnotateListing(kListingDos);
        FAIL() << "the run went on";
    } catch (const platform::ProgramEnd& end) {
        EXPECT_EQ(end.runtimeError, 5);
    }

    std::string said = err.Text();
    EXPECT_NE(said.find("tallymere: C:\\FILES\\FILES.BBS changed while it was counted (" + c.why + ")"),
              std::string::npos)
        << said;
    // What the other program left is what stays; no copy is left beside it.
    tree.Write("BBS/EXPECTED", listing);
    c.change(tree.Path("BBS/EXPECTED"));
    EXPECT_EQ(tree.Read(kListing), tree.Read("BBS/EXPECTED"));
    EXPECT_EQ(tree.Names("FILES"), std::vector<std::string>{"FILES.BBS"});
    EXPECT_FALSE(tree.Exists("BBS/TEMP.FIL"));
}

void Shrink(const std::string& path) { std::filesystem::resize_file(path, 10); }

void RewriteInPlace(const std::string& path, const std::string& text) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(0);
    f << text;
}

INSTANTIATE_TEST_SUITE_P(Cases, ListingChangedTest,
                         ::testing::Values(ChangeCase{"Shrunk", Shrink, "it grew shorter"},
                                           // Same size, so only its time and its bytes tell.
                                           ChangeCase{"RewrittenInPlace",
                                                      [](const std::string& p) { RewriteInPlace(p, "X"); },
                                                      "lines already read were changed"},
                                           ChangeCase{"RewrittenInPlaceAndLonger",
                                                      [](const std::string& p) {
                                                          RewriteInPlace(p, "X");
                                                          std::ofstream(p, std::ios::binary | std::ios::app)
                                                              << "C.ZIP        c\r\n";
                                                      },
                                                      "lines already read were changed"},
                                           ChangeCase{"ReplacedByAnotherFile",
                                                      [](const std::string& p) {
                                                          std::ofstream(p + ".new", std::ios::binary)
                                                              << "B.ZIP        new b\r\n";
                                                          std::filesystem::rename(p + ".new", p);
                                                      },
                                                      "another file took its name"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListingWritersTest, LinesThatReachTheOldFileDuringTheReplacementAreCarriedOverUncounted) {
    WriteListing("A.ZIP        a\r\n");
    WriteCountFile({"A.ZIP", "LATE.ZIP"});
    // A writer that opened the listing just before it was replaced, and
    // writes once it has been.
    int old = -1;
    SetListingHook([&](ListingMoment at) {
        if (at == ListingMoment::kReadToEnd && old < 0)
            old = open(tree.Path(kListing).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (at == ListingMoment::kReplaced) {
            const std::string late = "LATE.ZIP     late\r\n";
            ASSERT_EQ(write(old, late.data(), late.size()), static_cast<ssize_t>(late.size()));
            close(old);
        }
    });

    AnnotateListing(kListingDos);

    const std::string counted = "A.ZIP        a\r\n" + kCount + "1\r\n";
    EXPECT_EQ(tree.Read(kListing), counted + "LATE.ZIP     late\r\n");
    EXPECT_EQ(tree.Read("BBS/TEMP.FIL"), counted);
    EXPECT_EQ(Screen(), "Checking C:\\FILES\\FILES.BBS\r\nA.ZIP        :   1\r\n");
}

// The night that met a changed listing is kept, and the next one finishes
// it: every download counted once in each listing, the log archived once.
TEST_F(ListingWritersTest, TheNightKeptForAChangedListingIsFinishedByTheNext) {
    const std::string game = "GAME.ZIP     a game\r\n", tetris = "TETRIS.ZIP   blocks\r\n";
    const std::string log = "(D),JOHN,08-14-2026,21:05,GAME.ZIP,Z\r\n(D),ANN,08-14-2026,21:06,TETRIS.ZIP,Z\r\n";
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\A.BBS\r\nDIR=C:\\FILES\\B.BBS\r\n");
    tree.Write("FILES/A.BBS", game);
    tree.Write("FILES/B.BBS", tetris);
    tree.Write("BBS/DOWNLOAD.TXT", log);
    // A.BBS is read once; while B.BBS is read, an editor saves it anew.
    int reads = 0;
    SetListingHook([&](ListingMoment at) {
        if (at != ListingMoment::kReadToEnd || ++reads != 2) return;
        tree.Write("FILES/B.NEW", tetris);
        std::filesystem::rename(tree.Path("FILES/B.NEW"), tree.Path("FILES/B.BBS"));
    });
    {
        testing_support::CapturedStderr err;
        EXPECT_EQ(Night(), 5);
        EXPECT_NE(err.Text().find("C:\\FILES\\B.BBS changed while it was counted"), std::string::npos);
    }
    EXPECT_EQ(tree.Read("FILES/B.BBS"), tetris);
    EXPECT_EQ(tree.Read("BBS/DOWNLOAD.TXT"), log);
    EXPECT_FALSE(tree.Exists("BBS/OLDDLS.TXT"));

    SetListingHook(nullptr);
    EXPECT_EQ(Night(), 0);
    EXPECT_EQ(tree.Read("FILES/A.BBS"), game + kCount + "1\r\n");
    EXPECT_EQ(tree.Read("FILES/B.BBS"), tetris + kCount + "1\r\n");
    EXPECT_EQ(tree.Read("BBS/OLDDLS.TXT"), log);
    for (const char* f : {"BBS/DOWNLOAD.TXT", "BBS/TALM.DAT", "BBS/TALM.JNL"}) EXPECT_FALSE(tree.Exists(f)) << f;
}

// A night stopped after the journal named the listing's copy and before
// the copy took the listing's place, while a file tosser appended an entry
// (and another once the copy had begun to carry late lines over): the next
// run puts the appended lines at the end of the copy before it renames it,
// so none is lost and none doubled.
TEST_F(ListingWritersTest, LinesAppendedBeforeAStoppedReplacementAreCarriedByTheNextRun) {
    const std::string game = "GAME.ZIP     a game\r\n", late = "LATE.ZIP     late\r\n",
                      later = "LATER.ZIP    later\r\n";
    const std::string log = "(D),JOHN,08-14-2026,21:05,GAME.ZIP,Z\r\n";
    for (bool carriedSome : {false, true}) {
        SCOPED_TRACE(carriedSome ? "the stopped run had carried one line" : "nothing carried yet");
        tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\FILES.BBS\r\n");
        WriteListing(game);
        tree.Write("BBS/DOWNLOAD.TXT", log);
        SetListingHook([&](ListingMoment at) {
            if (at != ListingMoment::kIntentWritten) return;
            Append(late);
            if (carriedSome)  // as the stopped run's carry would have put it
                std::ofstream(tree.Path("FILES/TALM001.$$$"), std::ios::binary | std::ios::app) << late;
            Append(later);
            platform::RunError(platform::DosError::kDiskWriteError);
        });
        {
            testing_support::CapturedStderr err;
            EXPECT_EQ(Night(), 101);
        }
        EXPECT_EQ(tree.Read(kListing), game + late + later);
        SetListingHook(nullptr);
        {
            testing_support::CapturedStderr err;
            EXPECT_EQ(Night(), 0);
        }
        EXPECT_EQ(tree.Read(kListing), game + kCount + "1\r\n" + late + later);
        EXPECT_EQ(tree.Read("BBS/OLDDLS.TXT"), log);
        for (const char* f : {"BBS/DOWNLOAD.TXT", "BBS/TALM.JNL", "FILES/TALM001.$$$"})
            EXPECT_FALSE(tree.Exists(f)) << f;
        std::filesystem::remove(tree.Path("BBS/OLDDLS.TXT"));
    }
}

}  // namespace
