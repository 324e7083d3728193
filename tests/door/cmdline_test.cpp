// The command line: switches, the /I port, the F and A parameters, the
// decision between a local session and a caller, and its errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/door_fixture.h"

using door_testing::Crlf;
using door_testing::DoorTest;
using door_testing::LineFile;
using door_testing::Outcome;

namespace {

using Args = std::vector<std::string>;

// The port fields of the session after a command line.
struct Port {
    bool localMode;
    std::int16_t portIndex;
    std::uint8_t irq;
    std::uint16_t base;
    std::uint16_t vector;
    std::uint8_t masterMask;
    std::uint8_t slaveMask;
    bool onSlave;
    std::uint8_t commOptions;
};

void ExpectPort(const Port& want) {
    EXPECT_EQ(session.localMode, want.localMode);
    EXPECT_EQ(session.localEcho, !want.localMode);
    EXPECT_EQ(session.portIndex, want.portIndex);
    EXPECT_EQ(session.irqNumber, want.irq);
    EXPECT_EQ(session.uartBase, want.base);
    EXPECT_EQ(session.irqVector, want.vector);
    EXPECT_EQ(session.picMasterMask, want.masterMask);
    EXPECT_EQ(session.picSlaveMask, want.slaveMask);
    EXPECT_EQ(session.irqOnSlave, want.onSlave);
    EXPECT_EQ(session.commOptions, want.commOptions);
}

constexpr Port kUntouchedLocal{true, 0, 4, 0x3F8, 0x0C, 0xEF, 0x00, false, 0};

}  // namespace

using CommandLine = DoorTest;

