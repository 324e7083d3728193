// SetTimeLeft: the session time from a drop file, with its margin, floor
// and caps.
#include <gtest/gtest.h>

#include <vector>

#include "door/cmdline.h"
#include "door/dropfiles.h"
#include "session/session.h"
#include "support/program_state.h"

// Sets the command line's cap, calls SetTimeLeft and reads the result from session, with fresh
// program state for each row.
TEST(SessionTime, SetTimeLeft) {
    struct Case {
        bool capGiven;
        std::uint8_t cap;
        std::int16_t minutes;
        std::int16_t stored;
    };
    // Two minutes come off, then the result is held between 8 and 90: 11 gives 9. A cap of 2 or
    // more, less its own two minutes, applies last and may go below 8: cap 2 gives 0. Caps 0 and 1
    // change nothing.
    const std::vector<Case> cases = {
        {false, 0, 5, 8},  {false, 0, 10, 8},     {false, 0, 11, 9},   {false, 0, 200, 90},
        {false, 0, -3, 8}, {false, 0, 32767, 90}, {true, 30, 60, 28},  {true, 1, 60, 58},
        {true, 0, 60, 58}, {true, 2, 60, 0},      {true, 255, 60, 58}, {true, 30, 5, 8},
    };
    for (const Case& c : cases) {
        testing_support::FreshProgramState();
        commandLine.timeCapGiven = c.capGiven;
        commandLine.timeCapMinutes = c.cap;
        SetTimeLeft(c.minutes);
        EXPECT_TRUE(session.timeLeftKnown);
        EXPECT_EQ(session.timeLeftMinutes, c.stored) << c.minutes << " with cap " << int(c.cap) << " " << c.capGiven;
    }
    testing_support::FreshProgramState();
}
