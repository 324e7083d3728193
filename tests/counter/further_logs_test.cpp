// TALM.CFG's LOG= lines, and what a night takes from the logs they name:
// their download lines, by the last part of a path that lies on a mapped
// drive.
#include <algorithm>
#include <filesystem>

#include "counter/config.h"
#include "counter/import.h"
#include "counter/journal.h"
#include "counter/report.h"
#include "counter_fixture.h"
#include "platform/dos/names.h"
#include "platform/process.h"
#include "support/captured_stderr.h"
#include "support/program_state.h"

namespace {

// Tests of the LOG= lines from the reading of TALM.CFG to the records in TALM.DAT. They stop at
// the import, so no listing is annotated here.
class FurtherLogs : public CounterTree {
protected:
    // The sysop's lines of a configuration that ends the run, or "" when
    // it is read.
    std::string Refused(const std::string& cfg) {
        tree.Write("BBS/TALM.CFG", cfg);
        // Refused is called many times within one test, and this puts the units back to their
        // initial values so that settings of the configuration before do not mix with the new one.
        testing_support::FreshProgramState();
        // Capturing starts ahead of the try block, so what is said before ProgramEnd is thrown can
        // still be read in the handler.
        testing_support::CapturedStderr err;
        try {
            ReadConfiguration();
        } catch (const platform::ProgramEnd& end) {
            // A refused configuration ends the program with exit code 1 and no run-time error,
            // unlike a journal that cannot be read, which ends with run-time error 100.
            EXPECT_EQ(end.exitCode, 1);
            EXPECT_EQ(end.runtimeError, 0);
            return err.Text();
        }
        return "";
    }
};

TEST_F(FurtherLogs, LinesGiveFormatPathAndArchive) {
    tree.Write("BBS/TALM.CFG",
               "DIR=C:\\FILES\\A.BBS\r\n"
               "LOG=DSZlog, c:\\bbs\\dszlog.txt \r\n"
               "DLST = C:\\BBS\\DL.TXT\r\n"
               "LOG=xferlog,C:\\LOGS\\XFERLOG,c:\\bbs\\ftp.old\r\n"
               "LOG=proboard,PB.LOG\r\n"
               "LOG=maximus,MAX.LOG,\r\n"
               "LOG=comma,NODE2.TXT\r\n"
               ";LOG=nosuch,X\r\n");
    ReadConfiguration();
    struct Want {
        std::string_view format;
        std::string path, archive;
        int line;
    } want[] = {
        {"dszlog", "C:\\BBS\\DSZLOG.TXT", "OLDDSZ.TXT", 2},
        {"xferlog", "C:\\LOGS\\XFERLOG", "C:\\BBS\\FTP.OLD", 4},
        {"proboard", "PB.LOG", "OLDPBDL.TXT", 5},
        {"maximus", "MAX.LOG", "OLDMAX.TXT", 6},
        // A second BBS node's log goes with the first's.
        {"comma", "NODE2.TXT", "OLDDLS.TXT", 7},
    };
    ASSERT_EQ(config.furtherLogCount, 5);
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const FurtherLog& got = config.furtherLogs[i];
        SCOPED_TRACE(want[i].path);
        // The format is followed as a pointer on the next line, so a null one has to end the test
        // here.
        ASSERT_NE(got.format, nullptr);
        EXPECT_EQ(got.format->name, want[i].format);
        EXPECT_EQ(got.path.str(), want[i].path);
        EXPECT_EQ(got.archive.str(), want[i].archive);
        EXPECT_EQ(got.line, want[i].line);
    }
    // DLST's log stays the one the night counts first, and the rest of the
    // file means what it meant without LOG= lines.
    EXPECT_EQ(config.downloadLogPath.str(), "C:\\BBS\\DL.TXT");
    EXPECT_EQ(config.archivePath.str(), "OLDDLS.TXT");
    EXPECT_FALSE(config.countingFurtherLog);
    // The DIR= line is the one listing; the paths of the LOG= lines add none.
    EXPECT_EQ(config.listingCount, 1);
}

