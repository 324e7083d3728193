// The program driver: the banner and the counting run from TALM.CFG to
// OLDDLS.TXT.
#pragma once

#include <array>
#include <cstdint>

#include "base/text.h"
#include "counter/config.h"

struct DriverUnit {
    std::int16_t listingIndex = 0;
    PathText listingPath;
    // The listings given to the Hall of Fame so far this run.
    std::array<bool, kMaxListings> hallOfFameNoted{};
    // The log of a stopped night of a LOG= line, as its journal names it.
    FurtherLog stoppedLog;
};
extern DriverUnit driver;

void PrintBanner();
// Everything after the units' start-up: banner, counting run, exit code 0.
void RunCounter();
// Whether the journal's stopped night reached its archive, which the
// rotation alone then finishes.
bool NightArchived();
// The counting run itself, from TALM.CFG to OLDDLS.TXT, or the end of a night
// that an earlier run left unfinished.
void RunCountingNight();
