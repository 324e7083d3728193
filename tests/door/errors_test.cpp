// The error report (screen and error log) and the door kit's exit handler
// with its PCBoard.Sys rewrite after a lost carrier.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/door_fixture.h"

using door_testing::Crlf;
using door_testing::DoorTest;
using door_testing::LineFile;
using door_testing::Outcome;

namespace {

// Checks what the program shows, logs and leaves on disk when a door session ends badly. Report
// builds the expected screen, which the ErrorReport tests compare with the real one after a bad
// command line or a direct RaiseError. The exit test runs a small program body, DoorRunThatEnds,
// and then reads PCBOARD.SYS back. That body takes no arguments, so the test hands it its choices
// through loseCarrier and shrinkTo, which must be set before each run.
std::string Report(const std::string& code, const std::vector<std::string>& message) {
    std::vector<std::string> lines = {"Tallymere Version 1.3.",
                                      "A download counter for BBS file listings",
                                      "The door session could not be set up; nothing was counted.",
                                      "",
                                      "Abnormal termination of program:",
                                      "",
                                      "ERROR " + code};
    lines.insert(lines.end(), message.begin(), message.end());
    for (const char* tail : {"", "Check SYSOP.DOC for proper installation of this program.",
                             "Report error message to SysOp.", "", "Error saved in ERR.LOG.", "Now returning to BBS."})
        lines.emplace_back(tail);
    return Crlf(lines);
}

}  // namespace

class ErrorReport : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        // The start, not the moment of the error, goes into the log.
        clockUnit.startYear = 1993;
        clockUnit.startMonth = 3;
        clockUnit.startDay = 14;
        // Hour, minute and second have one digit each, so the log's "9:5:7" also proves that times
        // are written without leading zeros.
        clockUnit.startHour = 9;
        clockUnit.startMinute = 5;
        clockUnit.startSecond = 7;
    }
};

TEST_F(ErrorReport, ScreenAndLogEntry) {
    tree.MakeDir("BBS");
    // The directory exists but holds no Door.Sys, so the error is about the missing file. Code 255
    // with run-time error 0 marks a deliberate end.
    Outcome o = Parse({"/D:C:\\BBS"});
    EXPECT_EQ(o.exitCode, 255);
    EXPECT_EQ(o.runtimeError, 0);
    const std::string message = "Unable to find C:\\BBS\\Door.Sys.  Check implementation or notify Sysop.";
    EXPECT_EQ(Screen(), Report("4", {message}));
    const std::string entry =
        Crlf({"Tallymere", "Abnormal termination of program at 9:5:7  3/14/1993.", "ERROR 4", message, ""});
    EXPECT_EQ(tree.Read("ERR.LOG"), entry);

    // A later report appends its own entry; a Ctrl-Z left by an editor at
    // the end of the log goes.
    tree.Write("ERR.LOG", entry + "\x1A");
    // The second entry is expected with the same 9:5:7, so the start time has to outlast this
    // reset.
    ResetDoorUnits();
    o = Parse({"/Q", "/Q"});
    EXPECT_EQ(tree.Read("ERR.LOG"), entry + Crlf({"Tallymere", "Abnormal termination of program at 9:5:7  3/14/1993.",
                                                  "ERROR 7", "Duplicate directives.", ""}));
}

TEST_F(ErrorReport, CodeWithoutMessageWritesNoEntry) {
    EXPECT_THROW(RaiseError("", ErrorCode{99}), platform::ProgramEnd);
    EXPECT_EQ(Screen(), Report("99", {}));
    EXPECT_EQ(tree.Read("ERR.LOG"), "");
}

TEST_F(ErrorReport, LogThatCannotBeOpenedEndsTheReportAtItsFirstWrite) {
    tree.MakeDir("ERR.LOG");
    Outcome o = Parse({"xyz"});
    EXPECT_EQ(o.exitCode, 103);
    EXPECT_EQ(o.runtimeError, 103);
    std::string screen = Screen();
    // "ERROR 2" and its line end are 9 characters. As the screen stops there, neither the message
    // nor the closing lines were shown.
    EXPECT_EQ(screen.substr(screen.size() - 9), "ERROR 2\r\n");
}

