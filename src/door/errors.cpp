#include "door/errors.h"

#include <string>
#include <vector>

#include "door/cmdline.h"
#include "door/dropfiles.h"
#include "multitask/clock.h"
#include "platform/dos/files.h"
#include "platform/host/console.h"
#include "platform/process.h"
#include "serial/link.h"
#include "session/session.h"
#include "terminal/identity.h"
#include "terminal/shared_files.h"

ErrorReportUnit errorReport;

namespace {

// Bytes 0-8 of PCBoard.Sys survive the blanking after a lost carrier.
constexpr std::size_t kPcboardKeptBytes = 9;

void ScreenLine(std::string_view text) {
    platform::CheckIo(platform::console::Write(text));
    platform::CheckIo(platform::console::Write("\r\n"));
}

std::string Decimal(unsigned value) { return std::to_string(value); }
std::string CodeText(ErrorCode code) { return Decimal(static_cast<unsigned>(code)); }

void WriteErrorEntry(platform::TextFile& log, ErrorCode code, std::string_view message) {
    // A log that could not be opened stops the report here, through the
    // run-time error path.
    platform::CheckIo(platform::WriteLine(log, ProgramName()));
    platform::CheckIo(platform::WriteLine(log, AbnormalTerminationLine()));
    platform::CheckIo(platform::WriteLine(log, "ERROR " + CodeText(code)));
    ScreenLine(message);
    platform::CheckIo(platform::WriteLine(log, message));
    platform::CheckIo(platform::WriteLine(log, ""));
}

void BlankPcboardSys() {
    std::vector<unsigned char> bytes = ReadWholeShared(dropFiles.recordDropFilePath);
    // Nothing after the kept bytes: there is nothing to blank, and the file
    // is left as the BBS wrote it.
    if (bytes.size() <= kPcboardKeptBytes) return;
    std::fill(bytes.begin() + kPcboardKeptBytes, bytes.end(), ' ');
    platform::RecordFile f;
    platform::Assign(f, dropFiles.recordDropFilePath);
    platform::CheckIo(OpenShared(f, 1, {platform::Access::kWrite, platform::Sharing::kDenyAll}, OpenAction::kCreate));
    std::size_t done = 0;
    platform::CheckIo(platform::BlockWrite(f, bytes.data(), bytes.size(), done));
    platform::CheckIo(platform::Close(f));
}

}  // namespace

LineText ErrorMessage(ErrorCode code, std::string_view text) {
    switch (code) {
        case ErrorCode::kBadArgument: return "Unknown or incorrect argument on command line.";
        case ErrorCode::kNotSupported: return Concat({text, " file format not supported yet."});
        case ErrorCode::kDropFileMissing:
            return Concat({"Unable to find ", text, ".  Check implementation or notify Sysop."});
        case ErrorCode::kDropFileBad: return Concat({"Error in ", text, ".  Check implementation."});
        case ErrorCode::kDuplicate: return "Duplicate directives.";
        case ErrorCode::kHallOfFamePath: return "Path/Filename for Hall of Fame is not valid.";
        case ErrorCode::kBadPath: return Concat({text, " is not a valid path."});
        case ErrorCode::kHallOfFameNumber: return "Invalid or missing numeric in /X:nn.";
        case ErrorCode::kHallOfFameRange: return "Hall of Fame limit out of range, must be in 1-19.";
        case ErrorCode::kPortNumber: return "Invalid or missing value in /C:n.  'n' should be 1-8";
        case ErrorCode::kLocalWithPort: return "/L can not be used with either /C or /I";
        case ErrorCode::kIrqFormat: return "Invalid format in /I:i:nnnn.";
        case ErrorCode::kIrqAddress: return Concat({text, " is not a valid Hexadecimal address in /I statement."});
        case ErrorCode::kSwitchANumber: return "Invalid numeric in /A:x.";
        case ErrorCode::kSwitchARange: return "/A timeleft should be at least 5.";
        case ErrorCode::kTimeCapNumber: return "Invalid or missing numeric in /Z:nn.";
        case ErrorCode::kNoFossil: return "Unable to find/initialize FOSSIL driver.";
        case ErrorCode::kNoUartAddress:
            return Concat({text, " has no standard UART address; give it with /I:i:nnnn or use a FOSSIL driver."});
        default: return "";
    }
}

LineText AbnormalTerminationLine() {
    // The moment the program started, not the moment of the error: the BBS
    // logs the door's start, so the two can be matched.
    return Concat({"Abnormal termination of program at ", Decimal(clockUnit.startHour), ":",
                   Decimal(clockUnit.startMinute), ":", Decimal(clockUnit.startSecond), "  ",
                   Decimal(clockUnit.startMonth), "/", Decimal(clockUnit.startDay), "/", Decimal(clockUnit.startYear),
                   "."});
}

void RaiseError(std::string_view text, ErrorCode code) {
    platform::console::ClrScr();

    // The log is the program's own file: never appended through a link.
    {
        std::string dir, name, ext;
        platform::FSplit(ErrorLogName(), dir, name, ext);
        platform::KeepOwnFilesUnlinked(name + ext);
    }
    platform::TextFile log;
    platform::Assign(log, ErrorLogName());
    OpenAction action = FileExists(ErrorLogName()) ? OpenAction::kAppend : OpenAction::kCreate;
    // Not checked here: a log that cannot be opened ends the report at its
    // first write.
    (void)OpenTextShared(log, {platform::Access::kWrite, platform::Sharing::kDenyWrite}, action);

    ScreenLine(Concat({ProgramName(), " Version ", ProgramVersion(), "."}));
    ScreenLine("A download counter for BBS file listings");
    ScreenLine("The door session could not be set up; nothing was counted.");
    ScreenLine("");
    ScreenLine("Abnormal termination of program:");
    ScreenLine("");
    ScreenLine("ERROR " + CodeText(code));

    LineText message = ErrorMessage(code, text);
    if (!message.empty()) WriteErrorEntry(log, code, message);

    ScreenLine("");
    ScreenLine(Concat({"Check ", DocFileName(), " for proper installation of this program."}));
    ScreenLine("Report error message to SysOp.");
    ScreenLine("");
    // The entry is whole in the file before the screen says it is saved:
    // the BBS or the sysop may well end the program during the pause, or
    // read the log as soon as the line shows. A close that fails still ends
    // the report after its last line.
    std::uint16_t closed = 0;
    if (log.mode != platform::TextFile::Mode::kClosed) closed = platform::CloseText(log);
    ScreenLine(Concat({"Error saved in ", ErrorLogName(), "."}));

    // The report must be on the screen during the pause, not after it.
    platform::CheckIo(platform::console::Flush());
    platform::Delay(errorReport.reportPauseMs);
    ScreenLine("Now returning to BBS.");

    platform::CheckIo(closed);
    platform::Halt(255);
}

void LinkDoorExitHandler() {
    errorReport.savedExitProc = platform::ExitProc();
    platform::ExitProc() = DoorExitHandler;
}

void DoorExitHandler() {
    platform::ExitProc() = errorReport.savedExitProc;
    if (!session.localMode && serialLink.carrierLost && commandLine.patchPcboardOnExit) BlankPcboardSys();
}
