#include "terminal/console.h"

#include "multitask/environment.h"
#include "platform/console.h"
#include "platform/process.h"
#include "serial/link.h"
#include "terminal/output.h"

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

void TimeoutExit() {
    // The console itself, whichever channel the local text goes to now.
    platform::console::ClrScr();
    WriteLocalText("Program timeout.  ");
    if (CarrierDetect())
        WriteLocalText("No input for 2 minutes.\r\n");
    else
        WriteLocalText("Carrier Dropped.\r\n");
    WriteLocalText("Returning control to BBS.\r\n");
    platform::Halt(0);
}
