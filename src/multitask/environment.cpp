#include "multitask/environment.h"

#include "multitask/clock.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/services.h"

EnvironmentUnit environment;

namespace {

namespace Vector = platform::Vector;
namespace DosFunction = platform::DosFunction;
namespace DesqviewCall = platform::DesqviewCall;
namespace MultiplexCall = platform::MultiplexCall;

// Every request starts from zeroed registers, whatever the last one returned.
platform::Registers Request(std::uint8_t number, std::uint16_t ax) {
    platform::Registers regs;
    regs.ax = ax;
    platform::CallInterrupt(number, regs);
    return regs;
}

// At most one request every 4 ticks; a waiting loop spins in between.
void PacedRequest(std::uint8_t number, std::uint16_t ax) {
    std::int32_t now = clockUnit.tickCount.load();
    auto elapsed = static_cast<std::int32_t>(static_cast<std::uint32_t>(now) -
                                             static_cast<std::uint32_t>(environment.lastSliceTick));
    if (elapsed < 4) return;
    Request(number, ax);
    // Counted from the end of the release: it may have lasted a tick.
    environment.lastSliceTick = clockUnit.tickCount.load();
}

// A multitasker that shares the PC: its time-slice release, and the critical
// section the UART interrupt brackets its work with.
void InstallMultitaskerHooks(EnvironmentKind kind, HookProcedure slice, HookProcedure enter, HookProcedure leave) {
    environment.envKind = kind;
    environment.criticalHooksOn = true;
    environment.timeSliceHook = slice;
    environment.enterCriticalHook = enter;
    environment.leaveCriticalHook = leave;
}

}  // namespace

void NoHook() {}

void DesqviewPause() { PacedRequest(Vector::kBiosServices, DesqviewCall::kPause); }
void DesqviewEnterCritical() { Request(Vector::kBiosServices, DesqviewCall::kBeginCritical); }
void DesqviewLeaveCritical() { Request(Vector::kBiosServices, DesqviewCall::kEndCritical); }
void MultiplexReleaseSlice() { PacedRequest(Vector::kMultiplex, MultiplexCall::kReleaseTimeSlice); }
void MultiplexEnterCritical() { Request(Vector::kMultiplex, MultiplexCall::kBeginCritical); }
void MultiplexLeaveCritical() { Request(Vector::kMultiplex, MultiplexCall::kEndCritical); }
void DosIdle() { Request(Vector::kDosIdle, 0); }

bool DetectDesqview() {
    platform::Registers regs;
    regs.ax = DesqviewCall::kProbe;
    regs.cx = DesqviewCall::kProbeCx;
    regs.dx = DesqviewCall::kProbeDx;
    platform::CallInterrupt(Vector::kDos, regs);
    if (regs.al() == DesqviewCall::kNotPresent) return false;
    InstallMultitaskerHooks(EnvironmentKind::kDesqview, DesqviewPause, DesqviewEnterCritical, DesqviewLeaveCritical);
    return true;
}

bool DetectWindows() {
    platform::Registers regs = Request(Vector::kMultiplex, MultiplexCall::kWindowsCheck);
    switch (regs.al()) {
        // None, Windows/386 2.x, or an XMS driver's answer: not enhanced mode.
        case 0x00:
        case 0x01:
        case 0x80:
        case 0xFF: return false;
        default: break;
    }
    InstallMultitaskerHooks(EnvironmentKind::kWindows, MultiplexReleaseSlice, MultiplexEnterCritical,
                            MultiplexLeaveCritical);
    return true;
}

void DetectDosVersion() {
    environment.criticalHooksOn = false;
    platform::Registers regs = Request(Vector::kDos, DosFunction::kGetVersionAndFlags);
    std::uint8_t major = regs.al();
    environment.enterCriticalHook = NoHook;
    environment.leaveCriticalHook = NoHook;
    if (major == 10 || major == 20) {  // an OS/2 DOS session
        environment.envKind = EnvironmentKind::kOs2;
        environment.timeSliceHook = MultiplexReleaseSlice;
    } else if (major == 5) {
        environment.envKind = EnvironmentKind::kDos5;
        environment.timeSliceHook = MultiplexReleaseSlice;
    } else {
        environment.envKind = EnvironmentKind::kDos;
        environment.timeSliceHook = DosIdle;
    }
}

void GiveTimeSlice() {
    if (environment.timeSliceHook) environment.timeSliceHook();
}
