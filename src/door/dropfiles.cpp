/*
 * Takes the caller's name, time left, screen length and port from the drop file a BBS leaves and
 * puts them into the shared session and dropFiles records. The four readers first call
 * LocateDropFile, which refuses a second drop file and puts the switch's directory before the
 * name. They then fetch fields by line number, byte offset or word number. SetTimeLeft and
 * StoreRemotePort bring time and port into the session's form. A local session is only noted in
 * dropFileSaysLocal; the end of command-line parsing turns that note into local mode, so it
 * outranks a remote port stored here.
 */
#include "door/dropfiles.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "door/cmdline.h"
#include "door/errors.h"
#include "door/numbers.h"
#include "platform/dos/files.h"
#include "platform/host/line_ports.h"
#include "platform/host/sysop.h"
#include "platform/process.h"
#include "session/session.h"
#include "terminal/output.h"
#include "terminal/shared_files.h"

DropFilesUnit dropFiles;

namespace {

// Each switch reads one drop file at most.
constexpr bool LettersUnique() {
    // Addresses are compared, not contents: of two rows with the same letter the lookup can return
    // only one, so the other fails the test and the build stops.
    for (const LineDropFile& a : kLineDropFiles)
        if (FindLineDropFile(a.letter) != &a) return false;
    return true;
}
static_assert(LettersUnique(), "two line drop files on one switch");

// /L counts as settling the port too. Only switches placed before the drop file's switch are seen
// here, as parameters are handled from left to right.
bool PortSettledByCommandLine() {
    return commandLine.portSwitchGiven || commandLine.localSwitch || commandLine.irqSwitchGiven;
}

// 25 lines become 24 and 50 become 49, while 24 or fewer are kept as they are.
void StoreScreenLines(std::uint8_t lines) {
    // The caller's status line takes one of more than 24.
    session.screenLines = lines > 24 ? static_cast<std::uint8_t>(lines - 1) : lines;
}

// The bytes of a field that the file holds: a file shorter than its layout
// gives a shorter field, never bytes from beyond its end.
std::string_view Field(const std::vector<unsigned char>& bytes, std::size_t offset, std::size_t length) {
    // This test must come before the subtraction below, which is unsigned and would wrap for an
    // offset beyond the end. The view returned points into the vector, so it has to be copied
    // before the vector goes away.
    if (offset >= bytes.size()) return {};
    length = std::min(length, bytes.size() - offset);
    return {reinterpret_cast<const char*>(bytes.data()) + offset, length};
}

// Indexing a vector checks nothing, so optional bytes are tested with this before they are read.
bool HasByte(const std::vector<unsigned char>& bytes, std::size_t offset) { return offset < bytes.size(); }

LineText Trimmed(std::string_view text) {
    LineText t = text;
    TrimSpaces(t);
    return t;
}

bool BeginsWithZero(std::string_view text) { return !text.empty() && text[0] == '0'; }
bool Contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

// The sysop is told on standard error what exactly is wrong; the screen and
// the error log get the usual drop-file error.
[[noreturn]] void BadDoor32(const std::string& why) {
    // Relies on lineFileName, which ReadLineDropFile sets before it runs the extra step that leads
    // here.
    platform::TellSysop(std::string(dropFiles.lineFileName.view()) + ": " + why);
    RaiseError(dropFiles.lineFileName, ErrorCode::kDropFileBad);
}

// DOOR32.SYS lines 1 and 2: the comm type (0 local, 1 serial, 2 socket) and
// the handle of the caller's line, which must agree with each other.
void ReadDoor32CommLines(std::string_view file) {
    std::int32_t type = 0, handle = 0;
    LineText typeLine = Trimmed(ReadDropLine(file, 1)), handleLine = Trimmed(ReadDropLine(file, 2));
    if (!ReadInteger(typeLine, type) || type < 0 || type > 2)
        BadDoor32("line 1 is \"" + std::string(typeLine.view()) + "\", not a comm type 0, 1 or 2");
    if (!ReadInteger(handleLine, handle))
        BadDoor32("line 2 is \"" + std::string(handleLine.view()) + "\", not a handle");
    // For type 0 the handle must still be a number, but it is not looked at further. A port switch
    // given earlier outweighs the file's claim to be local.
    if (type == 0) {
        if (!PortSettledByCommandLine()) dropFiles.dropFileSaysLocal = true;
        return;
    }
    std::string what = type == 1 ? "a serial line" : "a socket";
    std::string head =
        "comm type " + std::to_string(type) + " wants " + what + ", but handle " + std::to_string(handle);
    platform::DescriptorKind kind = platform::KindOfDescriptor(handle);
    if (kind == platform::DescriptorKind::kNotOpen) BadDoor32(head + " is no open descriptor");
    platform::DescriptorKind wanted =
        type == 1 ? platform::DescriptorKind::kTerminal : platform::DescriptorKind::kSocket;
    if (kind != wanted) BadDoor32(head + " is not one");
    // The handle has been checked by now, so a bad one is an error even under /L. A /C or /I does
    // not end the step here: the descriptor is kept and later handed over together with the port
    // index those switches or the defaults left in the session.
    if (commandLine.localSwitch) return;
    session.localMode = false;
    dropFiles.handedLineFd = handle;
}

void AddToUserName(std::string_view part) {
    session.userName += " ";
    session.userName += part;
}

// Runs after the common fields are stored, because two of the steps append a last name to the user
// name that is already there. A step that asks for a line the file does not have ends in the
// drop-file error raised by ReadDropLine.
void RunExtraStep(ExtraStep step, std::string_view file) {
    switch (step) {
        case ExtraStep::kNone: break;
        case ExtraStep::kLastNameOnLine8: AddToUserName(ReadDropLine(file, 8)); break;
        case ExtraStep::kChainTxtCaller: {
            if (BeginsWithZero(Trimmed(ReadDropLine(file, 15)))) dropFiles.dropFileSaysLocal = true;
            NameText realName = NameText::Cut(ReadDropLine(file, 3));
            session.userInfoKnown = true;
            session.userInfo = NameText::Cut(Concat({"#", ReadDropLine(file, 1), " ", realName}));
            break;
        }
        case ExtraStep::kLocalOnLine28:
            if (Contains(ReadDropLine(file, 28), "LOCAL")) dropFiles.dropFileSaysLocal = true;
            break;
        case ExtraStep::kLastNameAndCity:
            AddToUserName(ReadDropLine(file, 6));
            session.userInfo = NameText::Cut(ReadDropLine(file, 3));
            session.userInfoKnown = true;
            break;
        case ExtraStep::kLocalOnLine2:
            if (Contains(ReadDropLine(file, 2), "LOCAL")) dropFiles.dropFileSaysLocal = true;
            break;
        case ExtraStep::kSfDoorsCaller:
            session.userInfo = NameText::Cut(Concat({"#", ReadDropLine(file, 1)}));
            session.userInfoKnown = true;
            if (BeginsWithZero(ReadDropLine(file, 5))) dropFiles.dropFileSaysLocal = true;
            break;
        case ExtraStep::kDoor32CommLines: ReadDoor32CommLines(file); break;
    }
}

}  // namespace

