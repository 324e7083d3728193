/*
 * Checks a text type of fixed capacity and the ASCII helpers beside it. Cutting has to be asked
 * for: Cut and += keep what fits, while construction and assignment throw std::length_error, and a
 * refused assignment leaves the old value. The helpers work on ASCII only, so a byte above 127 is
 * neither upper-cased nor taken for a hex digit.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/text.h"

TEST(Text, CutKeepsTheFirstCharactersUpToItsCapacity) {
    Text<5> t = Text<5>::Cut("abcdefgh");
    EXPECT_EQ(t.view(), "abcde");
    t = "ab";
    t += "cdefg";
    EXPECT_EQ(t.view(), "abcde");
    LineText line = LineText::Cut(std::string(300, 'x'));
    EXPECT_EQ(line.size(), 255u);
    EXPECT_EQ(Text<5>::Cut("abc").view(), "abc");
}

// Made or assigned, a text is whole or refused: the field keeps what it
// held, and nothing silently becomes a shorter name.
TEST(Text, ALongerTextIsRefusedNotCut) {
    // 3 + 76 + 6 characters make 85, more than a PathText holds; 79 still fit below.
    const std::string path85 = "C:\\" + std::string(76, 'D') + "\\FILES";
    ASSERT_EQ(path85.size(), 85u);
    EXPECT_THROW(PathText{path85}, std::length_error);
    PathText kept = "C:\\BBS";
    EXPECT_THROW(kept = path85, std::length_error);
    EXPECT_EQ(kept.view(), "C:\\BBS");
    EXPECT_THROW(NameText{LineText(std::string(40, 'n'))}, std::length_error);
    EXPECT_EQ(NameText(LineText(std::string(39, 'n'))).size(), 39u);
    EXPECT_EQ(PathText(std::string(79, 'p')).size(), 79u);
    static_assert(PathText::Fits(std::string_view("C:\\BBS")) && !Text<3>::Fits(std::string_view("ABCD")));
}

TEST(Text, UpperCaseAndHexDigitsAreAsciiOnly) {
    EXPECT_EQ(AsciiUpper("files.bbs \x84x{z}"), "FILES.BBS \x84X{Z}");
    EXPECT_EQ(AsciiUpper('q'), 'Q');
    EXPECT_EQ(AsciiUpper('\xE4'), '\xE4');  // above 127: never translated
    struct Case {
        char c;
        int value;
    };
    // The refused characters are mostly the neighbours of the valid ranges, such as / and : around
    // 0 to 9. C1h is A with the top bit set, so code that dropped that bit would show.
    for (Case c : {Case{'0', 0},
                   {'9', 9},
                   {'a', 10},
                   {'F', 15},
                   {'f', 15},
                   {'g', -1},
                   {'G', -1},
                   {'/', -1},
                   {':', -1},
                   {'@', -1},
                   {'`', -1},
                   {'\xC1', -1}}) {
        EXPECT_EQ(AsciiHexDigit(c.c), c.value) << c.c;
    }
}
