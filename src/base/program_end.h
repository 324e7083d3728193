// How the program ends: the exit-procedure chain, the end itself, and the
// address a run-time error shows. Plain C++: every room can end the program.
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

// The "SSSS:OOOO" location shown for a source location.
void RunErrorLocation(const SourceLocation& where, std::uint16_t& segment, std::uint16_t& offset);

}  // namespace platform
