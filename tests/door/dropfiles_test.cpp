// The drop-file readers, run through the command line as the BBS starts the
// program: each format from a realistic file (real ones among them), and the
// edge cases of the line and record layouts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "door/door_fixture.h"

using door_testing::Crlf;
using door_testing::DoorTest;
using door_testing::LineFile;
using door_testing::Outcome;
using door_testing::RealDropFile;

namespace {

using Args = std::vector<std::string>;

// What the session says about the caller once the command line is done.
struct Caller {
    std::string name;
    std::string info;  // empty: userInfo not known
    // What remains after the program has taken its own share from the BBS's figure: 45 minutes
    // become 43 and 60 become 58, while a figure of 100 or more ends at 90, the cap when no /Z is
    // given.
    std::int16_t minutes;
    // A length of 24 or less is expected as the file gave it, and a larger one is expected one
    // lower: 24 stays 24, 25 becomes 24 and 50 becomes 49.
    std::uint8_t screenLines;
    bool local;
    // Counted from 0, so COM1 is 0 and COM4 is 3. Where the file names no usable port, the
    // expected value is the 0 the session started with.
    std::int16_t port;
    // COM1 and COM3 go with 4, COM2 and COM4 with 3. A local session that took no port is expected
    // to show 4, the starting value.
    std::uint8_t irq;
};

// Compares the whole result of one command line. The name and the time must be marked as known as
// well as hold the right value, so a reader that fills in a field but forgets its flag fails here.
void ExpectCaller(const Caller& want) {
    EXPECT_EQ(session.userName, want.name);
    EXPECT_TRUE(session.userNameKnown);
    // An empty want.info demands that the flag is off. The text itself is then not compared, since
    // nothing is claimed about it.
    EXPECT_EQ(session.userInfoKnown, !want.info.empty());
    if (!want.info.empty()) {
        EXPECT_EQ(session.userInfo, want.info);
    }
    EXPECT_TRUE(session.timeLeftKnown);
    EXPECT_EQ(session.timeLeftMinutes, want.minutes);
    // The PC timer ticks about 18.2 times a second, which makes 1092 ticks a minute: 58 minutes
    // must be 63336 ticks. Checking both fields proves that the minutes and the running countdown
    // were set together.
    EXPECT_EQ(session.timeLeftTicks.load(), want.minutes * 1092);
    EXPECT_EQ(session.screenLines, want.screenLines);
    EXPECT_EQ(session.localMode, want.local);
    // Echo is the exact opposite of local mode, so it needs no field of its own in Caller.
    EXPECT_EQ(session.localEcho, !want.local);
    EXPECT_EQ(session.portIndex, want.port);
    EXPECT_EQ(session.irqNumber, want.irq);
}

// A record file of `size` bytes (NULs) with fields written at their offsets.
std::string Record(std::size_t size, std::initializer_list<std::pair<std::size_t, std::string>> fields) {
    // Bytes not covered by a field stay NUL, so a field given as an empty string reads as an empty
    // name.
    std::string bytes(size, '\0');
    // A field that reaches past `size` is cut off instead of growing the record. This is how the
    // short-file cases are built: with a size of 120, a port byte at offset 125 is simply dropped.
    for (const auto& [offset, value] : fields)
        for (std::size_t i = 0; i < value.size() && offset + i < size; ++i) bytes[offset + i] = value[i];
    return bytes;
}

// The text must not be longer than the width: the subtraction is unsigned and would wrap to a huge
// count. "JOHN Q PUBLIC" at width 25 gets 12 blanks.
std::string Padded(const std::string& text, std::size_t width) { return text + std::string(width - text.size(), ' '); }
// Low byte first, as the record formats store their 16-bit numbers: 60 gives 3C 00.
std::string Word16(int v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string Byte(int v) { return std::string(1, static_cast<char>(v)); }
// 3600.0 as a Microsoft Binary Format single: 1.7578125 x 2^11.
const std::string kMbf3600 = std::string("\x00\x00\x61\x8C", 4);

// The cases are filled in by position, so the order of these fields, and of those in Caller, must
// not change without changing the tables below.
struct FileCase {
    std::string what;
    std::string file;  // as the BBS named it
    std::string bytes;
    Args args;
    Caller want;
};

// Shares the members file, bytes and args with FileCase under the same names, because
// ParseWithFile is a template that uses just these three.
struct ErrorCase {
    std::string what;
    std::string file;
    std::string bytes;
    Args args;
    int code;
    std::string message;
};

}  // namespace

// Adds to the door fixture two table runners, one for command lines that return and one for those
// that end with a report. Both go through ParseWithFile, so a case depends on nothing but its own
// file and arguments.
class DropFiles : public DoorTest {
protected:
    // A fresh session reads one drop file; the file goes again afterwards.
    template <typename Case>
    Outcome ParseWithFile(const Case& c) {
        // A name or port that is already known changes what a drop file may set, as the /N and /C
        // cases below show, so the state of the previous case has to go first.
        ResetDoorUnits();
        // The file must be in place before the command line runs, because the switch reads it
        // during Parse.
        tree.Write(c.file, c.bytes);
        Outcome o = Parse(c.args);
        // Several cases use the same drop file in different spellings, such as DOOR.SYS and
        // door.sys. A file left behind could be picked up by the next case in place of its own.
        // The directory it was in stays.
        std::filesystem::remove(tree.Path(c.file));
        return o;
    }

