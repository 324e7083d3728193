// The program driver: the banner and the counting run from TALM.CFG to
// OLDDLS.TXT.
#pragma once

#include <cstdint>

#include "base/text.h"

struct DriverUnit {
    std::int16_t listingIndex = 0;
    PathText listingPath;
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
