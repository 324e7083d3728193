#include "terminal/console.h"

#include "multitask/environment.h"
#include "platform/host/console.h"
#include "platform/process.h"
#include "serial/link.h"
#include "terminal/output.h"

TerminalUnit terminal;

void TerminalStart() {
    // Under a multitasker the screen is written through the BIOS, which the
    // multitasker can share out.
    platform::console::SetDirectVideo(environment.envKind == EnvironmentKind::kDos ||
                                      environment.envKind == EnvironmentKind::kDos5);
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
    // Kept for the counter, which tells the sysop what of the night is left.
    terminal.timeoutCause = CarrierDetect() ? TimeoutCause::kNoInput : TimeoutCause::kCarrierDropped;
    WriteLocalText("Program timeout.  ");
    if (terminal.timeoutCause == TimeoutCause::kNoInput)
        WriteLocalText("No input for 2 minutes.\r\n");
    else
        WriteLocalText("Carrier Dropped.\r\n");
    WriteLocalText("Returning control to BBS.\r\n");
    platform::Halt(0);
}
