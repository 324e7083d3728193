#include "counter/night_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "counter/annotate.h"
#include "counter/journal.h"
#include "counter_fixture.h"

namespace {

TEST(NameTable, FindsEachNameWithoutCaseAndKeepsItsFirstSpelling) {
    NameTable t;
    // Enough names to grow the table several times; every one still found.
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) names.push_back("f" + std::to_string(i) + ".Zip");
    for (const std::string& n : names) t.Add(n);
    ASSERT_EQ(t.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string upper = names[i];
        for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        ASSERT_EQ(t.Find(upper), i) << upper;
        ASSERT_EQ(t.Add(upper), i) << "a name in another case is the same name";
        ASSERT_EQ(t.NameOf(static_cast<std::uint32_t>(i)), names[i]);
    }
}

TEST(NameTable, TellsApartWhatOnlyTheCaseBitSeemsToJoin) {
    // The hash clears bit 5 of every byte: '@' and '`', '[' and '{', '1'
    // and the byte 0x11 hash alike but are different names.
    struct Case {
        std::string held, asked;
        bool same;
    };
    const Case cases[] = {
        {"A@B", "A`B", false},
        {"[X]", "{X}", false},
        {"F1.ZIP", std::string("F\x11.ZIP"), false},
        {"game.zip", "GAME.ZIP", true},
        {"GAME.ZIP", "GAME.ZIP ", false},
        {"GAME.ZIP", "GAME.ZI", false},
    };
    for (const Case& c : cases) {
        NameTable t;
        t.Add(c.held);
        EXPECT_EQ(t.Find(c.asked) != NameTable::kNone, c.same) << c.held << " / " << c.asked;
    }
}

TEST(NameTable, OverlongNamesAreNeverHeldAndAnEmptyOneOnlyWhenAdded) {
    NameTable t;
    EXPECT_EQ(t.Find(""), NameTable::kNone);
    EXPECT_EQ(t.Add(std::string(NameTable::kLongestName + 1, 'A')), NameTable::kNone);
    EXPECT_EQ(t.size(), 0u);
    std::string longest(NameTable::kLongestName, 'A');
    EXPECT_EQ(t.Add(longest), 0u);
    EXPECT_EQ(t.Find(longest), 0u);
    EXPECT_EQ(t.Find(""), NameTable::kNone);
    EXPECT_EQ(t.Add(""), 1u);
    EXPECT_EQ(t.Find(""), 1u);
}

TEST(NameTable, WithCaseKeptNamesInAnotherCaseAreOthers) {
    NameTable t(true);
    EXPECT_EQ(t.Add("GAME.ZIP"), 0u);
    EXPECT_EQ(t.Add("game.zip"), 1u);
    EXPECT_EQ(t.Find("GAME.ZIP"), 0u);
    EXPECT_EQ(t.Find("game.zip"), 1u);
    EXPECT_EQ(t.Find("Game.Zip"), NameTable::kNone);
}

class NightNamesTest : public CounterTree {
protected:
    void TearDown() override {
        NightNames::SetBudgetForTests(0);
        CounterTree::TearDown();
    }
};

TEST_F(NightNamesTest, EachNameHasItsDownloadsInRecordOrderFromAnyRecordOn) {
    WriteCountFile({"GAME.ZIP", "game.zip", "OTHER.ZIP", "GAME.ZIP", "", "Other.Zip", "GAME.ZIP"});
    NightNames night;
    night.Cover(0, 7);
    ASSERT_FALSE(night.overBudget());
    std::uint32_t game = night.names().Find("Game.Zip");
    std::uint32_t other = night.names().Find("OTHER.ZIP");
    ASSERT_NE(game, NameTable::kNone);
    ASSERT_NE(other, NameTable::kNone);
    EXPECT_EQ(night.names().size(), 2u) << "an empty name is no name";

    // A listing of a stopped night may start at any record.
    struct From {
        std::int64_t from, game, other;
    };
    for (From f : {From{0, 4, 2}, From{1, 3, 2}, From{2, 2, 2}, From{4, 1, 1}, From{6, 1, 0}, From{7, 0, 0}}) {
        EXPECT_EQ(night.DownloadsFrom(game, f.from), f.game) << "from " << f.from;
        EXPECT_EQ(night.DownloadsFrom(other, f.from), f.other) << "from " << f.from;
    }
    std::vector<std::int64_t> records;
    night.ForEachDownload(game, 1, [&](std::int64_t r) { records.push_back(r); });
    EXPECT_EQ(records, (std::vector<std::int64_t>{1, 3, 6}));

    // The screen shows each download as it was logged.
    EXPECT_EQ(night.LoggedName(game, 0), "GAME.ZIP");
    EXPECT_EQ(night.LoggedName(game, 1), "game.zip");
    EXPECT_EQ(night.LoggedName(other, 5), "Other.Zip");
}

