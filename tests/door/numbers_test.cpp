// Numbers as drop files and switches write them.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "door/numbers.h"

// Runs each text through both ReadInteger and ReadReal, then checks how IntegerPart cuts and
// limits a real. The readers accept different texts: "$1E" is only an integer, 30, while "45.9"
// and the too large 99999999999 are only reals.
TEST(DoorNumbers, IntegersAndReals) {
    struct Case {
        std::string text;
        bool isInteger;
        std::int32_t integer;
        bool isReal;
        double real;
    };
    const std::vector<Case> cases = {
        {"25", true, 25, true, 25},
        {"-3", true, -3, true, -3},
        {"+7", true, 7, true, 7},
        {"$1E", true, 30, false, 0},
        {"45.9", false, 0, true, 45.9},
        {"45.", false, 0, true, 45},
        {".5", false, 0, true, 0.5},
        {"1E3", false, 0, true, 1000},
        {"2259.58", false, 0, true, 2259.58},
        {"", false, 0, false, 0},
        {"-", false, 0, false, 0},
        {"$", false, 0, false, 0},
        {"12a", false, 0, false, 0},
        {" 12", false, 0, false, 0},
        {"1E", false, 0, false, 0},
        {"99999999999", false, 0, true, 99999999999.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::int32_t i = -1;
        double r = -1;
        EXPECT_EQ(ReadInteger(c.text, i), c.isInteger);
        if (c.isInteger) {
            EXPECT_EQ(i, c.integer);
        }
        EXPECT_EQ(ReadReal(c.text, r), c.isReal);
        if (c.isReal) {
            EXPECT_DOUBLE_EQ(r, c.real);
        }
    }
    // The fraction is cut towards zero, so -45.9 gives -45 and not -46. Values outside 16 bits
    // stop at the nearest limit: 1e12 and infinity give 32767, -1e12 gives -32768.
    EXPECT_EQ(IntegerPart(45.9), 45);
    EXPECT_EQ(IntegerPart(-45.9), -45);
    EXPECT_EQ(IntegerPart(1e12), 32767);
    EXPECT_EQ(IntegerPart(-1e12), -32768);
    EXPECT_EQ(IntegerPart(std::numeric_limits<double>::infinity()), 32767);
}
