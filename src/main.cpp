// Tallymere: the units start in their fixed order, then the counting run.

#include "counter/driver.h"
#include "door/cmdline.h"
#include "multitask/clock.h"
#include "platform/process.h"
#include "terminal/console.h"
#include "terminal/identity.h"

namespace {

void ProgramMain() {
    StartClockService();
    // The serial link opens nothing at start-up; the door unit selects it.
    TerminalStart();
    IdentityStart();
    DoorUnitStart();
    RunCounter();
}

}  // namespace

int main(int argc, char** argv) { return platform::RunProgram(argc, argv, ProgramMain); }
