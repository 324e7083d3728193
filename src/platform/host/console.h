// The text console of the virtual PC and the process's standard output.
//
// Both channels end on the host's standard output, in the order they were
// written, so that a run without a terminal (cron, a test) finds everything
// the local screen showed on standard output. When standard output is a
// terminal the console's window, cursor and colour operations become the
// terminal's control sequences; when it is not, they write nothing and the
// console writes plain text.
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
