#include "terminal/console.h"

#include "multitask/environment.h"
#include "platform/console.h"
#include "platform/process.h"

TerminalUnit terminal;

void TerminalStart() {
    // Under a multitasker the screen is written through the BIOS, which the
    // multitasker can share out.
    platform::console::SetDirectVideo(environment.envKind == kEnvDos || environment.envKind == kEnvDos5);
    terminal.savedConsoleAttr = platform::console::TextAttr();
    terminal.savedExitProc = platform::ExitProc();
    platform::ExitProc() = TerminalExit;
}

void TerminalExit() {
    platform::ExitProc() = terminal.savedExitProc;
    platform::console::SetTextAttr(terminal.savedConsoleAttr);
    platform::console::Window(1, 1, 80, 25);
    platform::console::GotoXY(1, 25);
    platform::console::ClrEol();
    platform::console::SetTextAttr(platform::console::NormAttr());
}
