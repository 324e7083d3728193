#include "terminal/console.h"

#include "platform/process.h"

TerminalUnit terminal;

namespace {
platform::ExitProcedure prevExitHandlerTerminal = nullptr;
}

void TerminalStart() {
    prevExitHandlerTerminal = platform::ExitProc();
    platform::ExitProc() = TerminalExit;
}

void TerminalExit() {
    platform::ExitProc() = prevExitHandlerTerminal;
}