// Two minutes are held back from what the BBS grants, and anything under 10, negative values
// included, becomes 8. With 60 minutes and a cap of 30, t is 58, the cap 28, and 28 is stored. The
// cap is applied here when /Z came before the drop file; when it comes after, SwitchZ lowers the
// stored value itself, so the order of the two does not matter.
void SetTimeLeft(std::int16_t minutes) {
    session.timeLeftKnown = true;
    std::int16_t t = minutes < 10 ? 8 : static_cast<std::int16_t>(minutes - 2);
    if (commandLine.timeCapGiven) {
        // Unsigned on 16 bits: a cap of 0 or 1 wraps round and caps nothing.
        std::uint16_t cap = static_cast<std::uint16_t>(commandLine.timeCapMinutes - 2);
        if (static_cast<std::uint16_t>(t) > cap) t = static_cast<std::int16_t>(cap);
    }
    session.timeLeftMinutes = std::min<std::int16_t>(t, 90);
}

// The index counts from 0, so 1 and 3 are COM2 and COM4, which share IRQ 3. For other ports
// irqNumber stays as it was. The tables that depend on port and IRQ are applied only after the
// whole command line is read.
void StoreRemotePort(std::int16_t index) {
    session.localMode = false;
    session.portIndex = index;
    if (index == 1 || index == 3) session.irqNumber = 3;
}

// Both "/DC:\BBS" and "/D:C:\BBS" give "C:\BBS": just one colon directly after the letter is
// dropped, so a drive's colon survives. A bare "/D" or "/D:" gives an empty text.
LineText StripSwitch(std::string_view parameter) {
    std::string_view rest = parameter.size() > 2 ? parameter.substr(2) : std::string_view{};
    if (!rest.empty() && rest[0] == ':') rest.remove_prefix(1);
    return rest;
}

