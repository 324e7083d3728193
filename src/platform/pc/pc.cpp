/*
 * Builds the virtual PC from environment settings and plays its BIOS and DOS. The settings are
 * parsed into a record first; starting the PC then clears memory, registers host functions at
 * fixed far addresses, points the interrupt vectors at them, sets the clock and lets interrupts
 * in. From then on the handlers answer from the registers they are given and from the settings
 * kept at the start. A line can be handed over once the PC has started, since its UART's placement
 * comes from those kept settings.
 */
#include "platform/pc/pc.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <sched.h>
#include <unistd.h>

#include "base/text.h"

#include "platform/host/environment.h"
#include "platform/host/lines.h"
#include "platform/pc/fossil_bios.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/services.h"
#include "platform/pc/timer.h"
#include "platform/pc/uart_chip.h"
#include "platform/pc/vectors.h"

namespace platform {
namespace {

PcSettings current;

constexpr FarPointer kBiosDummyReturn{0xF000, 0xFF53};
constexpr FarPointer kBiosUnexpectedIrq{0xF000, 0xFF23};
constexpr FarPointer kBiosServices{0xF000, 0xF859};
constexpr FarPointer kDosServices{0x0120, 0x0010};
constexpr FarPointer kDosIdle{0x0120, 0x0020};
constexpr FarPointer kMultiplex{0x0120, 0x0030};

// Ticks in a day, where the BIOS count wraps and flags midnight.
constexpr std::uint32_t kTicksPerDay = 0x1800B0;
// The longest pause TALLYMERE_REPORT_PAUSE_MS may ask for: a minute.
constexpr unsigned kMaxReportPauseMs = 60000;

// Low word first, in two word reads that are not atomic together; a tick between them could mix an
// old half with a new one unless interrupts are off.
std::uint32_t PeekDword(FarPointer at) {
    return PeekWord(at) | (std::uint32_t{PeekWord({at.segment, static_cast<std::uint16_t>(at.offset + 2)})} << 16);
}
void PokeDword(FarPointer at, std::uint32_t value) {
    PokeWord(at, static_cast<std::uint16_t>(value & 0xFFFF));
    PokeWord({at.segment, static_cast<std::uint16_t>(at.offset + 2)}, static_cast<std::uint16_t>(value >> 16));
}

void SetCarry(Registers& r, bool on) {
    r.flags = static_cast<std::uint16_t>(on ? (r.flags | Flag::kCarry) : (r.flags & ~Flag::kCarry));
}

// The whole time goes into the nanosecond field, so it must stay below one second or nanosleep
// refuses it.
void Sleep(long nanoseconds) {
    timespec ts{0, nanoseconds};
    nanosleep(&ts, nullptr);  // woken early by an interrupt: fine, that ends the wait too
}

// Gives the rest of the current clock tick away: the next tick (or any other
// interrupt's signal) ends the sleep. With no host timer running nothing would
// wake it early, so the CPU is only yielded.
void ReleaseTimeSlice() {
    // A handler is entered with the interrupt flag off. Without this the tick would only be
    // counted as pending during the sleep; the caller's flag is put back when the handler returns.
    EnableInterrupts();
    if (HostTimerRunning())
        Sleep(kTickNanoseconds);
    else
        sched_yield();
}

void BiosDummyReturn(Registers&) {}

// An interrupt nobody claimed: end it on both controllers, as the AT BIOS does.
void BiosUnexpectedIrq(Registers&) {
    PortOut(Pic::kSlaveCommand, Pic::kReadInService);
    if (PortIn(Pic::kSlaveCommand) != 0) PortOut(Pic::kSlaveCommand, Pic::kNonSpecificEoi);
    PortOut(Pic::kMasterCommand, Pic::kNonSpecificEoi);
}

void BiosClockTick(Registers&) {
    std::uint32_t ticks = PeekDword(kBiosTickCount) + 1;
    // The count runs from 0 to 1800AFh; the tick after that makes it 0 and sets the midnight flag.
    // The flag is set to 1, not counted up, so two midnights look like one.
    if (ticks >= kTicksPerDay) {
        ticks = 0;
        PokeByte(kBiosMidnightFlag, 1);
    }
    PokeDword(kBiosTickCount, ticks);
    Registers user;
    // IRQ 0 is still in service here, so even if the user's handler enables interrupts, a further
    // tick waits until the end of interrupt below and ticks do not nest.
    CallInterrupt(Vector::kUserTick, user);
    PortOut(Pic::kMasterCommand, Pic::kNonSpecificEoi);
}

void BiosServices(Registers& r) {
    if (current.desqview) {
        switch (r.ax) {
            case DesqviewCall::kPause:
                ReleaseTimeSlice();
                SetCarry(r, false);
                return;
            case DesqviewCall::kBeginCritical:
            case DesqviewCall::kEndCritical: SetCarry(r, false); return;
            default: break;
        }
    }
    // Reached by every request when DESQview is off, and by unknown ones when it is on. AL keeps
    // the caller's value.
    r.SetAh(0x86);  // function not supported
    SetCarry(r, true);
}

void DosServices(Registers& r) {
    // The busy flag is set while DOS works, as DOS's own is.
    PokeByte(kInDosFlag, static_cast<std::uint8_t>(PeekByte(kInDosFlag) + 1));
    // Each case leaves by break, never by return, so that the busy flag counted up above is
    // counted down again at the end. It is a count, so a nested call brings it to 2 and back.
    switch (r.ah()) {
        case DosFunction::kGetDate: {
            std::time_t now = std::time(nullptr);
            std::tm local{};
            localtime_r(&now, &local);
            r.cx = static_cast<std::uint16_t>(local.tm_year + 1900);
            r.SetDh(static_cast<std::uint8_t>(local.tm_mon + 1));
            r.SetDl(static_cast<std::uint8_t>(local.tm_mday));
            r.SetAl(static_cast<std::uint8_t>(local.tm_wday));
            break;
        }
        // The host's date is never changed: an ordinary request gets AL = FFh, the refusal. With
        // DESQview on, one particular CX and DX pair is its presence test and gets the version
        // instead.
        case DosFunction::kSetDate:
            if (current.desqview && r.cx == DesqviewCall::kProbeCx && r.dx == DesqviewCall::kProbeDx) {
                r.ax = kDesqviewVersion;
                r.bx = kDesqviewVersion;
            } else {
                r.SetAl(0xFF);
            }
            break;
        case DosFunction::kGetTime: {
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            std::tm local{};
            localtime_r(&now.tv_sec, &local);
            r.SetCh(static_cast<std::uint8_t>(local.tm_hour));
            r.SetCl(static_cast<std::uint8_t>(local.tm_min));
            r.SetDh(static_cast<std::uint8_t>(local.tm_sec));
            // Hundredths of a second: 987654321 nanoseconds give 98.
            r.SetDl(static_cast<std::uint8_t>(now.tv_nsec / 10000000));
            break;
        }
        case DosFunction::kGetVersion:
            // AL is the caller's question here and the major version in the answer, so it has to
            // be read before SetAl below.
            r.bx = r.al() == 0x01 ? 0x0000 : 0xFF00;  // AL=1 asks for the version flags: not in ROM or HMA
            r.cx = 0;
            r.SetAl(current.dosMajor);
            r.SetAh(current.dosMinor);
            break;
        case DosFunction::kGetInDosFlag:
            r.es = kInDosFlag.segment;
            r.bx = kInDosFlag.offset;
            break;
        default:
            r.ax = 0x0001;  // invalid function
            SetCarry(r, true);
            break;
    }
    PokeByte(kInDosFlag, static_cast<std::uint8_t>(PeekByte(kInDosFlag) - 1));
}

// A program polling in a loop gives the host a millisecond each time round, with interrupts let in
// meanwhile.
void DosIdle(Registers&) {
    EnableInterrupts();
    Sleep(1000000);
}

void Multiplex(Registers& r) {
    switch (r.ax) {
        case MultiplexCall::kWindowsCheck:
            // The major version is in AL and the minor in AH, so 0A03h reads as 3 and 10. Without
            // Windows AX comes back as it was.
            if (current.windows) r.ax = 0x0A03;  // 3.10, enhanced mode
            break;
        case MultiplexCall::kReleaseTimeSlice:
            // When none of these holds, AX is left unchanged, which tells the caller that the call
            // is not supported.
            if (current.windows || current.desqview || current.dosMajor >= 5) {
                ReleaseTimeSlice();
                r.SetAl(0x00);
            }
            break;
        default: break;
    }
}

// Takes "6" as 6.00, "6.22" as 6 and 22, and "3.3" as 3 and 30. A dot with nothing after it is
// refused, as is a major version outside 2 to 255. The lengths are checked before the conversion,
// so atoi cannot overflow.
bool ParseVersion(const std::string& text, PcSettings& s) {
    std::size_t dot = text.find('.');
    std::string major = text.substr(0, dot), minor = dot == std::string::npos ? "" : text.substr(dot + 1);
    auto digits = [](const std::string& t) {
        if (t.empty()) return false;
        for (char c : t)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        return true;
    };
    if (!digits(major) || major.size() > 3 || (dot != std::string::npos && (!digits(minor) || minor.size() > 2)))
        return false;
    int m = std::atoi(major.c_str());
    if (m < 2 || m > 255) return false;
    // Minor versions are hundredths: 3.3 is 3.30.
    int n = minor.empty() ? 0 : std::atoi(minor.c_str()) * (minor.size() == 1 ? 10 : 1);
    s.dosMajor = static_cast<std::uint8_t>(m);
    s.dosMinor = static_cast<std::uint8_t>(n);
    return true;
}

// Spaces and letter case do not matter. "none" counts only when it stands alone; within a list it
// is an unknown name and fails.
bool ParseMultitasker(const std::string& text, PcSettings& s) {
    s.desqview = s.windows = false;
    std::string lower;
    for (char c : text)
        if (c != ' ') lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.empty() || lower == "none") return true;
    std::size_t i = 0;
    // The test includes the end of the text so that a trailing comma yields an empty last name,
    // which is refused. After a proper last name, i is one past the end and the loop stops.
    while (i <= lower.size()) {
        std::size_t j = lower.find(',', i);
        if (j == std::string::npos) j = lower.size();
        std::string name = lower.substr(i, j - i);
        if (name == "desqview")
            s.desqview = true;
        else if (name == "windows")
            s.windows = true;
        else
            return false;
        i = j + 1;
    }
    return true;
}

bool ParsePause(const std::string& text, PcSettings& s) {
    // Five digits are enough for 60000 and keep the number well within an int; the range is
    // checked after conversion.
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    unsigned ms = static_cast<unsigned>(std::atoi(text.c_str()));
    if (ms > kMaxReportPauseMs) return false;
    s.reportPauseMs = ms;
    return true;
}

// "5:02E0" gives IRQ 5 and base 02E0h. The fields are written before a zero base is refused, so on
// failure the caller must discard the record.
bool ParseUartPlacement(const std::string& text, UartPlacement& u) {
    // As /I writes it: the IRQ in one hexadecimal digit, a colon, the base
    // in four.
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (text.size() != 6 || !hex(text[0]) || text[1] != ':') return false;
    for (std::size_t i = 2; i < 6; ++i)
        if (!hex(text[i])) return false;
    u.irq = static_cast<std::uint8_t>(std::stoi(text.substr(0, 1), nullptr, 16));
    u.base = static_cast<std::uint16_t>(std::stoi(text.substr(2), nullptr, 16));
    return u.base != 0;
}

}  // namespace

