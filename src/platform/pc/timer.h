// The host interval timer behind IRQ 0: it raises the clock tick at the PC's
// rate (1193182 / 65536, about 18.2 a second) from a POSIX signal, so the
// handler on vector 8 runs while the main line is anywhere, as on the PC.
//
// The timer signal is aimed at the thread that starts the timer and is
// installed with SA_RESTART, so interrupted system calls resume; a sleep
// (nanosleep) still returns early with EINTR, and the program's Delay goes
// back to sleep. Ticks that came due while the process was not scheduled are
// counted by the timer's overrun and delivered too.
#pragma once

#include <string>

namespace platform {

constexpr double kTicksPerSecond = 1193182.0 / 65536.0;
// One tick in nanoseconds.
constexpr long kTickNanoseconds = static_cast<long>(1e9 / kTicksPerSecond);

// Starts the timer; false, with the reason in `problem`, when the host
// refuses one.
bool StartHostTimer(std::string* problem = nullptr);
// Stops it and puts the signal's previous disposition back.
void StopHostTimer();
bool HostTimerRunning();

}  // namespace platform
