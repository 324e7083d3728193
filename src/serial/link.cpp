#include "serial/link.h"

#include "door/session.h"
#include "multitask/clock.h"

// FIXME: no serial driver is opened yet, so no caller can be on line; the
// door unit leaves localMode set and PrintText never gets here.
void SendChar(char) {
    clockUnit.idleTicks.store(1);
}
