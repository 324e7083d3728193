// The terminal unit: prepares the local console at start-up and puts it back
// at every end of the program.
#pragma once

#include <cstdint>

#include "platform/process.h"

// Why TimeoutExit ended the run, for the sysop's report.
enum class TimeoutCause : std::uint8_t { kNone, kCarrierDropped, kNoInput };

struct TerminalUnit {
    // The console's text attribute when the unit started.
    std::uint8_t savedConsoleAttr = 0x07;
    // The exit handler that was current when TerminalExit was linked.
    platform::ExitProcedure savedExitProc = nullptr;
    TimeoutCause timeoutCause = TimeoutCause::kNone;
};
extern TerminalUnit terminal;

// Chooses direct screen writes when no multitasker runs, remembers the
// console's attribute and links TerminalExit.
void TerminalStart();
// The exit for a dead line, taken by SendChar: the local screen says why
// ("Carrier Dropped." or, with the carrier still there, "No input for 2
// minutes."), the caller is sent nothing, and the program ends with exit code
// 0 through the exit handlers.
[[noreturn]] void TimeoutExit();
// Leaves the bottom row of the local screen blank, the cursor at its start
// and the console's normal attribute in force.
void TerminalExit();
