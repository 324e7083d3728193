// The door kit's exit handler (and, with the error-report work, RaiseError).
#pragma once

void LinkDoorExitHandler();
void DoorExitHandler();
