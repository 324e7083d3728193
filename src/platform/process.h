// The process services of the virtual PC: command-line parameters, the
// environment, the exit-procedure chain, program end and the run-time error
// path (raised by RunError, base/program_end.h; here it is reported and
// ended).
//
// A program end (Halt, a run-time error) does not leave the process from where
// it happens: it unwinds to RunProgram, which runs the exit chain and returns
// the exit code. That keeps whole runs testable in-process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/program_end.h"
#include "base/source_location.h"
#include "platform/host/environment.h"

namespace platform {

// A result checked as a success: a file failure recorded before it is not
// what a later run-time error is about (failure.h).
void ForgetFileFailure();

// The run-time error path for an operation that reports a DOS-style result:
// nothing happens for 0, any other value ends the program with that number.
inline void CheckIo(int result, SourceLocation where = SourceLocation::current()) {
    if (result != 0) RunError(result, where);
    ForgetFileFailure();
}

// Runs the program's main procedure as the DOS runtime would: parameters and
// environment in place, the exit chain run at every end, the run-time error
// line written after it. Returns the exit code. From its start, a run-time
// error that a file operation's failure caused tells standard error which
// file it was, on both sides, and why.
int RunProgram(int argc, char** argv, void (*programMain)());

// Parameters: ParamStr(0) is the program file as started, 1..ParamCount() the
// arguments.
int ParamCount();
std::string ParamStr(int index);
void SetParameters(std::vector<std::string> params);

// The program file's name as DOS hands it to the running program: the host
// file of the running process (/proc/self/exe, else the first argument) as a
// full DOS path on the mapped drive whose root holds it, in upper case, e.g.
// C:\USR\LOCAL\BIN\TALLYMERE. When no mapped drive holds it, DOS could not
// have named it: the bare upper-case file name is returned, which a caller
// expanding it takes to be in the current directory.
std::string ProgramFileName();

}  // namespace platform
