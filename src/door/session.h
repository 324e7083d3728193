// The door session's record: what the command line and the drop file tell
// the program about the caller, the time left and the serial port. One
// instance, filled at start-up and read afterwards.
#pragma once

#include <array>
#include <cstdint>

#include "platform/shared_counter.h"
#include "platform/text.h"

struct SessionRecord {
    // Mode of the session.
    bool localMode = true;
    bool localEcho = false;
    bool quietLocal = false;
    bool carrierWatch = true;
    std::uint8_t commOptions = 0;

    // The caller.
    NameText userName;
    bool userNameKnown = false;
    NameText userInfo;
    bool userInfoKnown = false;
    std::uint8_t screenLines = 24;

    // Time.
    std::int16_t timeLeftMinutes = 0;
    bool timeLeftKnown = false;
    // Counted down by the clock tick, so stored and read whole.
    SharedCounter<std::int32_t> timeLeftTicks{1440 * 1092};

    // Serial port.
    std::int16_t portIndex = 0;
    std::uint8_t irqNumber = 4;
    std::uint16_t uartBase = 0x3F8;
    std::uint16_t irqVector = 0x0C;
    std::uint8_t picMasterMask = 0xEF;
    std::uint8_t picSlaveMask = 0x00;
    bool irqOnSlave = false;

    // Set-up flags shared by the door unit's readers.
    bool dropFileSaysLocal = false;
    bool localSwitch = false;
    bool portSwitchGiven = false;
    bool irqSwitchGiven = false;
    bool nameSwitchGiven = false;
    bool timeCapGiven = false;
    std::uint8_t timeCapMinutes = 0;
    bool dropFileDone = false;
    PathText recordDropFilePath;
    bool patchPcboardOnExit = false;
};
extern SessionRecord session;

constexpr std::int32_t kTicksPerMinute = 1092;

constexpr std::array<std::uint16_t, 4> uartBaseTable = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr std::array<std::uint8_t, 16> irqVectorTable = {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
                                                         0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77};
constexpr std::array<std::uint8_t, 16> picMasterMaskTable = {0xFE, 0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F,
                                                             0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB};
constexpr std::array<std::uint8_t, 16> picSlaveMaskTable = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                            0xFE, 0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F};

// Stores a session time learned from a drop file: two minutes less than the
// BBS reports, never less than 8, capped by /Z and by 90.
void SetTimeLeft(std::int16_t minutes);
