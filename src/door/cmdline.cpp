#include "door/cmdline.h"

#include <string>

#include "door/dropfiles.h"
#include "door/errors.h"
#include "door/numbers.h"
#include "multitask/clock.h"
#include "platform/dos/files.h"
#include "platform/host/sysop.h"
#include "platform/pc/pc.h"
#include "platform/process.h"
#include "serial/link.h"
#include "session/session.h"
#include "terminal/identity.h"
#include "terminal/output.h"
#include "terminal/shared_files.h"

CommandLineUnit commandLine;

namespace {

[[noreturn]] void Fail(ErrorCode code) { RaiseError("", code); }

bool IsHexDigit(char c) { return AsciiHexDigit(c) >= 0; }
bool Contains(std::string_view text, char c) { return text.find(c) != std::string_view::npos; }

void SwitchA(std::string_view p) {
    if (commandLine.switchAGiven) Fail(ErrorCode::kDuplicate);
    LineText rest = StripSwitch(p);
    if (rest.empty()) {
        commandLine.switchATime = 10;
    } else {
        std::int32_t value = 0;
        if (!ReadInteger(rest, value)) Fail(ErrorCode::kSwitchANumber);
        commandLine.switchATime = static_cast<std::uint16_t>(value);
        if (commandLine.switchATime < 5) Fail(ErrorCode::kSwitchARange);
    }
    commandLine.switchAGiven = true;
}

// /C and /I both choose the port, so either one twice, or both, is a
// duplicate. After a drop file that reported a local session they are
// ignored: the BBS knows best that nobody is on the line.
bool PortSwitchApplies() {
    if (commandLine.portSwitchGiven || commandLine.irqSwitchGiven) Fail(ErrorCode::kDuplicate);
    return !dropFiles.dropFileSaysLocal;
}

void SwitchC(std::string_view p) {
    if (!PortSwitchApplies()) return;
    commandLine.portSwitchGiven = true;
    if (commandLine.localSwitch) Fail(ErrorCode::kLocalWithPort);
    char last = p.back();
    if (last < '1' || last > '8') Fail(ErrorCode::kPortNumber);
    StoreRemotePort(static_cast<std::int16_t>(last - '1'));
}

void SwitchI(std::string_view p) {
    if (!PortSwitchApplies()) return;
    commandLine.irqSwitchGiven = true;
    if (commandLine.localSwitch) Fail(ErrorCode::kLocalWithPort);
    session.localMode = false;
    session.commOptions |= CommOption::kInternalUart;

    LineText rest = StripSwitch(p);
    if (rest.empty() || !IsHexDigit(rest[0])) Fail(ErrorCode::kIrqFormat);
    std::uint8_t irq = HexDigitValue(rest[0]);
    session.irqNumber = irq;
    session.irqVector = irqVectorTable[irq];
    session.picMasterMask = picMasterMaskTable[irq];
    session.picSlaveMask = picSlaveMaskTable[irq];
    session.irqOnSlave = irq >= 8;
    rest.Erase(0, 1);
    if (rest.empty() || rest[0] != ':') Fail(ErrorCode::kIrqFormat);
    rest.Erase(0, 1);
    if (rest.size() != 4) Fail(ErrorCode::kIrqFormat);
    std::uint16_t base = 0;
    for (char c : rest.view()) {
        if (!IsHexDigit(c)) RaiseError(rest, ErrorCode::kIrqAddress);
        base = static_cast<std::uint16_t>(base * 16 + HexDigitValue(c));
    }
    session.uartBase = base;
}

void SwitchN(std::string_view p) {
    if (commandLine.nameSwitchGiven) Fail(ErrorCode::kDuplicate);
    LineText rest = StripSwitch(p);
    if (rest.empty()) return;
    commandLine.nameSwitchGiven = true;
    session.userNameKnown = true;
    session.userName = NameText::Cut(rest);
    // A BBS cannot put a blank inside one parameter, so it writes "_".
    for (std::size_t i = 0; i < session.userName.size(); ++i)
        if (session.userName[i] == '_') session.userName[i] = ' ';
}

void SwitchO(LineText p) {
    PathText fileName = "LastUser.Dat";
    if (p.size() > 3 && IsHexDigit(p[2]) && IsHexDigit(p[3])) {
        fileName = Concat({"LastUS", p.view().substr(2, 2), ".Dat"});
        p.Erase(2, 2);
    }
    ReadRecordDropFile(fileName, RecordFormats::lastUserDat, p);
}

void SwitchR(LineText p) {
    const LineDropFile& dorInfo = *FindLineDropFile('R');
    PathText fileName = dorInfo.name;
    if (p.size() > 2 && p[2] >= '0' && p[2] <= '9') {
        commandLine.dorInfoNode = p[2];
        fileName = Concat({"DorInfo", std::string(1, p[2]), ".Def"});
        p.Erase(2, 1);
    }
    ReadLineDropFile(dorInfo, p, fileName);
}

void SwitchX(std::string_view p) {
    if (session.hallOfFameLimit < 20) Fail(ErrorCode::kDuplicate);
    if (p.size() < 3) Fail(ErrorCode::kBadArgument);
    std::int32_t value = 0;
    if (!ReadInteger(StripSwitch(p), value)) Fail(ErrorCode::kHallOfFameNumber);
    // The whole value is checked: /X:257 is out of range, not 1.
    if (value < 1 || value > 19) Fail(ErrorCode::kHallOfFameRange);
    session.hallOfFameLimit = static_cast<std::uint8_t>(value);
}

// The error screen says only that the bulletin's path is not valid; the
// sysop is told when that is because its directory is not there.
void TellBulletinDirectory(std::string_view path) {
    std::string dir, name, ext;
    platform::FSplit(platform::FExpand(path), dir, name, ext);
    // "C:\" stays whole; "C:\BBS\HOF\" loses its last separator.
    if (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    std::uint8_t attr = 0;
    std::string problem;
    if (name.empty() && ext.empty())
        problem =
            "names no file (a /Y value without a dot is a directory, and the bulletin has no default name);"
            " give /Y a file name, such as C:\\BBS\\HOF.TXT, or";
    else if (platform::GetFAttr(dir, attr) != 0)
        problem = "does not exist; make it, or";
    else if (!(attr & platform::Attr::kDirectory))
        problem = "is a file, not a directory;";
    else
        return;
    if (name.empty() && ext.empty()) {
        platform::TellSysop("the Hall of Fame bulletin " + std::string(path) + " (/Y) " + problem +
                            " a path in a directory that exists");
        return;
    }
    platform::TellSysop("the Hall of Fame bulletin " + std::string(path) + " (/Y) cannot be written: its directory " +
                        dir + " " + problem + " give /Y a path in a directory that exists");
}

void SwitchY(std::string_view p) {
    if (session.hallOfFamePathGiven) Fail(ErrorCode::kDuplicate);
    session.hallOfFamePathGiven = true;
    if (p.size() < 3) Fail(ErrorCode::kBadArgument);
    PathText path = PathText::Cut(FileOrDirectory(StripSwitch(p), HallOfFameDefaultName()));
    if (!CanCreateFile(path)) {
        TellBulletinDirectory(path);
        Fail(ErrorCode::kHallOfFamePath);
    }
    session.hallOfFamePath = path;
}

void SwitchZ(std::string_view p) {
    if (commandLine.timeCapGiven) Fail(ErrorCode::kDuplicate);
    commandLine.timeCapGiven = true;
    if (p.size() < 3) Fail(ErrorCode::kBadArgument);
    std::int32_t value = 0;
    if (!ReadInteger(StripSwitch(p), value)) Fail(ErrorCode::kTimeCapNumber);
    // A cap above 255 minutes is kept as 255, which caps nothing (a session
    // never gets more than 90), rather than wrapping round to a few minutes.
    // Any other value keeps its low 8 bits, a negative one included.
    commandLine.timeCapMinutes = value > 255 ? std::uint8_t{255} : static_cast<std::uint8_t>(value & 0xFF);
    // Unsigned on 16 bits: a cap of 0 or 1 wraps round and caps nothing.
    std::uint16_t cap = static_cast<std::uint16_t>(commandLine.timeCapMinutes - 2);
    if (commandLine.dropFileDone) {
        if (static_cast<std::uint16_t>(session.timeLeftMinutes) > cap)
            session.timeLeftMinutes = static_cast<std::int16_t>(cap);
    } else {
        session.timeLeftKnown = true;
        session.timeLeftMinutes = static_cast<std::int16_t>(std::min<std::uint16_t>(cap, 90));
    }
}

// Switches that only set a flag may be given once.
void SetOnce(bool& flag, bool value = true) {
    if (flag == value) Fail(ErrorCode::kDuplicate);
    flag = value;
}

void Switch(const LineText& p) {
    char letter = AsciiUpper(p[1]);
    switch (letter) {
        case '0': ReadGtUserFile(p); break;
        case '1': ReadFixedDropFile("PCBoard.Sys", p); break;
        case '3': RaiseError("Opus-CBCS 1.13 ", ErrorCode::kNotSupported);
        case '7': ReadFixedDropFile("Auntie.Sys", p); break;
        case '8': RaiseError("Sapphire BBS ", ErrorCode::kNotSupported);
        case '9': SetOnce(commandLine.dropFileDone); break;
        case 'A': SwitchA(p); break;
        case 'B': SetOnce(commandLine.switchB); break;
        case 'C': SwitchC(p); break;
        case 'I': SwitchI(p); break;
        case 'K': SetOnce(session.carrierWatch, false); break;
        case 'L': SetOnce(commandLine.localSwitch); break;
        case 'N': SwitchN(p); break;
        case 'O': SwitchO(p); break;
        case 'P':
            ReadRecordDropFile("PCBoard.Sys", RecordFormats::pcboardSys, p);
            commandLine.patchPcboardOnExit = true;
            break;
        case 'Q': SetOnce(session.quietLocal); break;
        case 'R': SwitchR(p); break;
        case 'U': RaiseError("UBBS ", ErrorCode::kNotSupported);
        case 'X': SwitchX(p); break;
        case 'Y': SwitchY(p); break;
        case 'Z': SwitchZ(p); break;
        // The line drop files, one row each in kLineDropFiles. E, J, T and
        // anything that is neither letter nor digit: switches of other
        // doors, passed by quietly.
        default:
            if (const LineDropFile* file = FindLineDropFile(letter)) ReadLineDropFile(*file, p);
            break;
    }
}

void EndOfCommandLine() {
    if (commandLine.localSwitch && (commandLine.portSwitchGiven || commandLine.irqSwitchGiven))
        Fail(ErrorCode::kLocalWithPort);
    if (commandLine.localSwitch || dropFiles.dropFileSaysLocal) session.localMode = true;
    // A drop file whose port field the reader cannot use leaves the session
    // local, and the caller the BBS handed over gets nothing.
    if (session.localMode && !commandLine.localSwitch && !dropFiles.portField.empty() && !dropFiles.portFieldNamed)
        platform::TellSysop(
            dropFiles.portField +
            " names no port COM1-COM4 and no local session, so the run is local and a caller sees nothing of it; " +
            (dropFiles.doorSysWantsS
                 ? "that DOOR.SYS names its port on line 1, as the 52-line layout does: read it with /S, not /D"
                 : "give the caller's port with /C:n"));
    session.localEcho = !session.localMode;
    if (!session.localMode && !commandLine.irqSwitchGiven) ApplyPortTables();
    if (!session.hallOfFamePathGiven)
        session.hallOfFamePath = PathText::Cut(Concat({clockUnit.programDir, HallOfFameDefaultName()}));
    if (session.timeLeftKnown) session.timeLeftTicks.store(std::int32_t{session.timeLeftMinutes} * kTicksPerMinute);
    if (!session.localMode && dropFiles.handedLineFd >= 0) {
        std::string problem;
        if (!platform::HandOverLine(session.portIndex, dropFiles.handedLineFd, &problem)) {
            platform::TellSysop("the line DOOR32.SYS names cannot be used: " + problem);
            RaiseError(dropFiles.lineFileName, ErrorCode::kDropFileBad);
        }
    }
    CommOpenResult result = session.localMode ? CommOpenResult::kOpen : SelectCommDriver(DropFilePortAdvice());
    switch (result) {
        case CommOpenResult::kOpen: break;
        case CommOpenResult::kNoFossil: Fail(ErrorCode::kNoFossil);
        case CommOpenResult::kNoUartAddress:
            RaiseError(Concat({"COM", std::to_string(session.portIndex + 1)}), ErrorCode::kNoUartAddress);
    }
}

}  // namespace

void DoorUnitStart() {
    errorReport.reportPauseMs = platform::CurrentPcSettings().reportPauseMs;
    LinkDoorExitHandler();
    ParseCommandLine();
    // Whatever the command line or drop file named, a local session is the
    // sysop's own.
    if (session.localMode) session.userName = "SYSOP [LOCAL]";
}

void ParseCommandLine() {
    session.userNameKnown = false;
    session.userInfoKnown = false;
    session.timeLeftKnown = false;
    session.screenLines = 24;

    for (int i = 1; i <= platform::ParamCount(); ++i) {
        std::string parameter = platform::ParamStr(i);
        LineText p = LineText::Cut(parameter);
        char first = p.empty() ? '\0' : AsciiUpper(p[0]);
        if (first == '/' && p.size() >= 2) {
            Switch(p);
        } else if (first == 'F') {
            if (Contains(p, '-'))
                session.commOptions |= CommOption::kInternalUart;
            else if (Contains(p, '+'))
                session.commOptions |= CommOption::kFossilRequired;
            if (Contains(p, '@')) session.commOptions |= CommOption::kCloseFossil;
        } else if (first == 'A') {
            if (Contains(p, '+')) commandLine.aPlusFlag = true;
        } else {
            Fail(ErrorCode::kBadArgument);
        }
    }
    EndOfCommandLine();
}

void ApplyPortTables() {
    // COM5-COM8 have no standard UART address; 0 tells the internal UART
    // driver that it has none and must be given one with /I. A FOSSIL
    // driver needs no address.
    session.uartBase = session.portIndex >= 0 && static_cast<std::size_t>(session.portIndex) < uartBaseTable.size()
                           ? uartBaseTable[static_cast<std::size_t>(session.portIndex)]
                           : 0;
    std::size_t irq = session.irqNumber & 0x0F;
    session.irqVector = irqVectorTable[irq];
    session.picMasterMask = picMasterMaskTable[irq];
}
