#include <gtest/gtest.h>

#include "platform/text.h"

TEST(Text, KeepsTheFirstCharactersUpToItsCapacity) {
    Text<5> t = "abcdefgh";
    EXPECT_EQ(t.view(), "abcde");
    t = "ab";
    t += "cdefg";
    EXPECT_EQ(t.view(), "abcde");
    LineText line(std::string(300, 'x'));
    EXPECT_EQ(line.size(), 255u);
}

TEST(Text, UpperCaseAndHexDigitsAreAsciiOnly) {
    EXPECT_EQ(AsciiUpper("files.bbs \x84x{z}"), "FILES.BBS \x84X{Z}");
    EXPECT_EQ(AsciiUpper('q'), 'Q');
    EXPECT_EQ(AsciiUpper('\xE4'), '\xE4');  // above 127: never translated
    struct Case {
        char c;
        int value;
    };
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
