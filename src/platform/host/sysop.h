// Lines for the sysop: the host's standard error, never the screen, beside
// the program's own output. Every layer tells the sysop through here.
#pragma once

#include <string_view>

namespace platform {

// Writes to the host's standard error as it stands. A failure is ignored:
// telling the sysop never ends or changes the run.
void WriteStandardError(std::string_view text);

// One line for the sysop: "tallymere: ", the text and the line end, in one
// write, so the lines of two threads never mix.
void TellSysop(std::string_view text);

}  // namespace platform
