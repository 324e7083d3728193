/*
 * Checks how one comma log line is classified and taken apart, how a format is found by its name,
 * and what an import does with a line its format cannot read. The first two call the reader and
 * the lookup directly. The last writes a configuration and a log into a tree, sends the log
 * through a format made for the test, and follows the lines to the error output, the journal's
 * count and the records in TALM.DAT.
 */
#include "counter/log_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "counter/import.h"
#include "counter/journal.h"
#include "counter/report.h"
#include "counter_fixture.h"
#include "support/program_state.h"

namespace {

struct CommaCase {
    const char* name;
    std::string line;
    LogLineKind kind;
    std::string fileName;
    std::string logText;
};
void PrintTo(const CommaCase& c, std::ostream* os) { *os << c.name; }

class CommaLogLine : public ::testing::TestWithParam<CommaCase> {};

TEST_P(CommaLogLine, SaysWhatTheLineIs) {
    const CommaCase& c = GetParam();
    LogLine l = CommaLog().read(c.line);
    EXPECT_EQ(l.kind, c.kind);
    EXPECT_EQ(std::string(l.name), c.fileName);
    EXPECT_EQ(l.logText.str(), c.logText);
}

// The mark is the second character: "(D)" and "xD" are downloads, while a lone "D" has no second
// character and is none. Missing fields do not undo that; the name just stays empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommaLogLine,
    ::testing::Values(CommaCase{"Download", "(D),JOHN DOE,08-14-2026,21:05,GAME.ZIP,Z,2,1150", LogLineKind::kDownload,
                                "GAME.ZIP", "08-14-2026"},
                      CommaCase{"Upload", "(U),JOHN DOE,08-14-2026,21:05,GAME.ZIP,Z,2,1150", LogLineKind::kNotDownload,
                                "", ""},
                      CommaCase{"LowerCaseD", "(d),J,08-14-2026,21:05,GAME.ZIP,Z", LogLineKind::kNotDownload, "", ""},
                      CommaCase{"OneCharacter", "D", LogLineKind::kNotDownload, "", ""},
                      CommaCase{"Empty", "", LogLineKind::kNotDownload, "", ""},
                      // A download line counts however little it holds.
                      CommaCase{"JustTheMark", "xD", LogLineKind::kDownload, "", "xD"},
                      CommaCase{"NoNameField", "(D),J,08-14-2026,21:05", LogLineKind::kDownload, "", "08-14-2026"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogFormats, FoundByNameWhateverItsCase) {
    // Addresses are compared, so the lookup must return the one shared object of a format and not
    // a copy.
    EXPECT_EQ(FindLogFormat("comma"), &CommaLog());
    EXPECT_EQ(FindLogFormat("COMMA"), &CommaLog());
    EXPECT_EQ(FindLogFormat("DszLog"), FindLogFormat("dszlog"));
    EXPECT_NE(FindLogFormat("dszlog"), nullptr);
    EXPECT_EQ(FindLogFormat("pcboard"), nullptr);
    EXPECT_EQ(FindLogFormat(""), nullptr);
}

// A format whose lines starting with "!" cannot be read; the rest are the
// comma log's.
LogLine ReadWithBadLines(std::string_view line) {
    // The problem text set here comes back in parentheses in the message the import test expects.
    if (!line.empty() && line[0] == '!') {
        LogLine l;
        l.kind = LogLineKind::kMalformed;
        l.problem = "no fields";
        return l;
    }
    return CommaLog().read(line);
}
const LogFormat kWithBadLines{.name = "picky", .read = ReadWithBadLines};

class ImportThroughReader : public CounterTree {};

TEST_F(ImportThroughReader, MalformedLinesAreReportedAndNeverCounted) {
    tree.Write("BBS/TALM.CFG", "DIR=C:\\BBS\\FILES.BBS\r\n");
    // One line of each kind matters here: two downloads to count, one unreadable line to report,
    // and an upload to pass over without a word.
    tree.Write("BBS/DOWNLOAD.TXT",
               "(D),J,08-14-2026,21:05,GAME.ZIP,Z\r\n"
               "!(D),J,08-14-2026,21:06,BAD.ZIP,Z\r\n"
               "(U),J,08-14-2026,21:07,NEW.ZIP,Z\r\n"
               "(D),K,08-15-2026,01:00,TETRIS.ZIP,Z\r\n");
    testing_support::FreshProgramState();
    report.enabled = false;
    ReadConfiguration();
    LoadJournal();
    // Just the import runs under the capture, so the exact comparison below sees no output from
    // the setup.
    testing::internal::CaptureStderr();
    ImportDownloadLog(kWithBadLines);
    std::string said = testing::internal::GetCapturedStderr();

    EXPECT_EQ(said,
              "tallymere: DOWNLOAD.TXT: a line that is no picky log line is not counted (no fields): "
              "!(D),J,08-14-2026,21:06,BAD.ZIP,Z\n");
    EXPECT_EQ(journal.records, 2);
    std::string dat = tree.Read("BBS/TALM.DAT");
    // The size must hold before decoding, which reads two whole records through a raw pointer.
    ASSERT_EQ(dat.size(), 2 * kCountRecordBytes);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(dat.data());
    EXPECT_EQ(DecodeCountRecord(bytes).fileName.str(), "GAME.ZIP");
    EXPECT_EQ(DecodeCountRecord(bytes + kCountRecordBytes).fileName.str(), "TETRIS.ZIP");
    EXPECT_EQ(DecodeCountRecord(bytes + kCountRecordBytes).logText.str(), "08-15-2026");
}

}  // namespace