TEST_F(CommandLine, PortsAndModes) {
    struct Case {
        Args args;
        Port port;
    };
    tree.Write("Door.Sys", LineFile(31, {{1, "COM0:"}, {10, "SYSOP"}, {19, "60"}, {21, "24"}}));
    const std::vector<Case> cases = {
        {{}, kUntouchedLocal},
        {{"/C:1"}, {false, 0, 4, 0x3F8, 0x0C, 0xEF, 0x00, false, 0}},
        {{"/C:2"}, {false, 1, 3, 0x2F8, 0x0B, 0xF7, 0x00, false, 0}},
        {{"/c:3"}, {false, 2, 4, 0x3E8, 0x0C, 0xEF, 0x00, false, 0}},
        {{"/C:4"}, {false, 3, 3, 0x2E8, 0x0B, 0xF7, 0x00, false, 0}},
        // The last character counts.
        {{"/C:12"}, {false, 1, 3, 0x2F8, 0x0B, 0xF7, 0x00, false, 0}},
        {{"/I:A:02E8"}, {false, 0, 10, 0x2E8, 0x72, 0xFB, 0xFB, true, 1}},
        {{"/i:5:03e8"}, {false, 0, 5, 0x3E8, 0x0D, 0xDF, 0x00, false, 1}},
        {{"/I:f:D800"}, {false, 0, 15, 0xD800, 0x77, 0xFB, 0x7F, true, 1}},
        {{"/L"}, kUntouchedLocal},
        // A drop file that reports a local session makes /C after it void.
        {{"/S", "/C:2"}, kUntouchedLocal},
        {{"/S", "/I:3:02F8"}, kUntouchedLocal},
        // The F parameter: "-" wins over "+"; "@" independently.
        {{"Fossil-+@"}, {true, 0, 4, 0x3F8, 0x0C, 0xEF, 0x00, false, 5}},
        {{"F+"}, {true, 0, 4, 0x3F8, 0x0C, 0xEF, 0x00, false, 2}},
        {{"f@", "F-"}, {true, 0, 4, 0x3F8, 0x0C, 0xEF, 0x00, false, 5}},
        {{"/C:2", "F-@"}, {false, 1, 3, 0x2F8, 0x0B, 0xF7, 0x00, false, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ResetDoorUnits();
        Outcome o = Parse(c.args);
        ASSERT_TRUE(o.returned) << "ended with " << o.exitCode << ": " << LoggedMessage();
        ExpectPort(c.port);
    }
}

TEST_F(CommandLine, TimeLeft) {
    struct Case {
        Args args;
        bool known;
        std::int16_t minutes;
    };
    tree.Write("Door.Sys", LineFile(31, {{1, "COM1:"}, {10, "JOHN DOE"}, {19, "60"}, {21, "24"}}));
    const std::vector<Case> cases = {
        {{}, false, 0},
        {{"/Z:30"}, true, 28},
        {{"/Z:100"}, true, 90},
        {{"/Z:2"}, true, 0},
        // A cap of 0 or 1 wraps round when 2 is taken off, and caps nothing.
        {{"/Z:0"}, true, 90},
        {{"/Z:1"}, true, 90},
        // Above 255 the cap is held at 255 rather than wrapped to 44.
        {{"/Z:300"}, true, 90},
        {{"/Z:$1E"}, true, 28},
        // A negative cap is a number too: its low 8 bits count.
        {{"/Z:-5"}, true, 90},
        {{"/Z:-226"}, true, 28},
        // Before the drop file the cap steers SetTimeLeft; after it, it
        // corrects what the file gave.
        {{"/Z:30", "/S"}, true, 28},
        {{"/S", "/Z:30"}, true, 28},
        {{"/S", "/Z:1"}, true, 58},
        {{"/S"}, true, 58},
        // /9 reads nothing, so the cap has nothing to correct.
        {{"/9", "/Z:30"}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ResetDoorUnits();
        Outcome o = Parse(c.args);
        ASSERT_TRUE(o.returned) << "ended with " << o.exitCode << ": " << LoggedMessage();
        EXPECT_EQ(session.timeLeftKnown, c.known);
        EXPECT_EQ(session.timeLeftMinutes, c.minutes);
        EXPECT_EQ(session.timeLeftTicks.load(), c.known ? c.minutes * 1092 : 1440 * 1092);
    }
}

TEST_F(CommandLine, OtherSettings) {
    tree.MakeDir("HOF");
    Outcome o =
        Parse({"/N:John_Smith", "/Q", "/K", "/B", "/A:$10", "/X:19", "/Y:C:\\HOF\\FAME.DAT", "/e", "/J:x", "/.", "A+"});
    ASSERT_TRUE(o.returned) << LoggedMessage();
    EXPECT_EQ(session.userName, "John Smith");
    EXPECT_TRUE(session.userNameKnown);
    EXPECT_TRUE(commandLine.nameSwitchGiven);
    EXPECT_TRUE(session.quietLocal);
    EXPECT_FALSE(session.carrierWatch);
    EXPECT_TRUE(commandLine.switchB);
    EXPECT_TRUE(commandLine.switchAGiven);
    EXPECT_EQ(commandLine.switchATime, 16);
    EXPECT_EQ(session.hallOfFameLimit, 19);
    EXPECT_TRUE(commandLine.aPlusFlag);
    EXPECT_EQ(session.hallOfFamePath, "C:\\HOF\\FAME.DAT");

    ResetDoorUnits();
    o = Parse({"/A", "/N:"});
    ASSERT_TRUE(o.returned) << LoggedMessage();
    EXPECT_EQ(commandLine.switchATime, 10);
    EXPECT_FALSE(commandLine.nameSwitchGiven);
    EXPECT_TRUE(session.userName.empty());
    EXPECT_FALSE(commandLine.aPlusFlag);

    // Without /Y the Hall of Fame sits in the program's directory.
    ResetDoorUnits();
    o = Parse({"A"});
    ASSERT_TRUE(o.returned);
    EXPECT_EQ(session.hallOfFamePath, "C:\\DOORS\\");
    EXPECT_FALSE(commandLine.aPlusFlag);
}

TEST_F(CommandLine, DropFileNamesFromTheSwitch) {
    struct Case {
        Args args;
        std::string file;  // in the tree
        std::string name;  // the caller's name that proves it was read
        bool lastUser = false;
        char node = 0;  // /R's node digit
    };
    const std::string dorInfo = LineFile(13, {{4, "COM1"}, {7, "JANE"}, {8, "ROE"}, {12, "30"}});
    const std::vector<Case> cases = {
        {{"/R1:C:\\BBS"}, "BBS/DORINFO1.DEF", "JANE ROE", false, '1'},
        {{"/R:C:\\BBS"}, "BBS/DOORINFO.DEF", "JANE ROE"},
        {{"/R"}, "DOORINFO.DEF", "JANE ROE"},
        {{"/R7"}, "dorinfo7.def", "JANE ROE", false, '7'},
        {{"/O0a"}, "LastUS0a.Dat", "LASTUSER NAME", true},
        {{"/OFF:C:\\BBS"}, "BBS/LASTUSFF.DAT", "LASTUSER NAME", true},
        // G is no hexadecimal digit: "0G" is the directory.
        {{"/O0G"}, "0G/LastUser.Dat", "LASTUSER NAME", true},
        {{"/O"}, "LASTUSER.DAT", "LASTUSER NAME", true},
    };
    std::string lastUser(1032, '\0');
    lastUser.replace(104, 13, "LASTUSER NAME");
    lastUser[1030] = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ResetDoorUnits();
        tree.Write(c.file, c.lastUser ? lastUser : dorInfo);
        Outcome o = Parse(c.args);
        ASSERT_TRUE(o.returned) << LoggedMessage();
        EXPECT_EQ(session.userName, c.name);
        EXPECT_EQ(commandLine.dorInfoNode, c.node);
        std::filesystem::remove(tree.Path(c.file));
    }
}

TEST_F(CommandLine, Errors) {
    struct Case {
        Args args;
        int code;
        std::string message;
    };
    tree.MakeDir("BBS");
    tree.Write("BBS/DOOR.SYS",
               LineFile(31, {{1, "COM1:"}, {2, "1"}, {4, "60"}, {10, "JOHN DOE"}, {19, "60"}, {21, "24"}}));
    const std::vector<Case> cases = {
        {{"xyz"}, 2, "Unknown or incorrect argument on command line."},
        {{"/"}, 2, ""},
        {{"/X"}, 2, ""},
        {{"/Y"}, 2, ""},
        {{"/Z"}, 2, ""},
        {{"/3"}, 3, "Opus-CBCS 1.13  file format not supported yet."},
        {{"/8"}, 3, "Sapphire BBS  file format not supported yet."},
        {{"/u"}, 3, "UBBS  file format not supported yet."},
        {{"/D"}, 4, "Unable to find Door.Sys.  Check implementation or notify Sysop."},
        {{"/D:C:\\BBS\\DOORS"}, 9, "C:\\BBS\\DOORS\\ is not a valid path."},
        {{"/D:C:\\BBS", "/S:C:\\BBS"}, 7, "Duplicate directives."},
        {{"/9", "/D:C:\\BBS"}, 7, ""},
        {{"/D:C:\\BBS", "/9"}, 7, ""},
        {{"/Q", "/Q"}, 7, ""},
        {{"/K", "/k"}, 7, ""},
        {{"/L", "/L"}, 7, ""},
        {{"/B", "/B"}, 7, ""},
        {{"/A", "/A:6"}, 7, ""},
        {{"/N:A", "/N:B"}, 7, ""},
        {{"/X:5", "/X:6"}, 7, ""},
        {{"/Y:HOF.DAT", "/Y:HOF.DAT"}, 7, ""},
        {{"/Z:5", "/Z:6"}, 7, ""},
        {{"/C:1", "/C:2"}, 7, ""},
        {{"/C:1", "/I:3:02F8"}, 7, ""},
        {{"/I:3:02F8", "/C:1"}, 7, ""},
        {{"/Y:C:\\NOWHERE\\HOF.DAT"}, 8, "Path/Filename for Hall of Fame is not valid."},
        // A directory gets the default Hall of Fame name, which is empty, so
        // no file can be made there.
        {{"/Y:C:\\BBS"}, 8, ""},
        {{"/X:abc"}, 11, "Invalid or missing numeric in /X:nn."},
        {{"/X:"}, 11, ""},
        {{"/X:20"}, 12, "Hall of Fame limit out of range, must be in 1-19."},
        {{"/X:0"}, 12, ""},
        {{"/X:257"}, 12, ""},
        {{"/C"}, 13, "Invalid or missing value in /C:n.  'n' should be 1-8"},
        {{"/C:9"}, 13, ""},
        {{"/C:0"}, 13, ""},
        {{"/L", "/C:1"}, 16, "/L can not be used with either /C or /I"},
        {{"/C:1", "/L"}, 16, ""},
        {{"/I:3:02F8", "/L"}, 16, ""},
        {{"/I:3:2F8"}, 17, "Invalid format in /I:i:nnnn."},
        {{"/I:G:02F8"}, 17, ""},
        {{"/I:3-02F8"}, 17, ""},
        {{"/I:3:02F80"}, 17, ""},
        {{"/I"}, 17, ""},
        {{"/I:3:02G8"}, 18, "02G8 is not a valid Hexadecimal address in /I statement."},
        {{"/A:x"}, 19, "Invalid numeric in /A:x."},
        {{"/A:4"}, 20, "/A timeleft should be at least 5."},
        {{"/Z:abc"}, 21, "Invalid or missing numeric in /Z:nn."},
        {{"/Z:"}, 21, ""},
        {{"/Z:5x"}, 21, ""},
        // No FOSSIL driver answers here (no port has a line).
        {{"/C:2", "F+@"}, 31, "Unable to find/initialize FOSSIL driver."},
        // COM5-COM8 have no standard UART address for the internal driver.
        {{"/C:5"}, 32, "COM5 has no standard UART address; give it with /I:i:nnnn or use a FOSSIL driver."},
        {{"/C:8", "F-"}, 32, "COM8 has no standard UART address; give it with /I:i:nnnn or use a FOSSIL driver."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ResetDoorUnits();
        Outcome o = Parse(c.args);
        EXPECT_FALSE(o.returned);
        EXPECT_EQ(o.exitCode, 255);
        EXPECT_EQ(LoggedCode(), c.code);
        if (!c.message.empty()) {
            EXPECT_EQ(LoggedMessage(), c.message);
        }
    }
}

TEST_F(CommandLine, NothingAfterAnErrorIsLookedAt) {
    Outcome o = Parse({"/Q", "bad", "/K", "/N:Late"});
    EXPECT_EQ(o.exitCode, 255);
    EXPECT_TRUE(session.quietLocal);
    EXPECT_TRUE(session.carrierWatch);
    EXPECT_TRUE(session.userName.empty());
}

TEST_F(CommandLine, DropFileSessionCorrectedByLaterSwitches) {
    // Chain.Txt says remote on COM1 but line 15 says local.
    tree.Write(
        "CHAIN.TXT",
        LineFile(30, {{1, "7"}, {2, "HANDLE"}, {3, "REAL NAME"}, {10, "24"}, {15, "0"}, {16, "3600"}, {21, "1"}}));
    Outcome o = Parse({"/C:2", "/4"});
    ASSERT_TRUE(o.returned) << LoggedMessage();
    // The port came from /C, the extra step still made the session local.
    EXPECT_EQ(session.portIndex, 1);
    EXPECT_TRUE(session.localMode);
    EXPECT_FALSE(session.localEcho);

    // A later /N corrects the drop file's name.
    ResetDoorUnits();
    o = Parse({"/4", "/N:Bob"});
    ASSERT_TRUE(o.returned) << LoggedMessage();
    EXPECT_EQ(session.userName, "Bob");
}

TEST_F(CommandLine, DoorUnitStartLinksTheExitHandlerFirst) {
    platform::SetParameters({"TALLYMER.EXE", "xyz"});
    EXPECT_THROW(DoorUnitStart(), platform::ProgramEnd);
    EXPECT_EQ(platform::ExitProc(), &DoorExitHandler);
}

TEST_F(CommandLine, LocalSessionIsTheSysops) {
    platform::SetParameters({"TALLYMER.EXE", "/N:John_Doe"});
    DoorUnitStart();
    EXPECT_EQ(session.userName, "SYSOP [LOCAL]");
}