// The name goes in bare and comes out with its directory; without a directory in the switch it
// stays relative to the current one. Callers must open the file by the changed name.
void LocateDropFile(std::string_view parameter, PathText& name) {
    if (commandLine.dropFileDone) RaiseError("", ErrorCode::kDuplicate);
    // Set before the file is read. SwitchZ takes it as the sign that a time left is already
    // stored.
    commandLine.dropFileDone = true;
    if (parameter.size() > 2) {
        LineText dir = StripSwitch(parameter);
        if (!dir.empty()) dir = LineText::Cut(WithSeparator(dir));
        // The full name keeps what a DOS path holds.
        PathText full = PathText::Cut(dir);
        full += name;
        name = full;
        // A FIFO or a device in the drop file's place says nothing against
        // the directory: it is a drop file that is not there.
        if (!CanCreateFile(name) && !platform::IsNoFile(name)) RaiseError(dir, ErrorCode::kBadPath);
    }
    if (!FileExists(name)) RaiseError(name, ErrorCode::kDropFileMissing);
}

// Lines count from 1. The file is opened afresh for each call and read from the top, so callers
// may ask for lines in any order.
LineText ReadDropLine(std::string_view file, std::uint8_t n) {
    platform::TextFile f;
    platform::Assign(f, file);
    if (OpenTextShared(f, {platform::Access::kRead, platform::Sharing::kDenyNone}, OpenAction::kOpen) != 0)
        RaiseError(file, ErrorCode::kDropFileBad);
    LineText line;
    std::uint16_t rc = 0;
    for (int i = 0; i < n && rc == 0; ++i) rc = platform::ReadLine(f, line);
    // Closed even when a read failed, and only then is the error raised, so no handle stays open.
    std::uint16_t closed = platform::CloseText(f);
    if (rc != 0 || closed != 0) RaiseError(file, ErrorCode::kDropFileBad);
    return line;
}

// An empty fileName means the table's own name; /R passes one with a node digit instead. fileName
// stays bare while name gains the directory, which is why the DOOR.SYS test further down compares
// fileName.
void ReadLineDropFile(const LineDropFile& file, std::string_view parameter, std::string_view fileName) {
    if (fileName.empty()) fileName = file.name;
    const LineLayout& format = file.layout;
    PathText name = fileName;
    LocateDropFile(parameter, name);
    dropFiles.lineFileName = name;

    // The file must open as a whole before any line is taken from it; a
    // failure here is not the BBS's fault but the system's.
    platform::RecordFile measure;
    platform::Assign(measure, name);
    platform::CheckIo(
        OpenShared(measure, 1, {platform::Access::kRead, platform::Sharing::kDenyNone}, OpenAction::kOpen));
    std::int64_t size = 0;
    platform::CheckIo(platform::FileSize(measure, size));
    platform::CheckIo(platform::Close(measure));

    session.userName = NameText::Cut(ReadDropLine(name, format.nameLine));
    session.userNameKnown = true;

    double time = 0;
    if (!ReadReal(Trimmed(ReadDropLine(name, format.timeLine)), time)) RaiseError(name, ErrorCode::kDropFileBad);
    // A layout that counts in seconds is divided down first: 3600 becomes 60 minutes, of which
    // SetTimeLeft keeps 58.
    SetTimeLeft(IntegerPart(format.timeInMinutes ? time : time / 60));

    if (format.hasScreenLines) {
        std::int32_t lines = 0;
        if (!ReadInteger(Trimmed(ReadDropLine(name, format.linesLine)), lines))
            RaiseError(name, ErrorCode::kDropFileBad);
        // Only the low byte is kept, so 281 counts as 25 and is stored as 24.
        StoreScreenLines(static_cast<std::uint8_t>(lines & 0xFF));
    }

    if (!PortSettledByCommandLine() && format.portLine != 0) {
        LineText line = ReadDropLine(name, format.portLine);
        // Kept as text even if the column turns out to be missing or useless, since the messages
        // to the sysop quote it later.
        dropFiles.portField =
            "line " + std::to_string(format.portLine) + " of " + name.str() + " (\"" + line.str() + "\")";
        // A line too short to reach the port column says nothing of the port.
        if (format.portColumn >= 1 && format.portColumn <= line.size()) {
            char c = line[format.portColumn - 1u];
            if (c == '0') dropFiles.dropFileSaysLocal = true;
            if (c >= '1' && c <= '4') StoreRemotePort(c - '1');
            dropFiles.portFieldNamed = c >= '0' && c <= '4';
        }
        // The 52-line DOOR.SYS has "COMn:" on line 1 and the speed on line
        // 2, where /D looks for the port.
        if (fileName == "Door.Sys" && format.portLine == 2)
            dropFiles.doorSysWantsS = AsciiUpper(ReadDropLine(name, 1).view().substr(0, 3)) == "COM";
    }

    RunExtraStep(file.extraStep, name);
}

