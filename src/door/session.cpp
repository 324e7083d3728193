#include "door/session.h"

#include <algorithm>

SessionRecord session;

SessionRecord& SessionRecord::operator=(const SessionRecord& o) {
    localMode = o.localMode;
    localEcho = o.localEcho;
    quietLocal = o.quietLocal;
    carrierWatch = o.carrierWatch;
    commOptions = o.commOptions;
    userName = o.userName;
    userNameKnown = o.userNameKnown;
    userInfo = o.userInfo;
    userInfoKnown = o.userInfoKnown;
    screenLines = o.screenLines;
    timeLeftMinutes = o.timeLeftMinutes;
    timeLeftKnown = o.timeLeftKnown;
    timeLeftTicks.store(o.timeLeftTicks.load());
    portIndex = o.portIndex;
    irqNumber = o.irqNumber;
    uartBase = o.uartBase;
    irqVector = o.irqVector;
    picMasterMask = o.picMasterMask;
    picSlaveMask = o.picSlaveMask;
    irqOnSlave = o.irqOnSlave;
    dropFileSaysLocal = o.dropFileSaysLocal;
    localSwitch = o.localSwitch;
    portSwitchGiven = o.portSwitchGiven;
    irqSwitchGiven = o.irqSwitchGiven;
    nameSwitchGiven = o.nameSwitchGiven;
    timeCapGiven = o.timeCapGiven;
    timeCapMinutes = o.timeCapMinutes;
    dropFileDone = o.dropFileDone;
    recordDropFilePath = o.recordDropFilePath;
    patchPcboardOnExit = o.patchPcboardOnExit;
    return *this;
}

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
