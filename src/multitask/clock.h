// The clock unit: the clock-tick counters, the start date and time, the
// program's directory, DOS's busy flag, and the environment detection run at
// start-up. Its exit handler gives the clock tick back.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

struct ClockUnit {
    // Shared with the tick handler, so never torn when read or written.
    std::atomic<std::int32_t> tickCount{0};
    std::atomic<std::int32_t> idleTicks{0};
    std::uint16_t startYear = 0, startMonth = 0, startDay = 0;
    std::uint16_t startHour = 0, startMinute = 0, startSecond = 0;
    std::string programDir;
    // DOS's busy flag; reads 0 when no DOS function is in progress.
    const volatile std::uint8_t* inDosFlag = nullptr;
};
extern ClockUnit clockUnit;

// The clock unit's start-up step, first of the program's own units.
void StartClockService();
// Its exit handler.
void RestoreTimerVector();

// True when DOS is not busy, so idle time may be given away.
bool DosIsIdle();
