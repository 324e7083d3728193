#include "door/session.h"

#include <algorithm>

SessionRecord session;

void SetTimeLeft(std::int16_t minutes) {
    session.timeLeftKnown = true;
    std::int16_t t = minutes < 10 ? 8 : static_cast<std::int16_t>(minutes - 2);
    if (session.timeCapGiven) {
        // Unsigned on 16 bits: a cap of 0 or 1 wraps round and caps nothing.
        std::uint16_t cap = static_cast<std::uint16_t>(session.timeCapMinutes - 2);
        if (static_cast<std::uint16_t>(t) > cap) t = static_cast<std::int16_t>(cap);
    }
    session.timeLeftMinutes = std::min<std::int16_t>(t, 90);
}
