// The door session's record: what the door start-up learned about the
// caller, the time left, the serial port and the Hall of Fame bulletin, for
// every unit after it. Plain data with one instance: the door unit fills it
// at start-up, the others read it; only the clock tick keeps changing it
// (timeLeftTicks).
#pragma once

#include <array>
#include <cstdint>

#include "base/shared_counter.h"
#include "base/text.h"

// Bits of SessionRecord::commOptions, set by the F parameter and /I.
namespace CommOption {
// Use the internal UART driver; do not look for a FOSSIL driver.
constexpr std::uint8_t kInternalUart = 0x01;
// A FOSSIL driver is required.
constexpr std::uint8_t kFossilRequired = 0x02;
// Close the FOSSIL driver at exit.
constexpr std::uint8_t kCloseFossil = 0x04;
}  // namespace CommOption

constexpr std::int32_t kTicksPerMinute = 1092;

struct SessionRecord {
    // Mode of the session.
    bool localMode = true;
    bool localEcho = false;
    bool quietLocal = false;
    bool carrierWatch = true;
    // CommOption bits.
    std::uint8_t commOptions = 0;

    // The caller. A name from a drop file or /N keeps its first 39
    // characters (NameText::Cut), as the drop files' name fields do.
    NameText userName;
    bool userNameKnown = false;
    NameText userInfo;
    bool userInfoKnown = false;
    std::uint8_t screenLines = 24;

    // Time.
    std::int16_t timeLeftMinutes = 0;
    bool timeLeftKnown = false;
    // Counted down by the clock tick, so stored and read whole.
    SharedCounter<std::int32_t> timeLeftTicks{1440 * kTicksPerMinute};

    // Serial port.
    std::int16_t portIndex = 0;
    std::uint8_t irqNumber = 4;
    std::uint16_t uartBase = 0x3F8;
    std::uint16_t irqVector = 0x0C;
    std::uint8_t picMasterMask = 0xEF;
    std::uint8_t picSlaveMask = 0x00;
    bool irqOnSlave = false;

    // The Hall of Fame bulletin the counting run writes when /Y asked for
    // one: where it goes (the program's directory without /Y) and how many
    // files it ranks.
    bool hallOfFamePathGiven = false;
    PathText hallOfFamePath;
    // 1-19 from /X; 20 means /X was not given.
    std::uint8_t hallOfFameLimit = 20;
};
extern SessionRecord session;

constexpr std::array<std::uint16_t, 4> uartBaseTable = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr std::array<std::uint8_t, 16> irqVectorTable = {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
                                                         0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77};
constexpr std::array<std::uint8_t, 16> picMasterMaskTable = {0xFE, 0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F,
                                                             0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB};
constexpr std::array<std::uint8_t, 16> picSlaveMaskTable = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                            0xFE, 0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F};
