#include "terminal/console.h"

#include "multitask/environment.h"
#include "platform/console.h"
#include "platform/process.h"

TerminalUnit terminal;

namespace {
platform::ExitProcedure prevExitHandlerTerminal = nullptr;
}

void TerminalStart() {
    // Under a multitasker the screen is written through the BIOS, which the
    // multitasker can share out.
    platform::console::SetDirectVideo(environment.envKind == kEnvDos || environment.envKind == kEnvDos5);
    terminal.savedConsoleAttr = platform::console::TextAttr();
    prevExitHandlerTerminal = platform::ExitProc();
    platform::ExitProc() = TerminalExit;
}

void TerminalExit() {
    platform::ExitProc() = prevExitHandlerTerminal;
    platform::console::SetTextAttr(terminal.savedConsoleAttr);
    platform::console::Window(1, 1, 80, 25);
    platform::console::GotoXY(1, 25);
    platform::console::ClrEol();
    platform::console::SetTextAttr(platform::console::NormAttr());
}
