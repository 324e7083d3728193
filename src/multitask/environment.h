// Multitasker detection and time-slice release.
//
// Finds out whether DESQview, Windows or OS/2 runs the program (or which DOS
// version it runs under) and installs the hooks that give idle time away
// while the program waits. Until detection has run the hooks do nothing.
#pragma once

#include <cstdint>

using HookProcedure = void (*)();

struct EnvironmentUnit {
    // 0 plain DOS, 1 DESQview, 2 DOS 5 or later, 3 Windows, 4 OS/2.
    std::uint8_t envKind = 0;
    HookProcedure timeSliceHook = nullptr;
    HookProcedure enterCriticalHook = nullptr;
    HookProcedure leaveCriticalHook = nullptr;
};
extern EnvironmentUnit environment;

// Calls the time-slice hook when one is installed.
void GiveTimeSlice();