TEST_F(FurtherLogs, BadLinesStopTheRunBeforeAnythingIsTouched) {
    // The drive and backslash are 3 characters and the X's 77, which makes 80, a length the reader
    // refuses.
    const std::string p80 = "C:\\" + std::string(77, 'X');
    // Clashes are between files, not spellings. With C:\BBS as the current directory, dsz.log is
    // the same log as C:\BBS\DSZ.LOG, and \FILES\A.BBS is the listing C:\FILES\A.BBS. The message
    // still quotes the path as its own line gave it, in upper case. A path of spaces alone, as in
    // the second case, counts as missing.
    struct Case {
        std::string cfg;
        std::string told;  // the first line said
    } cases[] = {
        {"LOG=dszlog\r\n", "TALM.CFG line 1: a LOG= line is LOG=FORMAT,PATH or LOG=FORMAT,PATH,ARCHIVE"},
        {"LOG=dszlog, ,A.OLD\r\n", "TALM.CFG line 1: a LOG= line is LOG=FORMAT,PATH or LOG=FORMAT,PATH,ARCHIVE"},
        {"DIR=A.BBS\r\nLOG=a,b,c,d\r\n", "TALM.CFG line 2: a LOG= line is LOG=FORMAT,PATH or LOG=FORMAT,PATH,ARCHIVE"},
        {"LOG=zmodem,DSZ.LOG\r\n",
         "TALM.CFG line 1: LOG= names the format \"zmodem\"; give comma, dszlog, xferlog, proboard or maximus"},
        {"LOG=dszlog," + p80 + "\r\n", "TALM.CFG line 1: the LOG= path \"" + p80 + "\" is 80 characters long"},
        {"LOG=dszlog,DOWNLOAD.TXT\r\n", "TALM.CFG line 1: the LOG= log \"DOWNLOAD.TXT\" is DLST's log"},
        {"DLST = C:\\BBS\\DSZ.LOG\r\nLOG=dszlog,dsz.log\r\n",
         "TALM.CFG line 2: the LOG= log \"DSZ.LOG\" is DLST's log"},
        {"DIR=C:\\FILES\\A.BBS\r\nLOG=dszlog,\\FILES\\A.BBS\r\n",
         "TALM.CFG line 2: the LOG= log \"\\FILES\\A.BBS\" is a listing"},
        {"LOG=dszlog,A.LOG\r\nLOG=xferlog,C:\\BBS\\A.LOG\r\n",
         "TALM.CFG line 2: the LOG= log \"C:\\BBS\\A.LOG\" is the log of line 1"},
        {"LOG=dszlog,A.LOG\r\nLOG=xferlog,B.LOG,A.LOG\r\n",
         "TALM.CFG line 2: the LOG= archive \"A.LOG\" is the log of line 1; give it a file of its own"},
        {"LOG=dszlog,A.LOG,TALM.CFG\r\n",
         "TALM.CFG line 1: the LOG= archive \"TALM.CFG\" is TALM.CFG; give it a file of its own"},
        {"LOG=dszlog,A.LOG,OLDDLS.TXT\r\n",
         "TALM.CFG line 1: the LOG= archive \"OLDDLS.TXT\" is OLDDLS.TXT; give it a file of its own"},
        {"LOG=xferlog,A.LOG,OLDDLS.TXT\r\n",
         "TALM.CFG line 1: the LOG= archive \"OLDDLS.TXT\" is OLDDLS.TXT; give it a file of its own"},
        {"LOG=dszlog,A.LOG,A.LOG\r\n", "TALM.CFG line 1: the LOG= archive \"A.LOG\" is the log of line 1"},
        {"BULLETIN=C:\\BBS\\TOP.TXT\r\nLOG=dszlog,A.LOG,TOP.TXT\r\n",
         "TALM.CFG line 2: the LOG= archive \"TOP.TXT\" is a bulletin; give it a file of its own"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cfg);
        std::string told = Refused(c.cfg);
        // Searching backwards from position 0 can match at the very start and nowhere else, so the
        // expected text must open the output. More may follow it on the same line.
        EXPECT_EQ(told.rfind("tallymere: " + c.told, 0), 0u) << told;
        // The newline in front makes this a line of its own that comes after the particular
        // complaint.
        EXPECT_NE(told.find("\ntallymere: the LOG= settings of TALM.CFG cannot be used; the run stops before it "
                            "touches anything\n"),
                  std::string::npos)
            << told;
    }
    std::string seventeen;
    // Writes one line more than the limit. With room for 16 the loop makes 17, and the last is the
    // line the message must name. The paths D1.LOG to D17.LOG all differ, so no clash between logs
    // is reported first.
    for (int i = 1; i <= kMaxFurtherLogs + 1; ++i) seventeen += "LOG=dszlog,D" + std::to_string(i) + ".LOG\r\n";
    EXPECT_EQ(Refused(seventeen).rfind("tallymere: TALM.CFG line 17: more than 16 LOG= lines\n", 0), 0u);
    // A second comma log may share OLDDLS.TXT; archives may be shared.
    EXPECT_EQ(Refused("LOG=comma,NODE2.TXT,OLDDLS.TXT\r\nLOG=dszlog,A.LOG,X.OLD\r\nLOG=dszlog,B.LOG,X.OLD\r\n"), "");
    // Refused leaves the units as the last reading made them, so this counts the three LOG= lines
    // just accepted.
    EXPECT_EQ(config.furtherLogCount, 3);
    EXPECT_EQ(Screen(), "");
}

