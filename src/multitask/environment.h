// Multitasker detection and time-slice release.
//
// Finds out whether DESQview, Windows (enhanced mode) or OS/2 runs the
// program, or which DOS version it runs under, and installs the hooks that
// give idle time away while the program waits and that bracket the UART
// interrupt's work with the multitasker's critical section. Detection runs
// once, from the clock unit's start-up; until then every hook does nothing.
#pragma once

#include <cstdint>

using HookProcedure = void (*)();

// What runs the program, numbered as the door kit numbers the kinds.
enum class EnvironmentKind : std::uint8_t {
    kDos = 0,
    kDesqview = 1,
    kDos5 = 2,
    kWindows = 3,
    kOs2 = 4,
};

void NoHook();

struct EnvironmentUnit {
    EnvironmentKind envKind = EnvironmentKind::kDos;
    // The UART interrupt calls the critical-section hooks; DESQview and
    // Windows only.
    bool criticalHooksOn = false;
    HookProcedure timeSliceHook = NoHook;
    HookProcedure enterCriticalHook = NoHook;
    HookProcedure leaveCriticalHook = NoHook;
    // tickCount at the last paced release.
    std::int32_t lastSliceTick = 0;
};
extern EnvironmentUnit environment;

// Detection steps, called by the clock unit's start-up in this order, each
// only when the ones before found nothing.
bool DetectDesqview();
bool DetectWindows();
void DetectDosVersion();

// The hook procedures. The paced ones (DesqviewPause, MultiplexReleaseSlice)
// make their request at most once every 4 clock ticks.
void DesqviewPause();
void DesqviewEnterCritical();
void DesqviewLeaveCritical();
void MultiplexReleaseSlice();
void MultiplexEnterCritical();
void MultiplexLeaveCritical();
void DosIdle();

// Calls the time-slice hook.
void GiveTimeSlice();
