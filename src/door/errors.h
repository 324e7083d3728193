// The door kit's error report and its exit handler.
//
// RaiseError ends a door session that cannot be set up: a report on the
// local screen (never to the caller), a five-line entry appended to the error
// log, a pause so the sysop can read it, and exit code 255 for the BBS.
// DoorExitHandler blanks PCBoard.Sys after a caller hung up, so the BBS does
// not take the stale record for a caller still on line.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "platform/process.h"

// The codes of the door kit's error report, shown as "ERROR n" on the
// screen and in the error log.
enum class ErrorCode : std::uint8_t {
    kBadArgument = 2,
    kNotSupported = 3,
    kDropFileMissing = 4,
    kDropFileBad = 5,
    kDuplicate = 7,
    kHallOfFamePath = 8,
    kBadPath = 9,
    kHallOfFameNumber = 11,
    kHallOfFameRange = 12,
    kPortNumber = 13,
    kLocalWithPort = 16,
    kIrqFormat = 17,
    kIrqAddress = 18,
    kSwitchANumber = 19,
    kSwitchARange = 20,
    // /Z:n with something other than a number after it.
    kTimeCapNumber = 21,
    kNoFossil = 31,
    // The internal UART driver was chosen for a port with no standard address
    // (COM5-COM8) and /I gave none.
    kNoUartAddress = 32,
};

struct ErrorReportUnit {
    // The pause that lets the sysop read the report before the BBS takes the
    // screen back; the door unit's start takes the host's setting
    // (TALLYMERE_REPORT_PAUSE_MS). Tests of the report in-process set it to 0.
    unsigned reportPauseMs = 5000;
    // The exit handler that was current when DoorExitHandler was linked.
    platform::ExitProcedure savedExitProc = nullptr;
};
extern ErrorReportUnit errorReport;

// The message for a code, with the text put in where it belongs; empty for a
// code that has none.
LineText ErrorMessage(ErrorCode code, std::string_view text);

// "Abnormal termination of program at " with the program's start time and
// date, as the error log's second line holds it.
LineText AbnormalTerminationLine();

[[noreturn]] void RaiseError(std::string_view text, ErrorCode code);

// Links DoorExitHandler at the head of the exit chain.
void LinkDoorExitHandler();
void DoorExitHandler();