// A path from a transfer log is never opened: it only decides whether its
// last part is counted, through the drive mapping alone.
TEST_F(FurtherLogs, HostPathsCountOnlyOnAMappedDrive) {
    Map('D', "FTP");
    ASSERT_TRUE(Enter("BBS"));
    // DriveRoot counts drives from 0, so C: is 2 and D: is 3, whereas DriveOfPath gives 3 for C:.
    const std::string c = platform::host::DriveRoot(2);
    const std::string d = platform::host::DriveRoot(3);
    // Dots and doubled slashes are resolved first, and the result must then match a root at a
    // whole path part. Below C:'s root, /./FILES//x/../A.ZIP becomes C:\FILES\A.ZIP, while
    // /../A.ZIP has climbed out and has no drive. The root with an X added merely begins with the
    // same letters. The case of the letters is kept, as Game.zip shows.
    struct Case {
        std::string path;
        std::string dos;  // "" for no mapped drive
    } cases[] = {
        {c + "/FILES/A.ZIP", "C:\\FILES\\A.ZIP"},
        {c + "/./FILES//x/../A.ZIP", "C:\\FILES\\A.ZIP"},
        {c, "C:\\"},
        // The deepest root: D: lies inside C:'s tree.
        {d + "/pub/Game.zip", "D:\\pub\\Game.zip"},
        {c + "/../A.ZIP", ""},
        {c + "/FILES/../../etc/passwd", ""},
        {c + "X/A.ZIP", ""},
        {"/etc/passwd", ""},
        {"/../../etc/passwd", ""},
        {"FILES/A.ZIP", ""},
        {"", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        EXPECT_EQ(platform::DosPathOfHostPath(k.path), k.dos);
        // The rule about drives is for paths that begin with a slash. The empty path lies on no
        // drive either, yet it counts, as the loop below checks, so it is left out here.
        if (!k.path.empty() && k.path[0] == '/') {
            EXPECT_EQ(LoggedPathCounts(k.path), !k.dos.empty());
        }
    }
    // DOS paths and bare names count by their last part, wherever they lie.
    for (std::string_view p : {"C:\\FILES\\A.ZIP", "\\FILES\\A.ZIP", "Z:\\NOWHERE\\A.ZIP", "A.ZIP", ""})
        EXPECT_TRUE(LoggedPathCounts(p)) << p;
}

// Each format's night: its downloads counted by their last part, its other
// lines passed by, malformed ones and host paths on no drive told and never
// counted, and the night never stopped by them.
TEST_F(FurtherLogs, EachFormatImportsItsDownloadsOnly) {
    // The real directory behind C: goes into the sample logs, since a host path counts only below
    // the root of a mapped drive.
    const std::string c = platform::host::DriveRoot(2);
    // Of the eight dszlog lines two count: DOOM.ZIP and the quoted name, which keeps its space.
    // The E line, the z line of 0 bytes and the R line are passed by without a word. The two host
    // paths on no drive share one message, and the line cut short has its own, which makes two
    // messages.
    struct Case {
        std::string format;
        std::string log;
        // The names in the order of the log. In xferlog the letter after the underscore is the
        // direction and the last one tells whether the transfer was complete, so a line needs o
        // and a final c: HALF.ZIP ends in i, and NEW.ZIP was sent in.
        std::vector<std::string> counted;
        // The beginnings of the messages, without the program's name and the log's path, which the
        // check below puts in front.
        std::vector<std::string> told;
    } cases[] = {
        {"dszlog",
         "z  12345  2400 bps  240 cps   0 errors    0  1024 C:\\FILES\\DOOM.ZIP 1234\r\n"
         "S   2048 14400 bps 1600 cps   0 errors    0  1024 \"" +
             c +
             "/FILES/Tetris Pro.zip\" 77\r\n"
             "E   1024  2400 bps  240 cps   3 errors    0  1024 C:\\FILES\\FAIL.ZIP 1\r\n"
             "z      0  2400 bps  240 cps   0 errors    0  1024 C:\\FILES\\EMPTY.ZIP 1\r\n"
             "R  99999  2400 bps  240 cps   0 errors    0  1024 C:\\UP\\NEW.ZIP 1\r\n"
             "z  12345  2400 bps  240 cps   0 errors    0  1024 /etc/shadow 1\r\n"
             "z  12345  2400 bps  240 cps   0 errors    0  1024 /srv/other/X.ZIP 1\r\n"
             "z  12345  2400 bps\r\n",
         {"DOOM.ZIP", "Tetris Pro.zip"},
         {"a line that is no dszlog log line is not counted (fewer fields than a transfer line has): z  12345  2400 "
          "bps",
          "2 downloads name host paths on no mapped drive, not counted (the first: /etc/shadow)"}},
        {"xferlog",
         "Fri Aug 14 21:05:00 2026 3 host.example 5000 " + c +
             "/FILES/GAME.ZIP b _ o r anon ftp 0 * c\r\n"
             "Fri Aug 14 21:06:00 2026 3 host.example 5000 " +
             c +
             "/FILES/HALF.ZIP b _ o r anon ftp 0 * i\r\n"
             "Fri Aug 14 21:07:00 2026 3 host.example 5000 " +
             c +
             "/UP/NEW.ZIP b _ i r anon ftp 0 * c\r\n"
             "Fri Aug 14 21:08:00 2026 3 host.example 5000 /home/ftp/x.zip b _ o r anon ftp 0 * c\r\n"
             "Fri Xxx 14 21:09:00 2026 3 host.example 5000 /a/b.zip b _ o r anon ftp 0 * c\r\n",
         {"GAME.ZIP"},
         {"a line that is no xferlog log line is not counted (the date cannot be read): Fri Xxx 14",
          "1 download names a host path on no mapped drive, not counted (the first: /home/ftp/x.zip)"}},
        {"proboard",
         "00003 DOOM.ZIP\r\n00012 TETRIS.ZIP\r\nthree DOOM.ZIP\r\n",
         {"DOOM.ZIP", "TETRIS.ZIP"},
         {"a line that is no proboard log line is not counted"}},
        {"maximus",
         "= 14 Aug 21:05:00 MAX DL-Z DOOM.ZIP\r\n"
         "= 14 Aug 21:06:00 MAX UL-Z NEW.ZIP\r\n"
         "+ 14 Aug 21:07:00 MAX JOHN DOE logged on\r\n"
         "= 14 Aug 21:08:00 MAX DL-\r\n",
         {"DOOM.ZIP"},
         {"a line that is no maximus log line is not counted"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.format);
        tree.Write("BBS/TALM.CFG", "LOG=" + k.format + ",C:\\BBS\\OTHER.LOG\r\n");
        tree.Write("BBS/OTHER.LOG", k.log);
        testing_support::FreshProgramState();
        // Has to follow FreshProgramState, which would set it back to its initial value.
        report.enabled = false;
        ReadConfiguration();
        // Reading the configuration leaves DLST's log as the current one. This makes the further
        // log current, and it must come before the import, which is handed config.logFormat.
        CountLogNext(&config.furtherLogs[0]);
        LoadJournal();
        // Opened after the configuration and journal are read, so the lines counted below are the
        // import's own.
        testing_support::CapturedStderr err;
        ImportDownloadLog(*config.logFormat);
        const std::string said = err.Text();

        std::vector<std::string> counted;
        const std::string dat = tree.Exists("BBS/TALM.DAT") ? tree.Read("BBS/TALM.DAT") : "";
        // The bound leaves out a tail shorter than a record, so decoding stays within the string.
        // A missing file was read as empty and gives no names.
        for (std::size_t at = 0; at + kCountRecordBytes <= dat.size(); at += kCountRecordBytes)
            counted.push_back(DecodeCountRecord(reinterpret_cast<const std::uint8_t*>(dat.data() + at)).fileName.str());
        EXPECT_EQ(counted, k.counted);
        // The journal's count must agree with the records that are really in the file.
        EXPECT_EQ(journal.records, static_cast<std::int64_t>(k.counted.size()));
        for (const std::string& t : k.told)
            EXPECT_NE(said.find("tallymere: C:\\BBS\\OTHER.LOG: " + t), std::string::npos) << said;
        // Each expected message is one line, so equal numbers mean that nothing else was said. A
        // line passed by in silence that began to be reported would fail here.
        EXPECT_EQ(static_cast<std::size_t>(std::count(said.begin(), said.end(), '\n')), k.told.size()) << said;
        EXPECT_NE(Screen().find("Reading from OTHER.LOG file and converting to DATA files"), std::string::npos);
        // The log was moved aside for the night, as DLST's is.
        EXPECT_FALSE(tree.Exists("BBS/OTHER.LOG"));
        EXPECT_TRUE(tree.Exists("BBS/TALMNITE.$$$"));
        // The next format's night starts afresh.
        EraseJournal();
        // The rotation that erases TALM.DAT at the end of a night is not run here, so the round
        // clears its own files away.
        std::filesystem::remove(tree.Path("BBS/TALM.DAT"));
        std::filesystem::remove(tree.Path("BBS/TALMNITE.$$$"));
    }
}

}  // namespace