// Empty when there is nothing to say: no port field was read, it named neither a port nor a local
// session, or a switch settled the port.
std::string DropFilePortAdvice() {
    // A port switch after the drop file's switch has the last word.
    if (dropFiles.portField.empty() || !dropFiles.portFieldNamed || PortSettledByCommandLine()) return {};
    std::string advice = "the port is what " + dropFiles.portField + " says";
    if (dropFiles.doorSysWantsS)
        advice += ", but that DOOR.SYS names its port on line 1, as the 52-line layout does: read it with /S, not /D";
    return advice;
}

// A field with a NUL ends there and keeps its blanks; one without is taken as padded and trimmed.
// A NUL in the first byte gives an empty name.
LineText CleanName(std::string_view field) {
    std::size_t nul = field.find('\0');
    if (nul != std::string_view::npos) return field.substr(0, nul);
    LineText name = field;
    TrimSpaces(name);
    return name;
}

// Microsoft Binary Format, single precision: the last byte is the exponent, the top bit of the
// third is the sign, and the other 23 bits are a fraction behind an implied leading 1. Bytes 00 00
// 61 8C give exponent 140 and fraction 0.7578125, so 1.7578125 * 2^11 = 3600. An exponent of 0
// means zero whatever the other bytes hold.
double MbfValue(const unsigned char bytes[4]) {
    int exponent = bytes[3];
    if (exponent == 0) return 0.0;
    bool negative = (bytes[2] & 0x80) != 0;
    std::uint32_t fraction =
        (static_cast<std::uint32_t>(bytes[2] & 0x7F) << 16) | (static_cast<std::uint32_t>(bytes[1]) << 8) | bytes[0];
    double value = std::ldexp(1.0 + fraction / 8388608.0, exponent - 129);
    return negative ? -value : value;
}

// Fields missing from a file shorter than its layout: a name gets what bytes
// there are (none: empty), a missing screen-length, port or local byte says
// nothing, and a missing time field makes the file unusable (error 5), as a
// missing time line does in a line file.
void ReadRecordDropFile(std::string_view fileName, const RecordFormat& format, std::string_view parameter) {
    PathText name = fileName;
    LocateDropFile(parameter, name);
    dropFiles.recordDropFilePath = name;
    std::vector<unsigned char> bytes = ReadWholeShared(name);

    if (!commandLine.nameSwitchGiven) {
        session.userName = NameText::Cut(CleanName(Field(bytes, format.nameOffset, format.nameLength)));
        session.userNameKnown = true;
    }

    if (!HasByte(bytes, format.timeOffset + 1u)) RaiseError(name, ErrorCode::kDropFileBad);
    // A signed 16-bit number, low byte first: 3C 00 is 60 minutes. The test above looks at the
    // high byte, which covers the low one as well.
    SetTimeLeft(static_cast<std::int16_t>(bytes[format.timeOffset] | (bytes[format.timeOffset + 1u] << 8)));

    if (format.hasScreenLines && HasByte(bytes, format.linesOffset)) {
        std::uint8_t lines = bytes[format.linesOffset];
        // In this style the byte is two short of the screen: 23 becomes 25, which StoreScreenLines
        // turns into 24.
        if (format.lastUserStyle) lines = static_cast<std::uint8_t>(lines + 2);
        StoreScreenLines(lines);
    }

    if (!PortSettledByCommandLine()) {
        if (format.lastUserStyle) {
            if (HasByte(bytes, format.localOffset) && HasByte(bytes, format.portOffset)) {
                if (bytes[format.localOffset] == 0) {
                    dropFiles.dropFileSaysLocal = true;
                } else {
                    // This style's byte is already an index from 0, so nothing is subtracted,
                    // unlike in the branch below.
                    StoreRemotePort(bytes[format.portOffset]);
                }
            }
        } else if (HasByte(bytes, format.portOffset)) {
            // The port may be a binary number or a digit character: 0x02 and '2' both give index
            // 1, COM2. Any other value stores nothing and leaves portFieldNamed false, which lets
            // the end of parsing tell the sysop if the run turns out local.
            std::uint8_t b = bytes[format.portOffset];
            if (b == 0x00 || b == '0' || b == 'L') dropFiles.dropFileSaysLocal = true;
            if (b >= 0x01 && b <= 0x04) StoreRemotePort(b - 1);
            if (b >= '1' && b <= '4') StoreRemotePort(b - '1');
            std::string shown = b >= 0x20 && b < 0x7F ? "\"" + std::string(1, static_cast<char>(b)) + "\""
                                                      : "byte value " + std::to_string(b);
            dropFiles.portField =
                "byte " + std::to_string(format.portOffset + 1) + " of " + name.str() + " (" + shown + ")";
            dropFiles.portFieldNamed =
                dropFiles.dropFileSaysLocal || (b >= 0x01 && b <= 0x04) || (b >= '1' && b <= '4');
        }
    }

    if (format.lastUserStyle) {
        session.userInfo = NameText::Cut(CleanName(Field(bytes, 0, 36)));
        if (!session.userInfo.empty()) {
            // The first field stands in for a missing user name. It is then not marked as known
            // user info, as it would only repeat the name.
            if (session.userName.empty())
                session.userName = session.userInfo;
            else
                session.userInfoKnown = true;
        }
    }
}

