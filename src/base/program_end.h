// How the program ends: the exit-procedure chain, the end itself and the
// run-time error, with the address it shows. Plain C++: every room can end
// the program.
#pragma once

#include <cstdint>

#include "base/source_location.h"

namespace platform {

using ExitProcedure = void (*)();

// The current exit procedure. A unit that must clean up saves the value found
// here at its start and installs its own; its handler first puts the saved one
// back, then does its work. The runtime calls whatever is current until the
// chain is empty.
ExitProcedure& ExitProc();

// Thrown to unwind to RunProgram; carries the exit code.
struct ProgramEnd {
    int exitCode;
    // Non-zero for a run-time error: the line "Runtime error ..." follows the
    // exit chain.
    int runtimeError = 0;
    std::uint16_t segment = 0;
    std::uint16_t offset = 0;
};

// Ends the program with an exit code; the exit chain runs.
[[noreturn]] void Halt(int exitCode);

// Ends the program through the run-time error path. The code location is
// derived from the source location of the failed operation, so it is the same
// from run to run of the same build.
[[noreturn]] void RunError(int code, SourceLocation where = SourceLocation::current());

// Called with the code of every run-time error as it is raised, before the
// program unwinds: the program's lifecycle tells the sysop there which file
// failed and why, while the file is still as the failure found it. None is
// set until the lifecycle sets one.
using RunErrorReport = void (*)(int code);
void SetRunErrorReport(RunErrorReport report);

// The "SSSS:OOOO" location shown for a source location.
void RunErrorLocation(const SourceLocation& where, std::uint16_t& segment, std::uint16_t& offset);

}  // namespace platform
