#include "counter/textlines.h"

#include <string>
#include <utility>
#include <vector>

#include "counter_fixture.h"

namespace {

class TextLines : public CounterTree {};

// The reader takes the file in blocks of this size.
constexpr std::size_t kBlock = 256 * 1024;

using Lines = std::vector<std::pair<std::string, std::int64_t>>;  // each line, and the offset after it

Lines ReadCopying(std::string_view path) {
    LineReader r;
    EXPECT_EQ(OpenLines(r, path), 0);
    Lines lines;
    std::string line;
    while (NextLine(r, line)) lines.emplace_back(line, r.offset);
    CloseLines(r);
    return lines;
}

Lines ReadViews(std::string_view path) {
    LineReader r;
    EXPECT_EQ(OpenLines(r, path), 0);
    Lines lines;
    std::string spill;
    std::string_view line;
    while (NextLine(r, spill, line)) lines.emplace_back(std::string(line), r.offset);
    CloseLines(r);
    return lines;
}

// Whole lines from the block where they lie, the rest by the viewing
// reader, as the listing pass reads: each in-block line must be followed
// in the block by its own end, which a run of kept lines carries.
Lines ReadInBlock(std::string_view path) {
    LineReader r;
    EXPECT_EQ(OpenLines(r, path), 0);
    Lines lines;
    std::string spill;
    std::string_view line;
    for (;;) {
        while (NextLineInBlock(r, line)) {
            EXPECT_EQ(std::string_view(line.data() + line.size(), r.lineEnd.size()), r.lineEnd);
            lines.emplace_back(std::string(line), r.offset);
        }
        if (!NextLine(r, spill, line)) break;
        lines.emplace_back(std::string(line), r.offset);
    }
    CloseLines(r);
    return lines;
}

// A line end right before, at and after the end of the first block: the
// lines handed out in place must be those the copying reader gathers, and
// the reader must stand at the same offset after each (the rotation stops
// at an offset), whichever end the line has.
TEST_F(TextLines, ViewsMatchTheCopyingReaderAroundTheBlockEnd) {
    const std::pair<const char*, const char*> ends[] = {
        {"\r\n", "CR LF"}, {"\r", "CR"}, {"\n", "LF"}, {"\x1A", "Ctrl-Z"}, {"\r\r\n", "CR CR LF"}, {"\n\r", "LF CR"},
    };
    for (std::size_t lead = kBlock - 3; lead <= kBlock + 1; ++lead)
        for (const auto& [end, name] : ends) {
            std::string bytes = std::string(lead, 'a') + end + "second\r\n\r\nlast";
            tree.Write("BBS/LINES.TXT", bytes);
            Lines copied = ReadCopying("LINES.TXT");
            ASSERT_EQ(ReadViews("LINES.TXT"), copied) << "a line of " << lead << " then " << name;
            ASSERT_EQ(ReadInBlock("LINES.TXT"), copied) << "a line of " << lead << " then " << name;
            ASSERT_FALSE(copied.empty());
            EXPECT_EQ(copied.front().first.size(), lead);
        }
}

// The lines by the rules themselves: CR LF, CR or LF ends a line, a Ctrl-Z
// ends the file.
std::vector<std::string> Split(const std::string& bytes) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t i = 0;
    while (i < bytes.size() && bytes[i] != '\x1A') {
        char c = bytes[i++];
        if (c != '\r' && c != '\n') {
            line += c;
            continue;
        }
        if (c == '\r' && i < bytes.size() && bytes[i] == '\n') ++i;
        lines.push_back(line);
        line.clear();
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Many lines of every length with mixed ends, so that line ends fall at
// every place of the block and of the reader's 16-byte steps, and control
// characters next to the line-end ones that must not end a line; a long
// line spans a whole block.
TEST_F(TextLines, ViewsMatchTheCopyingReaderOverManyBlocks) {
    const char* const ends[] = {"\r\n", "\r", "\n"};
    const char others[] = {'\t', '\x0B', '\x0C', '\x19', '\x1B', '\0', '\x8D', '\x8A'};
    std::string bytes;
    for (int i = 0; bytes.size() < 3 * kBlock; ++i) {
        std::string line(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26));
        if (!line.empty()) line[static_cast<std::size_t>(i) % line.size()] = others[i % 8];
        bytes += line + ends[i % 3];
        if (i == 5000) bytes += std::string(kBlock + 17, 'L') + "\r\n";
    }
    bytes +=
        "no line end, then the end of the file\x1A"
        "after it";
    tree.Write("BBS/LINES.TXT", bytes);
    Lines copied = ReadCopying("LINES.TXT");
    EXPECT_EQ(ReadViews("LINES.TXT"), copied);
    EXPECT_EQ(ReadInBlock("LINES.TXT"), copied);
    std::vector<std::string> expected = Split(bytes);
    ASSERT_EQ(copied.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(copied[i].first, expected[i]) << "line " << i;
    EXPECT_EQ(copied.back().second, static_cast<std::int64_t>(bytes.find('\x1A')));
}

// Lines put around and beyond the size of the writer's block, between
// short ones, come out whole and in order, each with CR LF.
TEST_F(TextLines, PutLinesOfEveryLengthAroundTheBlock) {
    LineWriter w;
    ASSERT_EQ(CreateLines(w, "OUT.TXT"), 0);
    std::string expected;
    int i = 0;
    for (std::size_t n : {std::size_t{0}, kBlock - 3, kBlock - 2, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock + 5,
                          std::size_t{1}, std::size_t{0}}) {
        for (std::string line : {std::string(n, static_cast<char>('a' + i++ % 26)), std::string("short")}) {
            PutLine(w, line);
            expected += line + "\r\n";
        }
    }
    EXPECT_EQ(w.written, static_cast<std::int64_t>(expected.size()));
    FinishLines(w, false);
    EXPECT_TRUE(tree.Read("BBS/OUT.TXT") == expected);
}

// A file's bytes are hashed as they are read, block by block, and again in
// other pieces when the file is checked: the value must not depend on them.
TEST(RunningHash, SameValueHoweverTheBytesAreSplit) {
    // Long enough that some pieces are hashed many words at a time.
    const std::string bytes =
        "GAME.ZIP     12345  A game\r\n  desc\r\nTOOL.ZIP     678  A tool for the sysop\r\n"
        "                 | with a second line\r\nDOOR.ZIP     9  Door\r\n";
    auto hashOf = [](const std::vector<std::string_view>& pieces) {
        RunningHash h;
        for (std::string_view p : pieces) h.Add(p.data(), p.size());
        return h.Value();
    };
    const std::string_view all(bytes);
    const std::uint64_t whole = hashOf({all});
    for (std::size_t a = 0; a <= all.size(); ++a)
        for (std::size_t b = a; b <= all.size(); b += 3)
            EXPECT_EQ(hashOf({all.substr(0, a), all.substr(a, b - a), all.substr(b)}), whole) << a << " " << b;
    // Any one byte changed, or one more or fewer, shows.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::string other = bytes;
        other[i] ^= 0x20;
        EXPECT_NE(hashOf({other}), whole) << i;
    }
    EXPECT_NE(hashOf({all.substr(1)}), whole);
    EXPECT_NE(hashOf({bytes + '\0'}), whole);
    EXPECT_NE(hashOf({std::string_view()}), hashOf({std::string_view("\0", 1)}));
}

}  // namespace