void ReadFixedDropFile(std::string_view fileName, std::string_view parameter) {
    PathText name = fileName;
    LocateDropFile(parameter, name);
    std::vector<unsigned char> bytes = ReadWholeShared(name);

    session.userName = NameText::Cut(CleanName(Field(bytes, 14, 25)));
    session.userNameKnown = true;

    // The time takes bytes 76 to 79, so a file under 80 bytes is refused before MbfValue reads
    // them. The same test covers byte 10 below, which is read without one of its own.
    if (!HasByte(bytes, 79)) RaiseError(name, ErrorCode::kDropFileBad);
    SetTimeLeft(IntegerPart(MbfValue(bytes.data() + 76) / 60));

    if (!PortSettledByCommandLine() && bytes[10] == 'L') dropFiles.dropFileSaysLocal = true;
}

void ReadGtUserFile(std::string_view parameter) {
    LocateDropFile(parameter, dropFiles.gtUserFileName);
    platform::TextFile f;
    platform::Assign(f, dropFiles.gtUserFileName);
    platform::CheckIo(OpenTextShared(f, {platform::Access::kRead, platform::Sharing::kDenyNone}, OpenAction::kOpen));
    LineText line;
    platform::CheckIo(platform::ReadLine(f, line));
    platform::CheckIo(platform::CloseText(f));

    session.userNameKnown = true;
    LineText last = NthWord(line, 3);
    // A lone ";" as the third word means the caller has no last name, so the second word is the
    // whole name.
    session.userName = NameText::Cut(last == ";" ? NthWord(line, 2) : Concat({NthWord(line, 2), " ", last}));

    session.timeLeftKnown = true;
    double minutes = 0;
    if (!ReadReal(NthWord(line, 8), minutes)) RaiseError(dropFiles.gtUserFileName, ErrorCode::kDropFileBad);
    SetTimeLeft(IntegerPart(minutes));

    if (Contains(NthWord(line, 5), "LOCAL")) {
        dropFiles.dropFileSaysLocal = true;
    } else {
        // Under /L this is overruled at the end of parsing. Without a port switch the first port
        // is assumed, as nothing here reads a port number from the line.
        session.localMode = false;
        if (!commandLine.portSwitchGiven && !commandLine.irqSwitchGiven) session.portIndex = 0;
    }
}

// Words count from 1 and runs of blanks separate them, but a blank at the start of the line counts
// as an empty first word. Past the end, the last word comes back again, or an empty text if the
// line ends in a blank: for "A B" and n = 3 the result is "B".
LineText NthWord(std::string_view line, int n) {
    std::string_view rest = line;
    for (int i = 1; i < n; ++i) {
        std::size_t blank = rest.find(' ');
        if (blank != std::string_view::npos) rest.remove_prefix(blank + 1);
        std::size_t word = rest.find_first_not_of(' ');
        rest.remove_prefix(word == std::string_view::npos ? rest.size() : word);
    }
    std::size_t blank = rest.find(' ');
    return rest.substr(0, blank);
}
