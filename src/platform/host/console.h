// The text console of the virtual PC and the process's standard output.
//
// Both channels end on the host's standard output, in the order they were
// written, so that a run without a terminal (cron, a test) finds everything
// the local screen showed on standard output. When standard output is a
// terminal the console's window, cursor and colour operations become the
// terminal's control sequences, and every write reaches it at once; when it
// is not, they write nothing and the console writes plain text in blocks
// (64 KiB, or whatever has waited 100 ms), and at every end of the run.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::console {

// Writes to the console (the screen driven directly).
[[nodiscard]] std::uint16_t Write(std::string_view text);
// Writes to the process's standard output channel.
[[nodiscard]] std::uint16_t WriteStdout(std::string_view text);
// Hands everything written so far to the host. A failed host write (a full
// disk, a closed pipe) gives 101, write error, and so does every write and
// flush after it: text after a lost piece would only mislead.
[[nodiscard]] std::uint16_t Flush();
// Hands everything written so far to the host where nobody can act on the
// result (before a line for the sysop on standard error, so a log that
// takes both keeps their order); a failure is kept for the next write or
// flush, which gives 101.
void FlushUnchecked();

// For signal handlers of the main thread, which may interrupt a console
// operation anywhere: each writes only while none is under way.
// The clock tick: writes out text that has waited 100 ms or more; one that
// falls inside an operation leaves the check to the next write.
void FlushHeldTooLong();
// A signal that ends the run: writes out whatever waits.
void FlushBeforeSignalEnd();
// How many writes and flushes the screen has had. The screen is no file, but
// its use is an operation like a file's: a file failure from before it is no
// longer what a run-time error is about (the file services count it so).
std::uint64_t ScreenOperations();

// Console state and operations, in the terms of a DOS text console.
std::uint8_t TextAttr();
void SetTextAttr(std::uint8_t attr);
std::uint8_t NormAttr();
bool DirectVideo();
void SetDirectVideo(bool on);
// Window in 1-based columns and rows; the full screen is 1,1,80,25.
void Window(int left, int top, int right, int bottom);
void GotoXY(int column, int row);
void ClrEol();
void ClrScr();

// Points the host side at a file descriptor (tests; the default is 1) and
// resets the console state.
void Init(int fd = 1);

}  // namespace platform::console