    void RunCases(const std::vector<FileCase>& cases) {
        for (const FileCase& c : cases) {
            SCOPED_TRACE(c.what);
            Outcome o = ParseWithFile(c);
            // A failure here leaves RunCases at once and skips the remaining cases, since the
            // session of a command line that was broken off is not worth comparing. The exit code,
            // runtime error and last logged message tell why it ended.
            ASSERT_TRUE(o.returned) << "ended with " << o.exitCode << " " << o.runtimeError << ": " << LoggedMessage();
            ExpectCaller(c.want);
        }
    }

    // Cases that end with a report: the code and message logged.
    void RunErrorCases(const std::vector<ErrorCase>& cases) {
        // The checks in this loop do not stop it, so one failing case still lets the later ones
        // run.
        for (const ErrorCase& c : cases) {
            SCOPED_TRACE(c.what);
            Outcome o = ParseWithFile(c);
            // Parse leaves the exit code at 0 when the command line returns, so 255 also proves
            // that the program ended.
            EXPECT_EQ(o.exitCode, 255);
            // The code tells the kinds of failure apart: 4 for a drop file that is not found, 5
            // for one that is found but can't be used. It is taken from the last entry in the
            // error log, so entries of earlier cases do not matter.
            EXPECT_EQ(LoggedCode(), c.code);
            EXPECT_EQ(LoggedMessage(), c.message);
        }
    }
};

// The files are written in upper, lower and mixed case, whatever spelling the program uses in its
// messages, so these cases also prove that the lookup does not depend on case.
TEST_F(DropFiles, EveryLineFormat) {
    RunCases({
        {"/2 Jumper.Dat",
         "JUMPER.DAT",
         LineFile(9, {{3, "Springfield"}, {5, "HOMER"}, {6, "SIMPSON"}, {8, "45"}, {9, "COM2"}}),
         {"/2"},
         {"HOMER SIMPSON", "Springfield", 43, 24, false, 1, 3}},
        {"/4 Chain.Txt, real, time a padded real in seconds",
         "CHAIN.TXT",
         RealDropFile("CHAIN.TXT.dominion"),
         {"/4"},
         {"ANTONIN ARTAUD", "#31 MARK S. ATKINSON", 35, 23, false, 0, 4}},
        {"/5 CurrUser.BBS",
         "curruser.bbs",
         LineFile(13, {{1, "MARGE BOUVIER"}, {6, "3"}, {13, "20"}}),
         {"/5"},
         {"MARGE BOUVIER", "", 18, 24, false, 2, 4}},
        {"/6 SFDoors.Dat, baud 0 is local",
         "SFDOORS.DAT",
         LineFile(7, {{1, "42"}, {2, "LISA SIMPSON"}, {5, "0"}, {6, "1"}, {7, "100"}}),
         {"/6"},
         {"LISA SIMPSON", "#42", 90, 24, true, 0, 4}},
        {"/D Door.Sys first layout",
         "DOOR.SYS",
         LineFile(4, {{1, "BART SIMPSON"}, {2, "2"}, {4, "30"}}),
         {"/D"},
         {"BART SIMPSON", "", 28, 24, false, 1, 3}},
        {"/F UserInfo.Txt, seconds",
         "USERINFO.TXT",
         LineFile(5, {{1, "NED FLANDERS"}, {4, "1800"}, {5, "4"}}),
         {"/F"},
         {"NED FLANDERS", "", 28, 24, false, 3, 3}},
        {"/G CallInfo.BBS, port on line 25",
         "CALLINFO.BBS",
         LineFile(36, {{1, "MOE SZYSLAK"}, {5, "75"}, {23, "25"}, {25, "1"}, {28, "REMOTE"}, {29, "COM3"}}),
         {"/G"},
         {"MOE SZYSLAK", "", 73, 24, false, 0, 4}},
        {"/H Info.Txt, LOCAL on line 2",
         "INFO.TXT",
         LineFile(7, {{1, "APU"}, {2, "LOCAL"}, {3, "1"}, {7, "15"}}),
         {"/H"},
         {"APU", "", 13, 24, true, 0, 4}},
        {"/M Number.Txt, seconds",
         "NUMBER.TXT",
         LineFile(5, {{1, "BARNEY"}, {4, "600"}, {5, "2"}}),
         {"/M"},
         {"BARNEY", "", 8, 24, false, 1, 3}},
        {"/R1 DorInfo1.Def, real, 12 lines",
         "DORINFO1.DEF",
         RealDropFile("DORINFO1.DEF.jezebel"),
         {"/R1"},
         {"Jason Kessler", "", 58, 24, false, 1, 3}},
        {"/R1 DorInfo1.Def, real, LF only and no final line end",
         "dorinfo1.def",
         RealDropFile("DORINFO1.DEF.esterian-conquest"),
         {"/R1"},
         {"HANNIBAL Player", "", 90, 24, false, 0, 4}},
        {"/S Door.Sys, real 31-line form on COM4",
         "DOOR.SYS",
         RealDropFile("DOOR.SYS.roo"),
         {"/S"},
         {"Frank Boyd", "", 90, 19, false, 3, 3}},
        {"/S Door.Sys, real 52-line form, COM0: is local",
         "door.sys",
         RealDropFile("DOOR.SYS.cycon-odyssey"),
         {"/S"},
         {"CORPORAL CLEGG", "", 90, 23, true, 0, 4}},
        {"/S Door.Sys, real, comment lines after the data",
         "Door.Sys",
         RealDropFile("DOOR.SYS.edandd"),
         {"/S"},
         {"John Stephenson", "", 90, 24, true, 0, 4}},
        {"/S Door.Sys, real 55 lines, blank fields",
         "DOOR.SYS",
         RealDropFile("DOOR.SYS.space-ace"),
         {"/S"},
         {"BEAN ZILLA", "", 90, 24, true, 0, 4}},
        {"/V Door32.Sys, comm type 0 is local; name on line 6, minutes on line 9",
         "door32.sys",
         LineFile(11, {{1, "0"}, {2, "0"}, {6, "JOHN DOE"}, {7, "JD"}, {9, "45"}}),
         {"/V"},
         {"JOHN DOE", "", 43, 24, true, 0, 4}},
        {"/W CallInfo.BBS, port on line 29",
         "CALLINFO.BBS",
         LineFile(36, {{1, "CHIEF WIGGUM"}, {5, "50"}, {23, "24"}, {25, "1"}, {28, "REMOTE"}, {29, "COM3"}}),
         {"/W"},
         {"CHIEF WIGGUM", "", 48, 24, false, 2, 4}},
    });
}

// These cases look at single rules: which column of a port line counts, how times and screen
// lengths are limited, and where names are cut. Where a line says nothing usable about the port,
// the session keeps its starting state, local on index 0.
TEST_F(DropFiles, LineFileEdgeCases) {
    // Longer than the 39 characters a name may keep. The same limit holds after a last name is
    // added: 35 characters, a blank and "LASTNAME" leave room for just "LAS".
    const std::string longName(45, 'N');
    // Line numbers of the rest count from the file's second line.
    std::string hugeFirstLine = std::string(70000, 'H') + "\r\n" +
                                LineFile(29, {{1, "AFTER A LONG LINE"}, {15, "600"}, {9, "24"}, {20, "2"}, {14, "1"}});
    RunCases({
        {"/D: only the first character of line 2",
         "DOOR.SYS",
         LineFile(4, {{1, "A"}, {2, "2400"}, {4, "30"}}),
         {"/D"},
         {"A", "", 28, 24, false, 1, 3}},
        {"/S: COM2: on line 1, the fourth character",
         "DOOR.SYS",
         LineFile(21, {{1, "COM2:"}, {10, "B"}, {19, "30"}, {21, "24"}}),
         {"/S"},
         {"B", "", 28, 24, false, 1, 3}},
        {"a port character that is no port leaves the session local",
         "DOOR.SYS",
         LineFile(21, {{1, "COMX:"}, {10, "B"}, {19, "30"}, {21, "24"}}),
         {"/S"},
         {"B", "", 28, 24, true, 0, 4}},
        {"a port line shorter than the column says nothing",
         "DOOR.SYS",
         LineFile(21, {{1, "CO"}, {10, "B"}, {19, "30"}, {21, "24"}}),
         {"/S"},
         {"B", "", 28, 24, true, 0, 4}},
        {"/C before the drop file: its port line is not read",
         "DOOR.SYS",
         LineFile(21, {{1, "COM4:"}, {10, "B"}, {19, "30"}, {21, "24"}}),
         {"/C:1", "/S"},
         {"B", "", 28, 24, false, 0, 4}},
        {"the fraction of a time is cut off",
         "DOOR.SYS",
         LineFile(4, {{1, "A"}, {2, "1"}, {4, " 45.9 "}}),
         {"/D"},
         {"A", "", 43, 24, false, 0, 4}},
        {"3600 seconds are 60 minutes from the BBS",
         "NUMBER.TXT",
         LineFile(5, {{1, "A"}, {4, "3600"}, {5, "1"}}),
         {"/M"},
         {"A", "", 58, 24, false, 0, 4}},
        {"5 minutes give 8",
         "DOOR.SYS",
         LineFile(4, {{1, "A"}, {2, "1"}, {4, "5"}}),
         {"/D"},
         {"A", "", 8, 24, false, 0, 4}},
        {"a time beyond 16 bits is held, not wrapped",
         "DOOR.SYS",
         LineFile(4, {{1, "A"}, {2, "1"}, {4, "99999"}}),
         {"/D"},
         {"A", "", 90, 24, false, 0, 4}},
        {"screen length 24 stays",
         "DOOR.SYS",
         LineFile(21, {{1, "COM1:"}, {10, "B"}, {19, "30"}, {21, "24"}}),
         {"/S"},
         {"B", "", 28, 24, false, 0, 4}},
        {"screen length 50 is stored as 49",
         "DOOR.SYS",
         LineFile(21, {{1, "COM1:"}, {10, "B"}, {19, "30"}, {21, "50"}}),
         {"/S"},
         {"B", "", 28, 49, false, 0, 4}},
        {"LOCAL on line 28 wins over COM1",
         "CALLINFO.BBS",
         LineFile(36, {{1, "C"}, {5, "50"}, {23, "24"}, {25, "1"}, {28, "LOCAL"}}),
         {"/G"},
         {"C", "", 48, 24, true, 0, 4}},
        {"a name of 45 characters keeps 39",
         "DOOR.SYS",
         LineFile(4, {{1, longName}, {2, "1"}, {4, "30"}}),
         {"/D"},
         {longName.substr(0, 39), "", 28, 24, false, 0, 4}},
        {"the added last name is cut at the same limit",
         "DORINFO1.DEF",
         LineFile(12, {{4, "COM1"}, {7, std::string(35, 'F')}, {8, "LASTNAME"}, {12, "30"}}),
         {"/R1"},
         {std::string(35, 'F') + " LAS", "", 28, 24, false, 0, 4}},
        {"blanks in a name line stay",
         "DOOR.SYS",
         LineFile(4, {{1, "  A B  "}, {2, "1"}, {4, "30"}}),
         {"/D"},
         {"  A B  ", "", 28, 24, false, 0, 4}},
        {"a file of more than 64 KiB, its first line 70,000 bytes long",
         "CHAIN.TXT",
         hugeFirstLine,
         {"/4"},
         {"AFTER A LONG LINE", std::string("#") + std::string(38, 'H'), 8, 24, false, 1, 3}},
    });
}

// A number may have blanks around it and a fraction, as " 45.9 " above shows, but no other text:
// "30 min" and a blank line are both errors. A file that ends before its time line is reported in
// the same way.
TEST_F(DropFiles, LineFileErrors) {
    RunErrorCases({
        {"fewer lines than the time line",
         "DOOR.SYS",
         LineFile(3, {{1, "A"}, {2, "1"}}),
         {"/D"},
         5,
         "Error in Door.Sys.  Check implementation."},
        {"a time that is no number",
         "DOOR.SYS",
         LineFile(4, {{1, "A"}, {4, "30 min"}}),
         {"/D"},
         5,
         "Error in Door.Sys.  Check implementation."},
        {"an empty time line",
         "DOOR.SYS",
         LineFile(4, {{1, "A"}, {4, "   "}}),
         {"/D"},
         5,
         "Error in Door.Sys.  Check implementation."},
        {"a screen length that is no number",
         "CHAIN.TXT",
         LineFile(21, {{2, "A"}, {16, "600"}, {10, "big"}}),
         {"/4"},
         5,
         "Error in Chain.Txt.  Check implementation."},
        {"the file missing from the directory named",
         "BBS/OTHER.SYS",
         "",
         {"/S:C:\\BBS"},
         4,
         "Unable to find C:\\BBS\\Door.Sys.  Check implementation or notify Sysop."},
    });
}

// Each row of the table is reached by its own switch: a row whose letter
// another switch takes would never be read.
TEST_F(DropFiles, EachLineDropFileIsLookedForByItsSwitch) {
    // Walks the program's own table, so a row added there is tested without a change here. No drop
    // file is in the tree, so a switch that reaches its row must report that row's name as not
    // found.
    for (const LineDropFile& file : kLineDropFiles) {
        SCOPED_TRACE(std::string("/") + file.letter);
        ResetDoorUnits();
        Outcome o = Parse({std::string("/") + file.letter});
        EXPECT_EQ(o.exitCode, 255);
        // A letter handled by another switch would return or log a different code.
        EXPECT_EQ(LoggedCode(), 4);
        EXPECT_EQ(LoggedMessage(),
                  "Unable to find " + std::string(file.name) + ".  Check implementation or notify Sysop.");
    }
}

// These formats are read by byte offset, or by word for GTUSER.BBS, so the cases vary single
// bytes: how a name ends, how a port is coded, and how much of the record is there.
TEST_F(DropFiles, RecordFormats) {
    // The name field is 25 bytes wide. The blanks added here must be gone from the session's name,
    // just as the NUL bytes of the second case must.
    const std::string pcboardName = Padded("JOHN Q PUBLIC", 25);
    // The port is an int so that a case can give either a character or a plain number: '2' and 2
    // both mean COM2, while 0, '0' and 'L' mean local. 5 is no known code and leaves the session
    // as it was.
    auto pcboard = [&](const std::string& name, int port, std::size_t size = 128) {
        // The time is a word of whole minutes at 109, here 60, so 58 are expected. A size of 120
        // still holds it but not the port byte at 125; 70000 shows that extra bytes after the
        // record do no harm.
        return Record(size, {{84, name}, {109, Word16(60)}, {125, Byte(port)}});
    };
    // The port byte here counts from 0, unlike the PCBoard one: 1 is COM2 and 2 is COM3. It is
    // looked at only if the local byte is not 0.
    auto lastUser = [&](const std::string& first, const std::string& name, int screen, int local, int port) {
        // The screen byte is two less than the number of lines: 10 gives 12, and 23 gives 25,
        // which is then stored as 24. The 120 minutes are above the cap, so these cases expect 90.
        // If the name at 104 is empty, the field at 0 takes its place; otherwise that field goes
        // to userInfo.
        return Record(1032, {{0, first},
                             {104, name},
                             {173, Byte(screen)},
                             {1024, Byte(local)},
                             {1026, Byte(port)},
                             {1030, Word16(120)}});
    };
    auto fixed = [&](char local) {
        // The time is a four-byte real in seconds at 76, so the record needs its full 80 bytes.
        // 3600 seconds are 60 minutes and leave 58. The byte at 10 can only say that the session
        // is local; a port has to come from /C.
        return Record(80, {{10, std::string(1, local)}, {14, Padded("SYSOP", 25)}, {76, kMbf3600}});
    };
    // The order of switches matters in some cases. A port from an earlier /C is kept, and a name
    // from an earlier /N is kept by /P but replaced by /1. In the GTUSER.BBS line, words 2 and 3
    // are the name, word 5 is LOCAL or REMOTE and word 8 is the time, so 45.5 is cut to 45 and
    // leaves 43.
    RunCases({
        {"/P blank-padded name, port \"2\"",
         "PCBOARD.SYS",
         pcboard(pcboardName, '2'),
         {"/P"},
         {"JOHN Q PUBLIC", "", 58, 24, false, 1, 3}},
        {"/P name ended by NUL bytes, port 02h",
         "pcboard.sys",
         pcboard(std::string("JOHN") + std::string(21, '\0'), 2),
         {"/P"},
         {"JOHN", "", 58, 24, false, 1, 3}},
        {"/P port 01h", "PCBOARD.SYS", pcboard(pcboardName, 1), {"/P"}, {"JOHN Q PUBLIC", "", 58, 24, false, 0, 4}},
        {"/P port \"4\"", "PCBOARD.SYS", pcboard(pcboardName, '4'), {"/P"}, {"JOHN Q PUBLIC", "", 58, 24, false, 3, 3}},
        {"/P port 00h is local",
         "PCBOARD.SYS",
         pcboard(pcboardName, 0),
         {"/P"},
         {"JOHN Q PUBLIC", "", 58, 24, true, 0, 4}},
        {"/P port \"0\" is local",
         "PCBOARD.SYS",
         pcboard(pcboardName, '0'),
         {"/P"},
         {"JOHN Q PUBLIC", "", 58, 24, true, 0, 4}},
        {"/P port \"L\" is local",
         "PCBOARD.SYS",
         pcboard(pcboardName, 'L'),
         {"/P"},
         {"JOHN Q PUBLIC", "", 58, 24, true, 0, 4}},
        {"/P port 05h changes nothing",
         "PCBOARD.SYS",
         pcboard(pcboardName, 5),
         {"/P"},
         {"JOHN Q PUBLIC", "", 58, 24, true, 0, 4}},
        {"/P with /C:3 first keeps the port of /C",
         "PCBOARD.SYS",
         pcboard(pcboardName, '2'),
         {"/C:3", "/P"},
         {"JOHN Q PUBLIC", "", 58, 24, false, 2, 4}},
        {"/P after /N keeps the name of /N",
         "PCBOARD.SYS",
         pcboard(pcboardName, '1'),
         {"/N:Bob", "/P"},
         {"Bob", "", 58, 24, false, 0, 4}},
        {"/P of 120 bytes: no port byte, so local",
         "PCBOARD.SYS",
         pcboard(pcboardName, '2', 120),
         {"/P"},
         {"JOHN Q PUBLIC", "", 58, 24, true, 0, 4}},
        {"/P of 70,000 bytes",
         "PCBOARD.SYS",
         pcboard(pcboardName, '2', 70000),
         {"/P"},
         {"JOHN Q PUBLIC", "", 58, 24, false, 1, 3}},
        {"/O local byte 0 wins over the port byte",
         "LASTUSER.DAT",
         lastUser("", "LU NAME", 22, 0, 1),
         {"/O"},
         {"LU NAME", "", 90, 24, true, 0, 4}},
        {"/O port byte 1 is COM2 on IRQ 3",
         "LASTUSER.DAT",
         lastUser("", "LU NAME", 22, 1, 1),
         {"/O"},
         {"LU NAME", "", 90, 24, false, 1, 3}},
        {"/O port byte 2 is COM3, IRQ unchanged",
         "LASTUSER.DAT",
         lastUser("", "LU NAME", 22, 1, 2),
         {"/O"},
         {"LU NAME", "", 90, 24, false, 2, 4}},
        {"/O screen byte 23 is 25 lines, stored as 24",
         "LASTUSER.DAT",
         lastUser("", "LU NAME", 23, 0, 0),
         {"/O"},
         {"LU NAME", "", 90, 24, true, 0, 4}},
        {"/O screen byte 10 is 12 lines",
         "LASTUSER.DAT",
         lastUser("", "LU NAME", 10, 0, 0),
         {"/O"},
         {"LU NAME", "", 90, 12, true, 0, 4}},
        {"/O empty name takes the first field",
         "LASTUSER.DAT",
         lastUser(Padded("ALIAS", 36), "", 22, 0, 0),
         {"/O"},
         {"ALIAS", "", 90, 24, true, 0, 4}},
        {"/O both names: the first goes to userInfo",
         "LASTUSER.DAT",
         lastUser("ALIAS", "REAL NAME", 22, 0, 0),
         {"/O"},
         {"REAL NAME", "ALIAS", 90, 24, true, 0, 4}},
        {"/1 3600.0 seconds give 58 minutes",
         "PCBOARD.SYS",
         fixed(' '),
         {"/C:2", "/1"},
         {"SYSOP", "", 58, 24, false, 1, 3}},
        {"/1 names no port: local without /C", "PCBOARD.SYS", fixed(' '), {"/1"}, {"SYSOP", "", 58, 24, true, 0, 4}},
        {"/1 after /N replaces the name",
         "PCBOARD.SYS",
         fixed(' '),
         {"/N:Bob", "/1"},
         {"SYSOP", "", 58, 24, true, 0, 4}},
        {"/7 Auntie.Sys with L is local", "AUNTIE.SYS", fixed('L'), {"/7"}, {"SYSOP", "", 58, 24, true, 0, 4}},
        {"/0 GTUSER.BBS remote on COM1",
         "GTUSER.BBS",
         Crlf({"1 HOMER SIMPSON 555-1234 REMOTE 2400 N 45.5 X"}),
         {"/0"},
         {"HOMER SIMPSON", "", 43, 24, false, 0, 4}},
        {"/0 last name \";\" gives the first name only, LOCAL",
         "gtuser.bbs",
         Crlf({"1 MAGGIE ; x LOCAL x x 30"}),
         {"/0"},
         {"MAGGIE", "", 28, 24, true, 0, 4}},
        {"/0 after /C:2 keeps COM2",
         "GTUSER.BBS",
         Crlf({"1 HOMER SIMPSON x REMOTE x x 45"}),
         {"/C:2", "/0"},
         {"HOMER SIMPSON", "", 43, 24, false, 1, 3}},
    });
}

// The first three records each end one byte before the end of their time field: the word at 109
// needs 111 bytes, the word at 1030 needs 1032, and the four bytes at 76 need 80.
TEST_F(DropFiles, RecordFormatErrors) {
    // The last GTUSER.BBS line has only seven words. NthWord then gives the last one, "x", for
    // word 8, so the missing time is reported as a time that is no number. Its file also creates
    // the BBS directory that the switch names.
    RunErrorCases({
        {"/P too short to hold its time",
         "PCBOARD.SYS",
         Record(110, {{84, "JOHN"}}),
         {"/P"},
         5,
         "Error in PCBoard.Sys.  Check implementation."},
        {"/O too short to hold its time",
         "LASTUSER.DAT",
         Record(1031, {{104, "JOHN"}}),
         {"/O"},
         5,
         "Error in LastUser.Dat.  Check implementation."},
        {"/1 too short to hold its time",
         "PCBOARD.SYS",
         Record(79, {{14, "JOHN"}}),
         {"/1"},
         5,
         "Error in PCBoard.Sys.  Check implementation."},
        {"/0 word 8 is no number",
         "GTUSER.BBS",
         Crlf({"1 A B C REMOTE x x soon"}),
         {"/0"},
         5,
         "Error in GTUSER.BBS.  Check implementation."},
        {"/0 in a directory: the message names the full name",
         "BBS/GTUSER.BBS",
         Crlf({"1 A B C REMOTE x x"}),
         {"/0:C:\\BBS"},
         5,
         "Error in C:\\BBS\\GTUSER.BBS.  Check implementation."},
    });
}

TEST_F(DropFiles, HostPathDirectory) {
    // With C: the host's root, a BBS on Linux names its node directory as a
    // host path.
    unsetenv("TALLYMERE_DRIVE_C");
    // The paths below are full host paths, so the mapping has to be right before anything else is
    // tried.
    ASSERT_TRUE(Enter(""));
    tree.Write("node1/door.sys", RealDropFile("DOOR.SYS.roo"));
    // The directory is given without a final separator, so the program has to add one before the
    // file name, and it must be "/" for a host path.
    Outcome o = Parse({"/S:" + tree.Path("node1")});
    ASSERT_TRUE(o.returned) << LoggedMessage();
    EXPECT_EQ(session.userName, "Frank Boyd");

    // The second command line needs a fresh session, or the name read from node1 would still be
    // there.
    ResetDoorUnits();
    // node2 was never made. The path already ends in "/", and the message shows that no second
    // separator is added.
    o = Parse({"/S:" + tree.Path("node2") + "/"});
    EXPECT_EQ(o.exitCode, 255);
    EXPECT_EQ(LoggedMessage(), tree.Path("node2") + "/ is not a valid path.");

    ResetDoorUnits();
    // An existing but empty directory passes the path check and fails one step later, at the drop
    // file itself. The message must join the two parts with "/", not with the backslash used for
    // drive paths.
    tree.MakeDir("node3");
    o = Parse({"/S:" + tree.Path("node3")});
    EXPECT_EQ(LoggedMessage(),
              "Unable to find " + tree.Path("node3") + "/Door.Sys.  Check implementation or notify Sysop.");
}

// Words count from 1, and a run of blanks between two words separates them just once. There is no
// failure result: a line with too few words still gives a word, so a caller has to check what it
// gets.
TEST(DropFileHelpers, NthWord) {
    struct Case {
        std::string line;
        int n;
        std::string word;
    };
    const std::vector<Case> cases = {
        {"1 HOMER SIMPSON x", 2, "HOMER"},
        {"1 HOMER SIMPSON x", 3, "SIMPSON"},
        {"1   HOMER    SIMPSON", 3, "SIMPSON"},
        // Fewer words than asked: the last one.
        {"1 HOMER", 8, "HOMER"},
        // A leading blank is an empty first word.
        {" HOMER SIMPSON", 2, "HOMER"},
        {"", 2, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(NthWord(c.line, c.n), c.word) << c.line << " / " << c.n;
}

TEST(DropFileHelpers, CleanNameAndMbf) {
    // Without a NUL the blanks at both ends go, and those inside the name stay.
    EXPECT_EQ(CleanName("  JOHN DOE   "), "JOHN DOE");
    // The length is given because a plain literal would end at its first NUL. The name stops
    // there, whatever follows, and in this case the leading blank is kept. A NUL in first place
    // gives an empty name.
    EXPECT_EQ(CleanName(std::string_view(" JOHN\0  X", 9)), " JOHN");
    EXPECT_EQ(CleanName(std::string_view("\0JOHN", 5)), "");

    struct Case {
        std::string bytes;
        double value;
    };
    // The last byte is the exponent, biased so that 81h is 2^0, and the top bit of the third byte
    // is the sign, in the place of the mantissa's implied leading 1. For 10.0, 20h with that 1 put
    // back is A0h, or 1.25, and 84h is 2^3. For 3600.0, 61h becomes E1h, or 1.7578125, and 8Ch is
    // 2^11.
    const std::vector<Case> cases = {
        {std::string("\x00\x00\x00\x00", 4), 0.0},
        {std::string("\xFF\xFF\xFF\x00", 4), 0.0},  // exponent 0 is zero whatever the rest
        {std::string("\x00\x00\x00\x81", 4), 1.0},
        {std::string("\x00\x00\x80\x81", 4), -1.0},
        {std::string("\x00\x00\x20\x84", 4), 10.0},
        {kMbf3600, 3600.0},
    };
    // The bytes are passed as unsigned, so that values such as 81h and FFh do not turn negative.
    // MbfValue gets no length and relies on four bytes being there.
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(MbfValue(reinterpret_cast<const unsigned char*>(c.bytes.data())), c.value);
}
