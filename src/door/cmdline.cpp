#include "door/cmdline.h"

#include "door/errors.h"

void DoorUnitStart() {
    LinkDoorExitHandler();
}
