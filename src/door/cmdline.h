// The door unit's start-up: the command line the BBS started the program
// with, the drop file it names, and the choice between a local session and
// a caller on a serial port, whose driver is opened here.
#pragma once

#include <cstdint>

#include "base/text.h"

struct CommandLineUnit {
    // What the switches said so far, for the parser's own checks and the
    // drop-file readers: a drop file gives way to a port or name the
    // command line already settled.
    bool localSwitch = false;
    bool portSwitchGiven = false;
    bool irqSwitchGiven = false;
    // /N with a name.
    bool nameSwitchGiven = false;
    bool timeCapGiven = false;
    std::uint8_t timeCapMinutes = 0;
    // A drop-file switch, or /9, was handled; a second one is a duplicate.
    bool dropFileDone = false;
    // The drop file came from /P, so the exit handler may rewrite it.
    bool patchPcboardOnExit = false;

    // Settings that nothing after the command line reads; they are checked
    // and kept so a command line written for the BBS's other doors works
    // unchanged.
    bool switchB = false;
    bool switchAGiven = false;
    std::uint16_t switchATime = 10;
    bool aPlusFlag = false;
    // The node digit of /R, when it had one.
    char dorInfoNode = 0;
};
extern CommandLineUnit commandLine;

void DoorUnitStart();
void ParseCommandLine();
// The UART base, the IRQ's vector and the master controller's mask from the
// port and the IRQ.
void ApplyPortTables();
