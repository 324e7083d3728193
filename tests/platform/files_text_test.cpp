// Text files with DOS rules, on the real file system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos/files.h"
#include "support/drive_fixture.h"

using testing_support::MappedTreeTest;
using testing_support::Visible;

namespace {

// Every line of a file as ReadLine gives them, until EofText says the end.
std::vector<std::string> ReadLines(const std::string& name) {
    // EofText is asked before each ReadLine, as a Pascal program would do it, so an empty last
    // line and the end of the file are told apart: "\r\n" gives one empty line, an empty file
    // gives none.
    std::vector<std::string> lines;
    platform::TextFile f;
    platform::Assign(f, name);
    EXPECT_EQ(platform::ResetText(f), 0);
    for (;;) {
        // Starting from true ends the loop if EofText fails without setting its result.
        bool atEnd = true;
        EXPECT_EQ(platform::EofText(f, atEnd), 0);
        // The limit keeps a reader that never finds the end from looping forever. It is well above
        // the 10,516 lines of the largest file here.
        if (atEnd || lines.size() > 100000) break;
        LineText line;
        EXPECT_EQ(platform::ReadLine(f, line), 0);
        lines.emplace_back(line.view());
    }
    EXPECT_EQ(platform::CloseText(f), 0);
    return lines;
}

}  // namespace

using TextFiles = MappedTreeTest;