// Works on a copy and assigns it at the very end, so a refused value leaves the caller's settings
// untouched. `problem` may be null. The first bad variable ends the reading, so one problem is
// reported at a time.
bool ReadPcSettings(PcSettings& settings, std::string* problem) {
    PcSettings s;
    std::string fossil = AsciiUpper(GetEnv("TALLYMERE_FOSSIL"));
    if (fossil == "NO") {
        s.fossil = false;
    } else if (!fossil.empty() && fossil != "YES") {
        if (problem) *problem = "TALLYMERE_FOSSIL is \"" + GetEnv("TALLYMERE_FOSSIL") + "\"; give yes or no";
        return false;
    }
    for (int port = 0; port < kLinePorts; ++port) {
        std::string name = "TALLYMERE_COM" + std::to_string(port + 1) + "_UART";
        std::string value = GetEnv(name);
        // An unset variable keeps the placement a fresh PcSettings has.
        if (value.empty()) continue;
        if (!ParseUartPlacement(value, s.uarts[static_cast<std::size_t>(port)])) {
            if (problem)
                problem->assign(name).append(" is \"").append(value).append(
                    "\"; give the IRQ and the base address in hexadecimal as /I takes them, e.g. 5:02E0");
            return false;
        }
    }
    std::string version = GetEnv("TALLYMERE_DOS_VERSION");
    if (!version.empty() && !ParseVersion(version, s)) {
        if (problem)
            *problem = "TALLYMERE_DOS_VERSION is \"" + version + "\"; give the version as major.minor, e.g. 6.22";
        return false;
    }
    std::string multitasker = GetEnv("TALLYMERE_MULTITASKER");
    if (!ParseMultitasker(multitasker, s)) {
        if (problem)
            *problem =
                "TALLYMERE_MULTITASKER is \"" + multitasker + "\"; give none, desqview, windows, or desqview,windows";
        return false;
    }
    std::string pause = GetEnv("TALLYMERE_REPORT_PAUSE_MS");
    if (!pause.empty() && !ParsePause(pause, s)) {
        if (problem)
            *problem = "TALLYMERE_REPORT_PAUSE_MS is \"" + pause + "\"; give the pause in milliseconds, 0 to 60000";
        return false;
    }
    settings = s;
    return true;
}

