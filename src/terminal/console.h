// The terminal unit: prepares the local console at start-up and puts it back
// at every end of the program.
#pragma once

#include <cstdint>

struct TerminalUnit {
    std::uint8_t savedConsoleAttr = 0x07;
};
extern TerminalUnit terminal;

void TerminalStart();
void TerminalExit();
