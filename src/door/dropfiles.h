// The drop-file readers: what the BBS wrote about the caller, read into the
// session record.
//
// Line files (one item a line, each BBS with its own order) go through one
// reader steered by their row of kLineDropFiles; record files (PCBoard.Sys,
// LastUser.Dat) through one steered by a RecordFormat; the fixed layout with
// its MBF time field (PCBoard.Sys through /1, Auntie.Sys) and GTUSER.BBS have
// their own.
// The file is found in the directory written after the switch, whatever case
// the BBS gave its name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"

// Where the items every line file gives are: the line of each (from 1; 0
// for none) and, for the port, the column of its digit.
struct LineLayout {
    bool hasScreenLines = false;
    bool timeInMinutes = true;
    std::uint8_t nameLine = 0;
    std::uint8_t timeLine = 0;
    std::uint8_t linesLine = 0;
    std::uint8_t portLine = 0;
    std::uint8_t portColumn = 0;
};

// What a line file tells beyond the common items, read after them.
enum class ExtraStep : std::uint8_t {
    kNone,
    // The last name on line 8, after the first name.
    kLastNameOnLine8,
    // Chain.Txt: the caller's number (line 1) and real name (line 3); a
    // line 15 that begins with 0 is a local session.
    kChainTxtCaller,
    // "LOCAL" on line 28 is a local session.
    kLocalOnLine28,
    // Jumper.Dat: the last name on line 6, the city (line 3) as the caller's
    // information.
    kLastNameAndCity,
    // "LOCAL" on line 2 is a local session.
    kLocalOnLine2,
    // SFDoors.Dat: the caller's number (line 1); a line 5 that begins with 0
    // is a local session.
    kSfDoorsCaller,
    // DOOR32.SYS: the comm type and the handle of the caller's line.
    kDoor32CommLines,
};

// One line drop file: the switch that reads it, its name as its BBS writes
// it, its layout and its extra step.
struct LineDropFile {
    char letter = 0;
    std::string_view name;
    LineLayout layout;
    ExtraStep extraStep = ExtraStep::kNone;
};

// Every line drop file; a new one is one row here.
inline constexpr LineDropFile kLineDropFiles[] = {
    {.letter = '2',
     .name = "Jumper.Dat",
     .layout = {.nameLine = 5, .timeLine = 8, .portLine = 9, .portColumn = 4},
     .extraStep = ExtraStep::kLastNameAndCity},
    {.letter = '4',
     .name = "Chain.Txt",
     .layout = {.hasScreenLines = true,
                .timeInMinutes = false,
                .nameLine = 2,
                .timeLine = 16,
                .linesLine = 10,
                .portLine = 21,
                .portColumn = 1},
     .extraStep = ExtraStep::kChainTxtCaller},
    {.letter = '5', .name = "CurrUser.BBS", .layout = {.nameLine = 1, .timeLine = 13, .portLine = 6, .portColumn = 1}},
    {.letter = '6',
     .name = "SFDoors.Dat",
     .layout = {.nameLine = 2, .timeLine = 7, .portLine = 6, .portColumn = 1},
     .extraStep = ExtraStep::kSfDoorsCaller},
    // DOOR.SYS of the first layout: the port's digit begins line 2.
    {.letter = 'D', .name = "Door.Sys", .layout = {.nameLine = 1, .timeLine = 4, .portLine = 2, .portColumn = 1}},
    {.letter = 'F',
     .name = "UserInfo.Txt",
     .layout = {.timeInMinutes = false, .nameLine = 1, .timeLine = 4, .portLine = 5, .portColumn = 1}},
    {.letter = 'G',
     .name = "CallInfo.BBS",
     .layout = {.hasScreenLines = true, .nameLine = 1, .timeLine = 5, .linesLine = 23, .portLine = 25, .portColumn = 1},
     .extraStep = ExtraStep::kLocalOnLine28},
    {.letter = 'H',
     .name = "Info.Txt",
     .layout = {.nameLine = 1, .timeLine = 7, .portLine = 3, .portColumn = 1},
     .extraStep = ExtraStep::kLocalOnLine2},
    {.letter = 'M',
     .name = "Number.Txt",
     .layout = {.timeInMinutes = false, .nameLine = 1, .timeLine = 4, .portLine = 5, .portColumn = 1}},
    // The node's digit after /R names DorInfo<digit>.Def instead.
    {.letter = 'R',
     .name = "DoorInfo.Def",
     .layout = {.nameLine = 7, .timeLine = 12, .portLine = 4, .portColumn = 4},
     .extraStep = ExtraStep::kLastNameOnLine8},
    // DOOR.SYS of the second layout, the one of today's BBSes: "COMn:" on
    // line 1.
    {.letter = 'S',
     .name = "Door.Sys",
     .layout =
         {.hasScreenLines = true, .nameLine = 10, .timeLine = 19, .linesLine = 21, .portLine = 1, .portColumn = 4}},
    // DOOR32.SYS, the drop file of today's BBS packages for native doors.
    {.letter = 'V',
     .name = "Door32.Sys",
     .layout = {.nameLine = 6, .timeLine = 9},
     .extraStep = ExtraStep::kDoor32CommLines},
    {.letter = 'W',
     .name = "CallInfo.BBS",
     .layout = {.hasScreenLines = true, .nameLine = 1, .timeLine = 5, .linesLine = 23, .portLine = 29, .portColumn = 4},
     .extraStep = ExtraStep::kLocalOnLine28},
};

// The line drop file the switch with this letter (upper case) reads;
// nullptr when it reads none.
constexpr const LineDropFile* FindLineDropFile(char letter) {
    for (const LineDropFile& file : kLineDropFiles)
        if (file.letter == letter) return &file;
    return nullptr;
}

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
// /P
constexpr RecordFormat pcboardSys{.nameOffset = 84, .nameLength = 25, .timeOffset = 109, .portOffset = 125};
// /O
constexpr RecordFormat lastUserDat{.nameOffset = 104,
                                   .nameLength = 32,
                                   .timeOffset = 1030,
                                   .hasScreenLines = true,
                                   .linesOffset = 173,
                                   .portOffset = 1026,
                                   .localOffset = 1024,
                                   .lastUserStyle = true};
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

// Reads `file` under its own name, or under `fileName` when one is given.
void ReadLineDropFile(const LineDropFile& file, std::string_view parameter, std::string_view fileName = {});
// Line n (from 1) of the line drop file `file`, from the top of the file;
// an empty line past its end.
LineText ReadDropLine(std::string_view file, std::uint8_t n);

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
