// The further log formats, line by line: real-looking lines of each, the
// failed and the foreign ones, and lines their format cannot read.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "counter/log_reader.h"

namespace {

// Only the format, description, line and kind are needed in a row; the other strings default to
// empty and are still compared. A row for a foreign or malformed line therefore also checks that
// the reader hands back no name, path or log text with it.
struct FormatCase {
    const char* format;
    const char* what;
    std::string line;
    LogLineKind kind;
    std::string name = {};
    std::string path = {};
    std::string logText = {};
};
// gtest finds this overload by argument-dependent lookup, so a failed row prints as its format and
// description rather than as a dump of bytes. It has to stay in the same namespace as the type.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.format << ": " << c.what; }

constexpr LogLineKind kDown = LogLineKind::kDownload;
constexpr LogLineKind kNot = LogLineKind::kNotDownload;
constexpr LogLineKind kBad = LogLineKind::kMalformed;

// Each row is run by itself against the format it names. Case matters in the DSZLOG codes: "z" is
// a send that counts and "Z" a receive, while "S" is a send and "s" a skipped file. The path stays
// empty when the log holds a bare name, and just the xferlog rows expect log text, rebuilt from
// the date: "Dec 24 ... 2026" gives "12-24-2026" and "Mar  2" gives the zero-filled "03-02-2026".
const FormatCase kCases[] = {
    // DSZLOG
    {"dszlog", "Zmodem send", "z  345678 19200 bps 1847 cps   0 errors    86 1024 C:\\FILES\\GAMES\\TETRIS.ZIP -1",
     kDown, "TETRIS.ZIP", "C:\\FILES\\GAMES\\TETRIS.ZIP"},
    {"dszlog", "Ymodem send, host path",
     "S   4096 38400 bps 3500 cps 0 errors 0 1024 /srv/bbs/files/util/pkz204g.exe 0", kDown, "pkz204g.exe",
     "/srv/bbs/files/util/pkz204g.exe"},
    {"dszlog", "quoted path with blanks", "z 1200 19200 bps 1800 cps 0 errors 0 1024 \"/srv/bbs/my files/A B.ZIP\" -1",
     kDown, "A B.ZIP", "/srv/bbs/my files/A B.ZIP"},
    {"dszlog", "no serial number", "z 1200 19200 bps 1800 cps 0 errors 0 1024 C:\\FILES\\X.ZIP", kDown, "X.ZIP",
     "C:\\FILES\\X.ZIP"},
    {"dszlog", "send of nothing", "z      0 19200 bps    0 cps   0 errors     0 1024 C:\\FILES\\X.ZIP -1", kNot},
    {"dszlog", "error", "E  12000 19200 bps  900 cps  10 errors     0 1024 C:\\FILES\\X.ZIP -1", kNot},
    {"dszlog", "lost carrier", "L   3000 19200 bps  900 cps   0 errors     0 1024 C:\\FILES\\X.ZIP -1", kNot},
    {"dszlog", "skipped", "s      0 19200 bps    0 cps   0 errors     0 1024 C:\\FILES\\X.ZIP -1", kNot},
    {"dszlog", "Zmodem receive (an upload)", "Z  50000 19200 bps 1800 cps   0 errors    86 1024 C:\\UPLOAD\\NEW.ZIP -1",
     kNot},
    {"dszlog", "Xmodem receive (an upload)", "R  50000 19200 bps 1800 cps   0 errors    86 1024 C:\\UPLOAD\\NEW.ZIP -1",
     kNot},
    {"dszlog", "blank line", "   ", kNot},
    {"dszlog", "unknown code", "Q 100 19200 bps 10 cps 0 errors 0 1024 C:\\X.ZIP -1", kBad},
    {"dszlog", "too few fields", "z 100 19200 bps 10 cps", kBad},
    {"dszlog", "byte count not a number", "z 1O0 19200 bps 10 cps 0 errors 0 1024 C:\\X.ZIP -1", kBad},
    {"dszlog", "not a transfer line", "z 100 19200 baud 10 cps 0 errors 0 1024 C:\\X.ZIP -1", kBad},
    {"dszlog", "unclosed quote", "z 100 19200 bps 10 cps 0 errors 0 1024 \"C:\\X.ZIP -1", kBad},
    {"dszlog", "path that ends in a directory", "z 100 19200 bps 10 cps 0 errors 0 1024 C:\\FILES\\ -1", kBad},
    // xferlog
    {"xferlog", "outgoing, complete",
     "Thu Dec 24 21:05:32 2026 3 10.0.0.7 345678 /srv/bbs/files/games/TETRIS.ZIP b _ o r john ftp 0 * c", kDown,
     "TETRIS.ZIP", "/srv/bbs/files/games/TETRIS.ZIP", "12-24-2026"},
    {"xferlog", "without a status field",
     "Mon Mar  2 01:00:00 2026 1 host.example 100 /srv/bbs/files/a.txt a _ o a guest@ ftp 0 *", kDown, "a.txt",
     "/srv/bbs/files/a.txt", "03-02-2026"},
    {"xferlog", "path with blanks",
     "Thu Dec 24 21:05:32 2026 3 10.0.0.7 99 /srv/bbs/my files/A B.ZIP b _ o r john ftp 0 * c", kDown, "A B.ZIP",
     "/srv/bbs/my files/A B.ZIP", "12-24-2026"},
    {"xferlog", "incomplete", "Thu Dec 24 21:05:32 2026 3 10.0.0.7 99 /srv/bbs/files/X.ZIP b _ o r john ftp 0 * i",
     kNot},
    {"xferlog", "incoming (an upload)",
     "Thu Dec 24 21:05:32 2026 3 10.0.0.7 99 /srv/bbs/upload/X.ZIP b _ i r john ftp 0 * c", kNot},
    {"xferlog", "deleted", "Thu Dec 24 21:05:32 2026 0 10.0.0.7 0 /srv/bbs/upload/X.ZIP b _ d r john ftp 0 * c", kNot},
    {"xferlog", "no month", "Thu Dex 24 21:05:32 2026 3 10.0.0.7 99 /srv/bbs/files/X.ZIP b _ o r john ftp 0 * c", kBad},
    {"xferlog", "byte count not a number",
     "Thu Dec 24 21:05:32 2026 3 10.0.0.7 lots /srv/bbs/files/X.ZIP b _ o r john ftp 0 * c", kBad},
    {"xferlog", "too few fields", "Thu Dec 24 21:05:32 2026 3 10.0.0.7 99 /srv/bbs/files/X.ZIP b _ o", kBad},
    {"xferlog", "a line of another log", "(D),JOHN DOE,08-14-2026,21:05,GAME.ZIP,Z,2,1150", kBad},
    // ProBoard DOWNLOAD.LOG
    {"proboard", "area and name", "00012 TETRIS.ZIP", kDown, "TETRIS.ZIP"},
    {"proboard", "name with a path", "00003 C:\\FILES\\UTIL\\PKZ204G.EXE", kDown, "PKZ204G.EXE",
     "C:\\FILES\\UTIL\\PKZ204G.EXE"},
    {"proboard", "area past five digits", "123456 BIG.ZIP", kDown, "BIG.ZIP"},
    {"proboard", "blank line", "", kNot},
    {"proboard", "no area number", "TETRIS.ZIP", kBad},
    {"proboard", "no name", "00012", kBad},
    // Maximus system log
    {"maximus", "Zmodem download", "= 24 Dec 21:05:32 MAX  DL-Z C:\\FILES\\GAMES\\TETRIS.ZIP", kDown, "TETRIS.ZIP",
     "C:\\FILES\\GAMES\\TETRIS.ZIP"},
    {"maximus", "download without a path", "= 24 Dec 21:05:32 MAX DL-X TETRIS.ZIP", kDown, "TETRIS.ZIP"},
    {"maximus", "an upload", "= 24 Dec 21:06:00 MAX UL-Z C:\\UPLOAD\\NEW.ZIP", kNot},
    {"maximus", "another line", "+ 24 Dec 21:00:01 MAX Begin, v3.01 (task=1)", kNot},
    {"maximus", "a short line", "= 24 Dec", kNot},
    {"maximus", "download with no name", "= 24 Dec 21:05:32 MAX DL-Z", kBad},
};

class FurtherLogLine : public ::testing::TestWithParam<FormatCase> {};

// The reader is looked up by name and called through the format's function pointer, as a caller
// that knows just the name would do it. The case is held by reference and its own string is read,
// because the views in the result point into that string and must not outlive it.
TEST_P(FurtherLogLine, SaysWhatTheLineIs) {
    const FormatCase& c = GetParam();
    const LogFormat* format = FindLogFormat(c.format);
    // This must stop the test, since the next step goes through the pointer.
    ASSERT_NE(format, nullptr);
    LogLine l = format->read(c.line);
    EXPECT_EQ(l.kind, c.kind);
    EXPECT_EQ(std::string(l.name), c.name);
    EXPECT_EQ(std::string(l.path), c.path);
    EXPECT_EQ(l.logText.str(), c.logText);
    // Comparing the two truth values checks both directions at once: a malformed line without a
    // reason fails, and so does a readable line that carries one.
    EXPECT_EQ(l.kind == kBad, !l.problem.empty()) << "a malformed line, and only one, says why";
    // Views into the line, never into anything the reader made.
    if (!l.name.empty()) {
        // Both ends are checked, so a view that starts inside the line but runs past its end fails
        // too. Empty names are left out, as an empty view need not point into the line.
        EXPECT_GE(l.name.data(), c.line.data());
        EXPECT_LE(l.name.data() + l.name.size(), c.line.data() + c.line.size());
    }
}

// Builds the test's name from the row, such as "dszlog_Zmodem_send_0" for the first one. The index
// keeps names unique even if two descriptions become equal once their punctuation is replaced.
INSTANTIATE_TEST_SUITE_P(Cases, FurtherLogLine, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = std::string(info.param.format) + "_" + info.param.what;
    // gtest takes only letters, digits and underscores in these names, so blanks, commas and
    // brackets are replaced. The cast is needed because isalnum is undefined for negative char
    // values.
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name + "_" + std::to_string(info.index);
});

// The leaf is what follows the last backslash, slash or colon, and a path with none of them is its
// own leaf.
TEST(LeafOfPath, LastPartOfADosOrHostPath) {
    EXPECT_EQ(LeafOfPath("C:\\FILES\\X.ZIP"), "X.ZIP");
    EXPECT_EQ(LeafOfPath("/srv/bbs/x.zip"), "x.zip");
    // A drive letter without a backslash: the colon alone has to end the directory part.
    EXPECT_EQ(LeafOfPath("C:X.ZIP"), "X.ZIP");
    EXPECT_EQ(LeafOfPath("X.ZIP"), "X.ZIP");
    // A path that ends in its separator has an empty leaf, the same shape of path that the DSZLOG
    // rows expect to be malformed.
    EXPECT_EQ(LeafOfPath("C:\\FILES\\"), "");
}

}  // namespace
