/*
 * Checks that the rules for reading a listing come from the ListingLayout passed in. PlusLayout
 * copies the FILES.BBS layout and replaces its handling of continuation and count lines. One
 * listing then goes through ForeseeListing, AnnotateListing and ListingEntries in that order: the
 * dry run needs the counts as they stood, and the last reads what the pass wrote.
 */
#include "counter/listing_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "counter/annotate.h"
#include "counter/counter_fixture.h"
#include "counter/halloffame.h"

namespace {

// Comparing addresses shows that the lookup hands out the one shared layout, not a copy. The
// extension is part of the name.
TEST(ListingLayouts, FoundByNameWhateverItsCase) {
    EXPECT_EQ(FindListingLayout("files.bbs"), &FilesBbsLayout());
    EXPECT_EQ(FindListingLayout("FILES.BBS"), &FilesBbsLayout());
    EXPECT_EQ(FindListingLayout("files"), nullptr);
    EXPECT_EQ(FindListingLayout(""), nullptr);
}

// FILES.BBS, but with continuation lines that start with "+": a line the
// default layout takes for an entry of its own.
bool PlusContinues(std::string_view line) { return !line.empty() && line[0] == '+'; }
ListingLayout PlusLayout() {
    ListingLayout l = FilesBbsLayout();
    l.name = "plus";
    l.isContinuation = PlusContinues;
    // Asks for the "+" as well, so an entry whose description holds the count words is not taken
    // for a count line.
    l.isCountLine = [](std::string_view line) {
        return PlusContinues(line) && line.find(kCountWords) != std::string_view::npos;
    };
    // Has to produce a line that isCountLine accepts, or the next reading would miss the count.
    l.countLine = [](std::int32_t count) { return LineText(Concat({"+ Times Downloaded: ", std::to_string(count)})); };
    l.continuationDescription = [](std::string_view line) { return line.substr(2); };
    return l;
}

class ListingReadByLayout : public CounterTree {};

// The night's pass, its dry run and the Hall of Fame all read the listing
// by the rules of the layout they are given.
TEST_F(ListingReadByLayout, EveryReaderOfAListingTakesItsRules) {
    const ListingLayout plus = PlusLayout();
    tree.Write("FILES/FILES.BBS",
               "GAME.ZIP\r\n+ A game\r\n+ Times Downloaded: 4\r\n"
               "TETRIS.ZIP  [7]  Blocks\r\n"
               "NEW.ZIP  Nobody took it\r\n");

    std::string changed;
    std::vector<ForeseenCount> foreseen =
        ForeseeListing("C:\\FILES\\FILES.BBS", {{"GAME.ZIP", 2}, {"NEW.ZIP", 1}, {"TETRIS.ZIP", 1}}, changed, plus);
    EXPECT_EQ(changed, "");
    // Results follow the listing's order, not that of the counts passed in: GAME, TETRIS, NEW.
    ASSERT_EQ(foreseen.size(), 3u);
    EXPECT_EQ(foreseen[0].kind, ForeseenCount::Kind::kCountLine);
    EXPECT_EQ(std::make_pair(foreseen[0].oldCount, foreseen[0].newCount), std::make_pair(4, 6));
    EXPECT_EQ(foreseen[1].kind, ForeseenCount::Kind::kBracket);
    EXPECT_EQ(foreseen[2].kind, ForeseenCount::Kind::kNewCountLine);

    // The same downloads as the dry run was given, so its 4 + 2 = 6 must come true below.
    WriteCountFile({"GAME.ZIP", "NEW.ZIP", "GAME.ZIP", "TETRIS.ZIP"});
    AnnotateListing("C:\\FILES\\FILES.BBS", 0, plus);
    EXPECT_EQ(tree.Read("FILES/FILES.BBS"),
              "GAME.ZIP\r\n+ A game\r\n+ Times Downloaded: 6\r\n"
              "TETRIS.ZIP  [8]  Blocks\r\n"
              "NEW.ZIP  Nobody took it\r\n+ Times Downloaded: 1\r\n");

    std::vector<std::pair<std::string, std::string>> got;
    for (const HallOfFameEntry& e : ListingEntries("C:\\FILES\\FILES.BBS", plus))
        got.emplace_back(e.name + " " + std::to_string(e.count), e.description);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"GAME.ZIP 6", "A game"}, {"TETRIS.ZIP 8", "Blocks"}, {"NEW.ZIP 1", "Nobody took it"}}));
}

}  // namespace
