// The clock unit: the clock-tick counters, the start date and time, the
// program's directory, DOS's busy flag, and the environment detection run at
// start-up. Its exit handler gives the clock tick back.
//
// All time spans are counted in clock ticks, about 18.2 a second; 1092 ticks
// are a minute.
#pragma once

#include <cstdint>
#include <string>

#include "base/shared_counter.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/memory.h"
#include "platform/process.h"

struct ClockUnit {
    // Shared with the tick handler, so never torn when read or written.
    SharedCounter<std::int32_t> tickCount{0};
    SharedCounter<std::int32_t> idleTicks{0};
    std::uint16_t startYear = 0, startMonth = 0, startDay = 0;
    std::uint16_t startHour = 0, startMinute = 0, startSecond = 0;
    // Drive and directory of the program file, with its trailing backslash
    // (at most 67 characters).
    std::string programDir;
    // DOS's busy flag; the byte there reads 0 when no DOS function is in
    // progress. Null until the clock unit has started.
    platform::FarPointer inDosFlag;
    // Vector 8 as it was before TimerTick took it.
    platform::FarPointer savedTimerVector;
    // The exit handler that was current when RestoreTimerVector was linked.
    platform::ExitProcedure savedExitProc = nullptr;
};
extern ClockUnit clockUnit;

constexpr std::size_t kProgramDirLength = 67;

// The clock unit's start-up step, first of the program's own units.
void StartClockService();
// The clock-tick handler on vector 8.
void TimerTick(platform::Registers& regs);
// Enters a saved interrupt handler as the processor would, so that its
// interrupt return comes back here.
void CallOldHandler(platform::FarPointer handler);
// Its exit handler: vector 8 gets its previous handler back.
void RestoreTimerVector();
// Asks DOS where its busy flag is.
void LocateInDosFlag();

// True when DOS is not busy, so idle time may be given away.
bool DosIsIdle();
