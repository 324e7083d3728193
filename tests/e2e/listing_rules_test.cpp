// Whole nights over the small listings of the hand-worked table: the
// program must make of each the bytes worked out for it.

#include "e2e/counting_run.h"
#include "support/listing_cases.h"

using namespace counting_run;

namespace {

using testing_support::ListingCase;

// Each case supplies a listing, the names downloaded and the bytes expected; the one test body
// runs the program once on them, and the suites at the end feed it their case tables.
class ListingRules : public CountingRun, public ::testing::WithParamInterface<ListingCase> {};

TEST_P(ListingRules, NightMakesTheHandWorkedBytes) {
    const ListingCase& c = GetParam();
    std::vector<std::string> log;
    for (const std::string& name : c.downloads) log.push_back(Download(name));
    // Written without Crlf, unlike the log, so a case sets its own line ends.
    tree.Write("FILES/AREA/FILES.BBS", c.before);
    // Must name the listing written above, by its DOS path.
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\AREA\\FILES.BBS\r\n");
    WriteLog(log);

    RunResult r = Run();
    // EXPECT rather than ASSERT, so a failed run still shows its listing.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Visible(tree.Read("FILES/AREA/FILES.BBS")), Visible(c.after));
    ExpectRotated(Crlf(log));
}

// GoogleTest needs labels unique within a suite, made of letters, digits and underscores.
std::string Label(const ::testing::TestParamInfo<ListingCase>& info) { return info.param.label; }

INSTANTIATE_TEST_SUITE_P(LineEnds, ListingRules, ::testing::ValuesIn(testing_support::LineEndCases()), Label);
INSTANTIATE_TEST_SUITE_P(EntriesAndNames, ListingRules, ::testing::ValuesIn(testing_support::NameCases()), Label);
INSTANTIATE_TEST_SUITE_P(CountLines, ListingRules, ::testing::ValuesIn(testing_support::CountLineCases()), Label);
INSTANTIATE_TEST_SUITE_P(Brackets, ListingRules, ::testing::ValuesIn(testing_support::BracketCases()), Label);

}  // namespace