void StartVirtualPc(const PcSettings& settings) {
    // Interrupts stay off until the controllers are reset below, since a device's request must not
    // be delivered through a cleared or half-filled vector table.
    DisableInterrupts();
    current = settings;
    ClearMemory();

    RegisterHandler(BiosDummyReturn, kBiosDummyReturn);
    RegisterHandler(BiosUnexpectedIrq, kBiosUnexpectedIrq);
    RegisterHandler(BiosClockTick, kBiosClockEntry);
    RegisterHandler(BiosServices, kBiosServices);
    RegisterHandler(DosServices, kDosServices);
    RegisterHandler(DosIdle, kDosIdle);
    RegisterHandler(Multiplex, kMultiplex);

    // The general fill comes first and the particular vectors overwrite it; in the other order
    // they would be lost. The next loop starts at IRQ 1 because IRQ 0 belongs to the clock.
    for (int v = 0; v < 256; ++v) PokeFar({0, static_cast<std::uint16_t>(v * 4)}, kBiosDummyReturn);
    for (int irq = 1; irq < 16; ++irq) PokeFar({0, static_cast<std::uint16_t>(IrqVector(irq) * 4)}, kBiosUnexpectedIrq);
    PokeFar({0, Vector::kClockTick * 4}, kBiosClockEntry);
    PokeFar({0, Vector::kBiosServices * 4}, kBiosServices);
    PokeFar({0, Vector::kDos * 4}, kDosServices);
    PokeFar({0, Vector::kDosIdle * 4}, kDosIdle);
    PokeFar({0, Vector::kMultiplex * 4}, kMultiplex);

    // The BIOS keeps the time of day as ticks since midnight.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
    // Noon gives about half of 1800B0h. The remainder keeps the count below a day's ticks even in
    // a leap second at 23:59:60.
    PokeDword(kBiosTickCount, static_cast<std::uint32_t>(seconds * kTicksPerSecond) % kTicksPerDay);

    ResetInterruptControllers();  // enables interrupts

    // Has to follow the vector fill, which would otherwise put the dummy return back on int 14h.
    if (settings.fossil) InstallFossil();
    DetachUarts();
    for (int port = 0; port < kLinePorts; ++port) {
        const UartPlacement& u = settings.uarts[static_cast<std::size_t>(port)];
        AttachUart(port, u.base, u.irq);
    }
}

const PcSettings& CurrentPcSettings() { return current; }

bool HandOverLine(int port, int fd, std::string* problem) {
    // A port out of range fails without a text in `problem`, so the caller cannot count on one.
    if (port < 0 || port >= kLinePorts) return false;
    // The one descriptor serves as both the line's input and its output.
    if (!AttachLine(port, fd, fd, problem, ProtocolSetting(port))) return false;
    const UartPlacement& u = current.uarts[static_cast<std::size_t>(port)];
    AttachUart(port, u.base, u.irq);
    return true;
}

}  // namespace platform
