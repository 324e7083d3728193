// A run that must change no file (the dry run). Every step that would
// create, write, cut, rename, erase or re-stamp a file, and every open for
// writing, ends the program instead: one line on standard error, exit code
// 1. Opens for reading, searches and changes of directory go on as usual.
// It is a safety net: the dry run itself never asks for such a step.
#pragma once

#include <string_view>

#include "platform/dos/failure.h"

namespace platform {

// From here on the run is read-only. It also talks to no caller: the
// caller's lines (TALLYMERE_COM1 ... COM8) are not opened, so a socket or
// a terminal handed over is left exactly as it was.
void StartReadOnlyRun();
bool ReadOnlyRun();
// For tests, which run on in the same process.
void EndReadOnlyRun();

// Whether a file step changes what is on the disk.
bool StepChangesFiles(FileStep step);

// In a read-only run, ends the program: `what` ("create", "open for
// writing") was about to happen to `dosName`. Otherwise does nothing.
void RefuseInReadOnlyRun(std::string_view what, std::string_view dosName);

}  // namespace platform
