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
