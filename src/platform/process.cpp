#include "platform/process.h"

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "platform/dos/failure.h"
#include "platform/dos/files.h"
#include "platform/dos/sharing.h"
#include "platform/host/console.h"
#include "platform/host/lines.h"
#include "platform/host/sysop.h"
#include "platform/pc/pc.h"
#include "platform/pc/timer.h"
#include "platform/pc/uart_chip.h"

namespace platform {
namespace {

// How long the program's end waits for a slow line to take the door's last
// byte: a caller that reads nothing for that long has hung up in all but
// name.
constexpr int kLastByteWaitMs = 2000;

// The runtime's number for a value outside its range.
constexpr int kRangeCheckError = 201;

std::vector<std::string> parameters;

std::string Hex4(std::uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", v);
    return buf;
}

std::string RealPath(const std::string& path) {
    char real[PATH_MAX];
    if (path.empty() || realpath(path.c_str(), real) == nullptr) return {};
    return real;
}

// Runs the exit chain. A handler that itself ends the program (a run-time
// error in an exit handler) changes the exit code; the chain goes on.
void RunExitChain(ProgramEnd& end) {
    while (ExitProc() != nullptr) {
        ExitProcedure p = ExitProc();
        ExitProc() = nullptr;
        try {
            p();
        } catch (const ProgramEnd& inner) {
            end = inner;
        }
    }
}

// The sysop's line for a run-time error that a file operation's failure
// caused, told as the error is raised, while the file is as the failure
// found it. It goes to standard error: the screen's line is the DOS one
// alone.
void TellFileBehindRunError(int code) {
    if (std::string why = RunErrorExplanation(code); !why.empty()) host::NoteForSysop(why, why, true);
}

std::string RunErrorLine(const ProgramEnd& end) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d", end.runtimeError);
    return std::string("Runtime error ") + number + " at " + Hex4(end.segment) + ":" + Hex4(end.offset) + ".\r\n";
}

}  // namespace

int RunProgram(int argc, char** argv, void (*programMain)()) {
    SetRunErrorReport(TellFileBehindRunError);
    std::vector<std::string> params;
    params.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) params.emplace_back(argv[i]);
    SetParameters(std::move(params));
    // A reader that went away makes the screen's write fail, as DOS would
    // report it (write error 101 through the exit chain), instead of
    // killing the program without its clean-up.
    std::signal(SIGPIPE, SIG_IGN);
    console::Init(1);

    std::string problem;
    if (!InitFileSystem(&problem)) {
        TellSysop(problem);
        return 1;
    }
    // The virtual PC comes up as BIOS and DOS leave it, its clock ticking on
    // vector 8 before the program's first unit starts.
    PcSettings pc;
    if (!ReadPcSettings(pc, &problem)) {
        TellSysop(problem);
        return 1;
    }
    // The caller's lines are opened before anything else happens, so one that
    // is not there stops the program as a drive setting does.
    std::array<LineSetting, kLinePorts> lineSettings;
    if (!ReadLineSettings(lineSettings, &problem) || !OpenLines(lineSettings, &problem)) {
        TellSysop(problem);
        return 1;
    }
    // With the caller on standard output the local screen goes to standard
    // error, so the two never mix.
    if (StdoutIsLine()) console::Init(2);
    StartVirtualPc(pc);
    if (!StartHostTimer(&problem)) {
        TellSysop(problem);
        CloseLines();
        return 1;
    }

    ProgramEnd end{0};
    try {
        programMain();
    } catch (const ProgramEnd& e) {
        end = e;
    } catch (const std::length_error& e) {
        // A text longer than its field where no rule cuts it is the
        // program's own fault: it ends as a range check error, with the exit
        // chain, rather than as an abort.
        TellSysop(std::string(e.what()) + "; the run ends with run-time error 201 (range check error)");
        end = ProgramEnd{kRangeCheckError, kRangeCheckError};
        RunErrorLocation(SourceLocation::current(), end.segment, end.offset);
    }
    RunExitChain(end);

    // The screen's last text, with the run-time error line after it. When
    // standard output cannot take it the program has not done what it
    // showed, so an end that looked normal becomes write error 101, and
    // the error line goes to standard error, where it can still be seen.
    std::string errorLine;
    if (end.runtimeError != 0) errorLine = RunErrorLine(end);
    std::uint16_t rc = errorLine.empty() ? console::Flush() : console::WriteStdout(errorLine);
    if (rc == 0) rc = console::Flush();
    if (rc != 0) {
        if (end.runtimeError == 0) {
            end = ProgramEnd{rc, rc};
            RunErrorLocation(SourceLocation::current(), end.segment, end.offset);
            errorLine = RunErrorLine(end);
        }
        WriteStandardError(errorLine);
    }
    // The caller gets the last byte the door sent, even when the line was
    // slow to take it.
    SendHeldTransmits(kLastByteWaitMs);
    StopHostTimer();
    CloseLines();
    return end.exitCode & 0xFF;
}

int ParamCount() { return parameters.empty() ? 0 : static_cast<int>(parameters.size()) - 1; }

std::string ParamStr(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= parameters.size()) return {};
    return parameters[static_cast<std::size_t>(index)];
}

void SetParameters(std::vector<std::string> params) { parameters = std::move(params); }

std::string ProgramFileName() {
    std::string exe = RealPath("/proc/self/exe");
    if (exe.empty()) exe = RealPath(ParamStr(0));
    if (exe.empty()) {
        std::string arg0 = ParamStr(0);
        return AsciiUpper(arg0.substr(arg0.find_last_of('/') + 1));
    }
    // The deepest mapped root that holds the file names its drive.
    int best = -1;
    std::string bestRoot;
    for (int d = 0; d < host::kDrives; ++d) {
        if (!host::IsMappedDrive(d)) continue;
        std::string root = RealPath(HostPathOf(std::string(1, static_cast<char>('A' + d)) + ":\\"));
        if (root.empty()) continue;
        bool inside = root == "/" || exe.rfind(root + "/", 0) == 0;
        if (inside && (best < 0 || root.size() > bestRoot.size())) {
            best = d;
            bestRoot = root;
        }
    }
    if (best < 0) return AsciiUpper(exe.substr(exe.find_last_of('/') + 1));
    std::string rest = exe.substr(bestRoot == "/" ? 1 : bestRoot.size() + 1);
    std::string dos = std::string(1, static_cast<char>('A' + best)) + ":\\";
    for (char c : rest) dos += c == '/' ? '\\' : AsciiUpper(c);
    return dos;
}

}  // namespace platform