TEST_F(ErrorReport, Messages) {
    // Texts of codes that take one, and the code the command line does not
    // raise before the serial link exists.
    EXPECT_EQ(ErrorMessage(ErrorCode{3}, "UBBS "), "UBBS  file format not supported yet.");
    EXPECT_EQ(ErrorMessage(ErrorCode{9}, "C:\\X\\"), "C:\\X\\ is not a valid path.");
    EXPECT_EQ(ErrorMessage(ErrorCode{18}, "02G8"), "02G8 is not a valid Hexadecimal address in /I statement.");
    EXPECT_EQ(ErrorMessage(ErrorCode{31}, ""), "Unable to find/initialize FOSSIL driver.");
    // Code 1 has no text, so the argument is dropped and the result is empty.
    EXPECT_EQ(ErrorMessage(ErrorCode{1}, "x"), "");
}

namespace {

// What the run does between the door start-up and its end.
bool loseCarrier = false;
std::string shrinkTo;  // host path of PCBoard.Sys, cut to 5 bytes before the end

void DoorRunThatEnds() {
    // Start-up comes first because it must find PCBoard.Sys at full length; only afterwards is the
    // carrier flag set and the file cut.
    DoorUnitStart();
    serialLink.carrierLost = loseCarrier;
    if (!shrinkTo.empty()) {
        // The temporary stream closes at the end of this statement, so the five bytes are in the
        // file before Halt starts the exit handling.
        std::ofstream(shrinkTo, std::ios::binary | std::ios::trunc) << "12345";
    }
    platform::Halt(0);
}

}  // namespace

using DoorExit = DoorTest;

TEST_F(DoorExit, PcboardSysBlankedOnlyAfterALostCarrierOfARemoteSessionFromP) {
    struct Case {
        std::string what;
        std::vector<std::string> args;
        bool carrierLost;
        // Goes to offset 125: '0' makes a session local and '2' remote, unless a switch decides.
        // /C:1 is remote in spite of '0', and /L is local in spite of '2'.
        char portByte;
        bool shrink;
        bool blanked;
    };
    const std::vector<Case> cases = {
        {"remote, /P, carrier lost", {"/P"}, true, '2', false, true},
        {"remote from /C, /P in a directory, carrier lost", {"/C:1", "/P:C:\\NODE1"}, true, '0', false, true},
        {"carrier present at the end", {"/P"}, false, '2', false, false},
        {"local session", {"/P"}, true, '0', false, false},
        {"local by /L", {"/L", "/P"}, true, '2', false, false},
        {"fixed layout through /1", {"/C:2", "/1"}, true, ' ', false, false},
        {"fewer than ten bytes left at exit: left alone", {"/P"}, true, '2', true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetDoorUnits();
        // Looks at the last argument only, so a row with its own directory must put /P last.
        std::string file = c.args.back().find("NODE1") != std::string::npos ? "NODE1/PCBOARD.SYS" : "PCBOARD.SYS";
        std::string bytes(300, 'A');
        bytes.replace(84, 8, "JOHN DOE");
        bytes[109] = 60;
        bytes[110] = 0;
        bytes[125] = c.portByte;
        // The fixed layout's time field: 3600.0 seconds.
        bytes.replace(76, 4, std::string("\x00\x00\x61\x8C", 4));
        tree.Write(file, bytes);

        loseCarrier = c.carrierLost;
        shrinkTo = c.shrink ? tree.Path(file) : "";
        std::vector<std::string> args = {"TALLYMER.EXE"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The pointers lead into the strings of args, which must not change or move until
        // RunProgram returns.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        int exitCode = platform::RunProgram(static_cast<int>(argv.size()), argv.data(), DoorRunThatEnds);
        platform::console::Init(1);
        EXPECT_EQ(exitCode, 0);

        std::string expected = c.shrink ? "12345" : bytes;
        // Blanking keeps the first 9 bytes and the length: of 300 bytes, offsets 9 to 299 become
        // spaces. No row sets both shrink and blanked, as five bytes have no offset 9.
        if (c.blanked) std::fill(expected.begin() + 9, expected.end(), ' ');
        EXPECT_EQ(tree.Read(file), expected);
    }
}
