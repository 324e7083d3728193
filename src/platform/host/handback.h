// Handing the caller's line back to the BBS as it came.
//
// The BBS goes on with the caller after the door, so whatever the program
// changes on a descriptor it was handed (a terminal's settings, the status
// flags and SIGIO owner of the open file description the BBS shares) must
// be as the program found it at every end: a normal end, a run-time error,
// a carrier lost, a time-out, and a signal that ends the process.
//
// Keep notes how a descriptor is before the program changes anything on it;
// GiveBack puts it back. A terminal is noted once, however many descriptors
// reach it (standard input and output on the same pty): the settings given
// back are those from before the first change, not raw mode set through
// another descriptor of the same terminal, and they are given back when the
// last of them lets go. While anything is noted,
// the signals that end the process give everything back first and then end
// it as they would have (a signal the program was started with ignored stays
// ignored).
#pragma once

namespace platform::handback {

// Notes the open file description behind `fd` and, when it is a terminal,
// the terminal's settings, as they are now. True when `fd` is a terminal
// that no other kept descriptor reaches, so the caller may change it.
bool Keep(int fd);

// Gives back what Keep noted through `fd`: the description's status flags
// and owner, and the terminal's settings once no other kept descriptor
// reaches it. Call it before closing a descriptor of one's own.
void GiveBack(int fd);

}  // namespace platform::handback