TEST_F(TextFiles, LinesEndAsDosEndsThem) {
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> lines;
    };
    const std::string x255(255, 'x');
    // CR followed by LF is one line end, and the two in the other order are two. Where a letter
    // that is also a hex digit follows \x1A, the literal is split, because the escape would
    // otherwise take in that letter.
    const std::vector<Case> cases = {
        {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
        {"CR alone and LF alone", "a\rb\nc\r\n\nd\n", {"a", "b", "c", "", "d"}},
        {"LF CR is two line ends", "a\n\rb", {"a", "", "b"}},
        {"final line without line end", "first\r\nlast", {"first", "last"}},
        {"empty file", "", {}},
        {"only a line end", "\r\n", {""}},
        {"Ctrl-Z ends the file",
         "a\r\nb\x1A"
         "c\r\nd\r\n",
         {"a", "b"}},
        {"Ctrl-Z after the last line end", "a\r\n\x1A", {"a"}},
        {"Ctrl-Z first",
         "\x1A"
         "a\r\n",
         {}},
        {"255 characters kept", x255 + "\r\nnext", {x255, "next"}},
        {"the rest of a long line skipped", x255 + "REST OF IT\r\nnext\r\n", {x255, "next"}},
        {"a long line ended by Ctrl-Z", x255 + "more\x1Anever", {x255}},
        {"tabs and high bytes kept", "a\tb\xC4\xB3\r\n", {"a\tb\xC4\xB3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree.Write("T.TXT", c.bytes);
        EXPECT_EQ(ReadLines("T.TXT"), c.lines);
    }
}

TEST_F(TextFiles, AFileLargerThanItsBufferReadsWhole) {
    std::string bytes;
    std::vector<std::string> expected;
    auto add = [&](const std::string& line) {
        bytes += line + "\r\n";
        expected.push_back(line);
    };
    // 257 lines of 255 bytes fill the first 65536 bytes but one, so the next
    // line end has its CR at the end of one buffer and its LF at the start
    // of the next.
    for (int i = 0; i < 257; ++i) add(std::string(253, 'y'));
    // 257 times 255 is 65535 bytes, so the CR of this empty line is byte 65536, the last of the
    // first buffer, and its LF opens the second. Taken as two line ends, they would add an extra
    // empty line.
    add("");
    ASSERT_EQ(bytes.size(), 65537u);
    // The second buffer ends inside a short line: "ABCDE" | "FGHIJ".
    for (int i = 0; i < 256; ++i) add(std::string(253, 'z'));
    // The 256 lines before bring the size to 130817, and these 248 characters with their line end
    // to 131067. That leaves 5 bytes of the second buffer for "ABCDE".
    add(std::string(248, 'w'));
    ASSERT_EQ(bytes.size(), 2u * 65536u - 5u);
    add("ABCDEFGHIJ");
    // These lines add 108,890 bytes, enough to cross one more buffer boundary.
    for (int i = 0; i < 10000; ++i) add("LINE " + std::to_string(i));
    tree.Write("BIG.TXT", bytes);
    EXPECT_EQ(ReadLines("BIG.TXT"), expected);
}

TEST_F(TextFiles, WrittenLinesEndWithCrLf) {
    tree.Write("OUT.TXT", "old content that must go");
    platform::TextFile f;
    platform::Assign(f, "OUT.TXT");
    ASSERT_EQ(platform::RewriteText(f), 0);
    std::string expected;
    // WriteText adds no line end, so "a" and the "b" after it form one line.
    EXPECT_EQ(platform::WriteText(f, "a"), 0);
    EXPECT_EQ(platform::WriteLine(f, "b"), 0);
    EXPECT_EQ(platform::WriteLine(f, ""), 0);
    expected += "ab\r\n\r\n";
    // More than the output buffer holds, in small and in large pieces.
    for (int i = 0; i < 5000; ++i) {
        std::string line = "ENTRY " + std::to_string(i);
        EXPECT_EQ(platform::WriteLine(f, line), 0);
        expected += line + "\r\n";
    }
    // The 255-character limit of ReadLine does not apply to writing: the whole piece must arrive.
    // The short line after it shows that the order is kept.
    std::string huge(100000, 'h');
    EXPECT_EQ(platform::WriteLine(f, huge), 0);
    expected += huge + "\r\n";
    EXPECT_EQ(platform::WriteLine(f, "end"), 0);
    expected += "end\r\n";
    // The file is compared only after the close, since the last text may be in the output buffer
    // until then.
    ASSERT_EQ(platform::CloseText(f), 0);
    EXPECT_EQ(tree.Read("OUT.TXT"), expected);
}

TEST_F(TextFiles, AppendDropsACtrlZInTheLast128BytesAndWhatFollows) {
    struct Case {
        const char* what;
        std::string before, after;
    };
    // With 127 characters after it, Ctrl-Z is the first of the last 128 bytes and is still found.
    // With 128 after it, it is the 129th byte from the end and stays as ordinary content.
    const std::string a127(127, 'a'), a128(128, 'a');
    // The cut is made at the first Ctrl-Z in that range, so "A", Ctrl-Z, "B", Ctrl-Z, "C" keeps
    // only "A". No line end is supplied: "OLD" cut before its junk runs straight into "NEW".
    const std::vector<Case> cases = {
        {"no Ctrl-Z", "OLD\r\n", "OLD\r\nNEW\r\n"},
        {"empty file", "", "NEW\r\n"},
        {"Ctrl-Z at the end", "OLD\r\n\x1A", "OLD\r\nNEW\r\n"},
        {"Ctrl-Z with bytes after it", "OLD\x1Ajunk", "OLDNEW\r\n"},
        {"the first of two",
         "A\x1A"
         "B\x1A"
         "C",
         "ANEW\r\n"},
        {"Ctrl-Z exactly 128 bytes from the end", "\x1A" + a127, "NEW\r\n"},
        {"Ctrl-Z further back is kept", "\x1A" + a128, "\x1A" + a128 + "NEW\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree.Write("LOG.TXT", c.before);
        platform::TextFile f;
        platform::Assign(f, "log.txt");
        ASSERT_EQ(platform::AppendText(f), 0);
        EXPECT_EQ(platform::WriteLine(f, "NEW"), 0);
        ASSERT_EQ(platform::CloseText(f), 0);
        EXPECT_EQ(Visible(tree.Read("LOG.TXT")), Visible(c.after));
    }
}
