// The door unit's start-up: links the door kit's exit handler; the command
// line, the drop file and the choice between a local session and a caller
// come with the command-line work.
#pragma once

void DoorUnitStart();
