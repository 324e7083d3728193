#include "door/errors.h"

#include "platform/process.h"

namespace {
platform::ExitProcedure savedExitProcDoor = nullptr;
}

void LinkDoorExitHandler() {
    savedExitProcDoor = platform::ExitProc();
    platform::ExitProc() = DoorExitHandler;
}

void DoorExitHandler() {
    platform::ExitProc() = savedExitProcDoor;
}