TEST_F(NightNamesTest, AWalkInRecordOrderSeesEachDownloadAsItWasLogged) {
    // Other spellings in runs, alone, at both ends and with long gaps
    // between them: a walk that skips records, one that starts late and
    // one that goes back all give what a look of its own gives.
    std::vector<std::string> logged;
    for (int i = 0; i < 300; ++i) {
        bool other = i == 0 || i == 299 || (i >= 10 && i < 14) || i == 20 || i == 150 || i % 97 == 5;
        logged.push_back(i % 3 == 0 ? (other ? "game.zip" : "GAME.ZIP") : (other ? "Other.Zip" : "OTHER.ZIP"));
    }
    logged[0] = "GAME.ZIP";  // the first spelling is the name's own
    logged[1] = "OTHER.ZIP";
    logged[3] = "game.zip";
    WriteCountFile(logged);
    NightNames night;
    night.Cover(0, 300);
    ASSERT_FALSE(night.overBudget());
    const std::uint32_t game = night.names().Find("GAME.ZIP"), other = night.names().Find("OTHER.ZIP");
    auto idOf = [&](std::int64_t r) { return r % 3 == 0 ? game : other; };
    for (std::int64_t step : {1, 2, 7, 50}) {
        for (std::int64_t start : {0, 5, 12, 151}) {
            std::size_t hint = NightNames::kNoHint;
            for (std::int64_t r = start; r < 300; r += step)
                ASSERT_EQ(night.LoggedName(idOf(r), r, hint), logged[static_cast<std::size_t>(r)])
                    << "record " << r << ", step " << step << ", from " << start;
        }
    }
    std::size_t hint = NightNames::kNoHint;
    for (std::int64_t r : {299, 150, 151, 11, 12, 0, 3, 298, 4})
        EXPECT_EQ(night.LoggedName(idOf(r), r, hint), logged[static_cast<std::size_t>(r)]) << "record " << r;
}

TEST_F(NightNamesTest, ANightPastTheBudgetHoldsNothing) {
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) names.push_back("N" + std::to_string(i) + ".ZIP");
    WriteCountFile(names);
    NightNames::SetBudgetForTests(16 * 1024);
    NightNames night;
    night.Cover(0, 3000);
    EXPECT_TRUE(night.overBudget());
    EXPECT_EQ(night.names().size(), 0u);

    NightNames::SetBudgetForTests(0);
    NightNames roomy;
    roomy.Cover(0, 3000);
    EXPECT_FALSE(roomy.overBudget());
    EXPECT_EQ(roomy.names().size(), 3000u);

    // What the run holds for other ends (the report's names) counts too.
    NightNames shared;
    shared.Cover(0, 3000, NightNames::kBudgetBytes - 1024);
    EXPECT_TRUE(shared.overBudget());
}

// A night that goes on after a stop: each listing counts from its own
// record on. One night's names shared by the listings must show and write
// what a night read afresh for each listing does, whichever listing starts
// later in TALM.DAT.
TEST_F(NightNamesTest, ListingsStartingAtOtherRecordsShareTheNight) {
    const std::string a = "GAME.ZIP  A game\r\nTETRIS.ZIP  [07] Blocks\r\n";
    const std::string b = "tetris.zip  Blocks again\r\n  | Times Downloaded: 4\r\nGAME.ZIP  x\r\n";
    const std::vector<std::string> records = {"GAME.ZIP", "TETRIS.ZIP", "game.zip", "Tetris.Zip", "GAME.ZIP"};
    struct Applied {
        std::int64_t first, second;
    };
    for (Applied applied : {Applied{0, 2}, Applied{3, 0}, Applied{1, 4}}) {
        std::string screens[2], listings[2];
        for (int shared = 0; shared < 2; ++shared) {
            tree.Write("FILES/A/FILES.BBS", a);
            tree.Write("FILES/B/FILES.BBS", b);
            WriteCountFile(records);
            journal = JournalUnit{};
            journal.present = true;
            journal.records = static_cast<std::int64_t>(records.size());
            journal.applied[0] = applied.first;
            journal.applied[1] = applied.second;
            std::size_t shownBefore = Screen().size();
            NightNames night;
            AnnotateListing("C:\\FILES\\A\\FILES.BBS", 1, FilesBbsLayout(), shared ? &night : nullptr);
            AnnotateListing("C:\\FILES\\B\\FILES.BBS", 2, FilesBbsLayout(), shared ? &night : nullptr);
            screens[shared] = Screen().substr(shownBefore);
            listings[shared] = tree.Read("FILES/A/FILES.BBS") + tree.Read("FILES/B/FILES.BBS");
        }
        std::string what = "from " + std::to_string(applied.first) + " and " + std::to_string(applied.second);
        EXPECT_EQ(screens[1], screens[0]) << what;
        EXPECT_EQ(listings[1], listings[0]) << what;
        EXPECT_NE(listings[0], a + b) << what << ": nothing was counted";
    }
    journal = JournalUnit{};
}

}  // namespace
