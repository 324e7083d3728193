// TEMP.FIL over a night of several listings: written once, when the
// listings are done, from the last one the night changed, whether the
// kernel copies it or the program does.
#include "counter/temp_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "counter/annotate.h"
#include "counter/listing_entries.h"
#include "counter_fixture.h"
#include "platform/dos/copy_range.h"
#include "support/fresh_units.h"

namespace {

const std::string kPrefix(kCountLinePrefix);

class TempFileOfANight : public CounterTree, public ::testing::WithParamInterface<int> {
protected:
    void TearDown() override {
        SetListingHook({});
        platform::OverrideKernelCopy(0);
        CounterTree::TearDown();
    }
};

// Three listings, the last with nothing downloaded; the BBS's file tosser
// appends to the second while it is replaced.
TEST_P(TempFileOfANight, HoldsTheLastListingChangedAsTheNightMadeIt) {
    platform::OverrideKernelCopy(GetParam());
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\A.BBS\r\nDIR=C:\\FILES\\B.BBS\r\nDIR=C:\\FILES\\C.BBS\r\n");
    tree.Write("FILES/A.BBS", "A.ZIP        a\r\n");
    tree.Write("FILES/B.BBS", "B.ZIP        b\r\n  about b\r\n");
    tree.Write("FILES/C.BBS", "C.ZIP        c\r\n");
    tree.Write("BBS/DOWNLOAD.TXT",
               "(D),ANN,08-14-2026,21:05,B.ZIP,Z\r\n(D),ANN,08-14-2026,21:06,A.ZIP,Z\r\n"
               "(D),BOB,08-14-2026,21:07,B.ZIP,Z\r\n");
    const std::string older = "an older night's copy\r\n";
    tree.Write("BBS/TEMP.FIL", older);
    const std::string late = "LATE.ZIP     late\r\n";
    std::vector<std::string> tempAtEachListing;
    int writer = -1;
    SetListingHook([&](ListingMoment at) {
        if (at == ListingMoment::kIntentWritten) tempAtEachListing.push_back(tree.Read("BBS/TEMP.FIL"));
        // B's pass: the tosser opens it, and writes once it is replaced.
        if (at == ListingMoment::kReadToEnd && tempAtEachListing.size() == 1 && writer < 0)
            writer = open(tree.Path("FILES/B.BBS").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (at == ListingMoment::kReplaced && tempAtEachListing.size() == 2 && writer >= 0) {
            ASSERT_EQ(write(writer, late.data(), late.size()), static_cast<ssize_t>(late.size()));
            close(writer);
            writer = -1;
        }
    });

    EXPECT_EQ(testing_support::FreshNight(), 0);

    // Not written while the listings were counted.
    EXPECT_EQ(tempAtEachListing, (std::vector<std::string>{older, older}));
    const std::string b = "B.ZIP        b\r\n  about b\r\n" + kPrefix + "2\r\n";
    EXPECT_EQ(tree.Read("FILES/A.BBS"), "A.ZIP        a\r\n" + kPrefix + "1\r\n");
    EXPECT_EQ(tree.Read("FILES/B.BBS"), b + late);
    EXPECT_EQ(tree.Read("FILES/C.BBS"), "C.ZIP        c\r\n");
    // The copy as the night made it: the line carried over later is the
    // listing's, not the copy's.
    EXPECT_EQ(tree.Read("BBS/TEMP.FIL"), b);
}

INSTANTIATE_TEST_SUITE_P(Copies, TempFileOfANight, ::testing::Values(0, EXDEV), [](const auto& info) {
    return std::string(info.param == 0 ? "InTheKernel" : "ByTheProgram");
});

}  // namespace
