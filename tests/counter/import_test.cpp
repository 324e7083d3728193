/*
 * Checks how a download log line becomes a CountRecord and how that record sits in its 106 bytes.
 * RecordOfLogLine finds the file name and the log text by counting commas. EncodeCountRecord
 * stores each text as a length byte followed by its characters, and DecodeCountRecord reads them
 * back by those lengths. A name too long for its own field is split over two, so both directions
 * must agree on the offsets.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "counter/import.h"

namespace {

struct LogLineCase {
    const char* name;
    std::string line;
    std::string fileName;
    std::string logText;
};
// Makes a failing case print its name instead of the raw bytes of the struct.
void PrintTo(const LogLineCase& c, std::ostream* os) { *os << c.name; }

class RecordOfLogLineTest : public ::testing::TestWithParam<LogLineCase> {};

TEST_P(RecordOfLogLineTest, FieldsTakenAsTheLogHasThem) {
    const LogLineCase& c = GetParam();
    CountRecord r = RecordOfLogLine(c.line);
    EXPECT_EQ(r.fileName.str(), c.fileName);
    EXPECT_EQ(r.logText.str(), c.logText);
}

// The name lies between the fourth and fifth commas, so without a fifth it is empty. The log text
// is up to ten characters after the second comma, whatever they are: "1-2,3,4,GAME.ZIP" gives
// "1-2,3,4,GA". With fewer than two commas it is taken from the start of the line, a lone comma
// left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordOfLogLineTest,
    ::testing::Values(
        LogLineCase{"Usual", "(D),JOHN DOE,08-14-2026,21:05,GAME.ZIP,Z,2,1150", "GAME.ZIP", "08-14-2026"},
        LogLineCase{"LongNameKeptWhole", "(D),J,08-14-2026,21:05,VERYLONGNAME.ZIP,Z", "VERYLONGNAME.ZIP", "08-14-2026"},
        LogLineCase{"QuotesAndBlanksKept", "(D),J,08-14-2026,21:05, \"GAME.ZIP\" ,Z", " \"GAME.ZIP\" ", "08-14-2026"},
        LogLineCase{"ExactlyFourCommas", "(D),J,08-14-2026,21:05,GAME.ZIP", "", "08-14-2026"},
        LogLineCase{"LogTextRunsPastTheField", "(D),J,1-2,3,4,GAME.ZIP,Z", "4", "1-2,3,4,GA"},
        LogLineCase{"LogTextShortAtLineEnd", "(D),J,08-14", "", "08-14"},
        LogLineCase{"EmptyFifthField", "(D),J,08-14-2026,21:05,,Z", "", "08-14-2026"},
        LogLineCase{"OneCommaDropped", "xDabc,defghijk", "", "xDabcdefgh"},
        LogLineCase{"NoComma", "xD3456789ABCDEF", "", "xD3456789A"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CountRecordLayout, FieldsAtTheirOffsets) {
    CountRecord r;
    r.fileName = "GAME.ZIP";
    r.logText = "08-14-2026";
    auto b = EncodeCountRecord(r);
    ASSERT_EQ(b.size(), 106u);
    // All zero to begin with, so the comparison also holds the unused bytes to zero.
    std::array<std::uint8_t, 106> expected{};
    expected[0] = 8;
    std::memcpy(&expected[1], "GAME.ZIP", 8);
    expected[13] = 10;
    std::memcpy(&expected[14], "08-14-2026", 10);
    // reservedText (length at 24) is empty and reservedWord (104) is 0.
    EXPECT_EQ(b, expected);

    // Twelve characters fill the name field right up to the next length byte, at 13.
    r.fileName = "ABCDEFGH.ZIP";
    r.logText = "";
    b = EncodeCountRecord(r);
    EXPECT_EQ(b[0], 12);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[1]), 12), "ABCDEFGH.ZIP");
    EXPECT_EQ(b[13], 0);
}

TEST(CountRecordLayout, DecodeReadsOnlyWhatTheLengthsSay) {
    std::array<std::uint8_t, 106> bytes;
    // Filler that would show in the result if a byte past a length were read.
    bytes.fill('#');
    bytes[24] = 0;  // reservedText is empty
    bytes[0] = 4;
    std::memcpy(&bytes[1], "GAME", 4);
    bytes[13] = 2;
    std::memcpy(&bytes[14], "08", 2);
    CountRecord r = DecodeCountRecord(bytes.data());
    EXPECT_EQ(r.fileName.str(), "GAME");
    EXPECT_EQ(r.logText.str(), "08");

    // A length past the field's room is held to the field.
    bytes[0] = 200;
    bytes[13] = 200;
    r = DecodeCountRecord(bytes.data());
    // The 200s are held to 12 and 10, so the filler after GAME comes through.
    EXPECT_EQ(r.fileName.str(), "GAME########");
    EXPECT_EQ(r.logText.size(), 10u);
}

// A name longer than the name field keeps its first 12 characters there,
// as a reader of the field alone expects, and the rest in reservedText; one
// longer than both is marked in reservedWord and counts nowhere.
TEST(CountRecordLayout, LongNamesGoOnInTheReservedField) {
    CountRecord r = RecordOfLogLine("(D),J,08-14-2026,21:05,syncterm-1.2b-src.tgz,Z");
    auto b = EncodeCountRecord(r);
    EXPECT_EQ(b[0], 12);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[1]), 12), "syncterm-1.2");
    EXPECT_EQ(b[24], 9);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[25]), 9), "b-src.tgz");
    EXPECT_EQ(b[104], 0);
    EXPECT_EQ(DecodeCountRecord(b.data()).fileName.str(), "syncterm-1.2b-src.tgz");
    EXPECT_FALSE(DecodeCountRecord(b.data()).nameCut);

    // The most both fields can hold: 12 + 79 = 91.
    const std::string longest(91, 'n');
    r = RecordOfLogLine("(D),J,08-14-2026,21:05," + longest + ",Z");
    b = EncodeCountRecord(r);
    EXPECT_EQ(b[24], 79);
    EXPECT_EQ(DecodeCountRecord(b.data()).fileName.str(), longest);
    EXPECT_FALSE(DecodeCountRecord(b.data()).nameCut);

    r = RecordOfLogLine("(D),J,08-14-2026,21:05," + longest + "x,Z");
    EXPECT_TRUE(r.nameCut);
    b = EncodeCountRecord(r);
    // The mark is a 16-bit word, low byte first.
    EXPECT_EQ(b[104], 1);
    EXPECT_EQ(b[105], 0);
    EXPECT_TRUE(DecodeCountRecord(b.data()).nameCut);
    EXPECT_EQ(DecodeCountRecord(b.data()).fileName.str(), longest);
}

}  // namespace
