// The drop-file readers: what the BBS wrote about the caller, read into the
// session record.
//
// Line files (one item a line, each BBS with its own order) go through one
// reader steered by a LineFormat; record files (PCBoard.Sys, LastUser.Dat)
// through one steered by a RecordFormat; the fixed layout with its MBF time
// field (PCBoard.Sys through /1, Auntie.Sys) and GTUSER.BBS have their own.
// The file is found in the directory written after the switch, whatever case
// the BBS gave its name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text.h"

struct LineFormat {
    bool hasScreenLines = false;
    bool timeInMinutes = true;
    std::uint8_t nameLine = 0;
    std::uint8_t timeLine = 0;
    std::uint8_t linesLine = 0;
    std::uint8_t portLine = 0;
    std::uint8_t portColumn = 0;
    std::uint8_t extraStep = 0;
};

// One format per switch. Settings: screen lines?, time in minutes?, name
// line, time line, screen-length line, port line, port column, extra step.
namespace LineFormats {
constexpr LineFormat jumperDat{false, true, 5, 8, 0, 9, 4, 4};        // /2
constexpr LineFormat chainTxt{true, false, 2, 16, 10, 21, 1, 2};      // /4
constexpr LineFormat currUserBbs{false, true, 1, 13, 0, 6, 1, 0};     // /5
constexpr LineFormat sfDoorsDat{false, true, 2, 7, 0, 6, 1, 6};       // /6
constexpr LineFormat doorSysFirst{false, true, 1, 4, 0, 2, 1, 0};     // /D
constexpr LineFormat userInfoTxt{false, false, 1, 4, 0, 5, 1, 0};     // /F
constexpr LineFormat callInfoBbsG{true, true, 1, 5, 23, 25, 1, 3};    // /G
constexpr LineFormat infoTxt{false, true, 1, 7, 0, 3, 1, 5};          // /H
constexpr LineFormat numberTxt{false, false, 1, 4, 0, 5, 1, 0};       // /M
constexpr LineFormat dorInfoDef{false, true, 7, 12, 0, 4, 4, 1};      // /R
constexpr LineFormat doorSysSecond{true, true, 10, 19, 21, 1, 4, 0};  // /S
constexpr LineFormat callInfoBbsW{true, true, 1, 5, 23, 29, 4, 3};    // /W
constexpr LineFormat door32Sys{false, true, 6, 9, 0, 0, 0, 7};        // /V
}  // namespace LineFormats

struct RecordFormat {
    std::uint16_t nameOffset = 0;
    std::uint8_t nameLength = 0;
    std::uint16_t timeOffset = 0;
    bool hasScreenLines = false;
    std::uint16_t linesOffset = 0;
    std::uint16_t portOffset = 0;
    std::uint16_t localOffset = 0;
    bool lastUserStyle = false;
};

namespace RecordFormats {
constexpr RecordFormat pcboardSys{84, 25, 109, false, 0, 125, 0, false};         // /P
constexpr RecordFormat lastUserDat{104, 32, 1030, true, 173, 1026, 1024, true};  // /O
}  // namespace RecordFormats

struct DropFilesUnit {
    // GTUSER.BBS's name; the directory from the switch is put in front of it.
    PathText gtUserFileName = "GTUSER.BBS";
    // The line file being read, with its directory.
    PathText lineFileName;
    // The drop file reports a local session (port 0 or "LOCAL"); the end of
    // the command line makes the session local then.
    bool dropFileSaysLocal = false;
    // Full name of the record drop file read last, for the exit handler.
    PathText recordDropFilePath;
    // The descriptor DOOR32.SYS names as the caller's line (a socket or a
    // serial line the BBS keeps open for the program); -1 when none. It goes
    // behind the session's port once the command line has settled the port.
    int handedLineFd = -1;
    // Where the drop file keeps the port, in the sysop's words ("line 2 of
    // C:\NODE\DOOR.SYS (\"38400\")"), when it was read for the port; and
    // whether it named one (1-4) or a local session. A caller left without
    // a line is told where the port came from.
    std::string portField;
    bool portFieldNamed = false;
    // The drop file was DOOR.SYS read by /D, but its line 1 names the port
    // ("COM1:"), as the 52-line layout that /S reads does.
    bool doorSysWantsS = false;
};
extern DropFilesUnit dropFiles;

// For the sysop's line about a port that has no line: where the drop file
// put the port and, for a DOOR.SYS of the other layout, the switch that
// reads it. Empty when the port did not come from the drop file.
std::string DropFilePortAdvice();

// Stores a session time learned from a drop file: two minutes less than the
// BBS reports, never less than 8, capped by /Z and by 90.
void SetTimeLeft(std::int16_t minutes);

// A caller on the port with this 0-based index (0 is COM1). COM2 and COM4
// share IRQ 3; the other ports keep the session's IRQ.
void StoreRemotePort(std::int16_t index);

// A switch's value: the parameter without its slash and letter and without
// one ":" after them.
LineText StripSwitch(std::string_view parameter);

// Refuses a second drop file, puts the directory written after the switch in
// front of `name` and checks that the file is there; ends the program
// through RaiseError otherwise.
void LocateDropFile(std::string_view parameter, PathText& name);

void ReadLineDropFile(std::string_view fileName, const LineFormat& format, std::string_view parameter);
// Line n (from 1) of the line file being read, from the top of the file; an
// empty line past its end.
LineText ReadDropLine(std::uint8_t n);

void ReadRecordDropFile(std::string_view fileName, const RecordFormat& format, std::string_view parameter);
void ReadFixedDropFile(std::string_view fileName, std::string_view parameter);
void ReadGtUserFile(std::string_view parameter);

// The n-th blank-separated word of a line; a line with fewer words gives its
// last one.
LineText NthWord(std::string_view line, int n);
// A name field of a record: up to its first NUL byte if it has one, else
// without the blanks at both ends.
LineText CleanName(std::string_view field);
// A 4-byte Microsoft Binary Format single-precision number.
double MbfValue(const unsigned char bytes[4]);
