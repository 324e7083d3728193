// Tallymere: the units start in their fixed order, then the counting run.

#include <cstdio>
#include <string>
#include <string_view>

#include "counter/config.h"
#include "counter/driver.h"
#include "counter/dry_run.h"
#include "counter/halloffame.h"
#include "counter/report.h"
#include "door/cmdline.h"
#include "multitask/clock.h"
#include "platform/dos/identity_switch.h"
#include "platform/dos/read_only.h"
#include "platform/host/sysop.h"
#include "platform/process.h"
#include "terminal/console.h"
#include "terminal/identity.h"

namespace {

// Printed for --help and -h. Plain text with host line ends: it is read in a
// shell, not shown to a caller, so it goes out before the virtual PC starts.
constexpr std::string_view kUsage =
    "Usage: tallymere [door switches]\n"
    "       tallymere --dry-run [door switches]\n"
    "       tallymere --help | -h | --version\n"
    "\n"
    "Counts the downloads in the BBS's download log (DOWNLOAD.TXT) into the\n"
    "file listings named by DIR= lines in TALM.CFG, which is read from the\n"
    "current directory, then archives the log into OLDDLS.TXT.\n"
    "\n"
    "Without switches it runs locally. A BBS starts it as a door with the\n"
    "switch of its drop file, e.g. /S:C:\\BBS\\NODE1 (the common 52-line\n"
    "DOOR.SYS), and /C:n, /L, /N:First_Last, /Q, /K, /Z:n, /X:n and /Y:path.\n"
    "\n"
    "--dry-run reads what a night would read and says what it would do:\n"
    "each entry it would count with its old and new count, the downloads\n"
    "that match no entry, what it would archive, and what a stopped night\n"
    "left over. It changes no file, opens no caller's line, and ignores\n"
    "the door switches after it.\n"
    "\n"
    "Drives are host directories: TALLYMERE_DRIVE_C=/srv/bbs makes C:\\ the\n"
    "host's /srv/bbs. The working directory must lie on a mapped drive.\n"
    "\n"
    "Host settings (environment variables, read once at start-up):\n"
    "  TALLYMERE_DRIVE_C ... _Z   host directory that is that drive's root\n"
    "  TALLYMERE_COM1 ... COM8    caller's line: fd:N, tcp:HOST:PORT, stdio, device\n"
    "  TALLYMERE_COMn_TELNET      yes: the line is a raw telnet connection\n"
    "  TALLYMERE_COMn_UART        IRQ:base of COMn's UART, as /I writes it\n"
    "  TALLYMERE_FOSSIL           yes (default) or no: a FOSSIL driver is there\n"
    "  TALLYMERE_DOS_VERSION      DOS version reported, e.g. 6.22 (default)\n"
    "  TALLYMERE_MULTITASKER      none, desqview, windows or desqview,windows\n"
    "  TALLYMERE_DISK_SEARCH      report (default) or use what the disk search finds\n"
    "  TALLYMERE_REPORT           on (default) or off: the sysop's lines on stderr\n"
    "  TALLYMERE_REPORT_PAUSE_MS  pause after a door error report, 0-60000 ms\n"
    "  TALLYMERE_HALL_OF_FAME     plain or ansi: the Hall of Fame bulletin's form\n"
    "  TALLYMERE_USER             started as root: the user the run acts as\n"
    "  ZEPLOG                     where the error log goes (default ERR.LOG)\n"
    "\n"
    "Example: cd /srv/bbs/BBS && TALLYMERE_DRIVE_C=/srv/bbs tallymere\n"
    "\n"
    "More in tallymere(1) and SYSOP.DOC.\n";

// --help, -h and --version only count as the sole argument: anything else is
// the door's command line, whose rules stay as they are.
bool AnswerHostQuery(int argc, char** argv) {
    if (argc != 2) return false;
    const std::string_view arg = argv[1];
    std::string answer;
    if (arg == "--help" || arg == "-h") {
        answer = kUsage;
    } else if (arg == "--version") {
        answer = Concat({ProgramName(), " ", ProgramVersion(), "\n"}).str();
    } else {
        return false;
    }
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    return true;
}

// --dry-run comes first, before any door switch: what follows it is the
// door's command line, which a dry run does not need.
bool AskedForDryRun(int argc, char** argv) { return argc >= 2 && std::string_view(argv[1]) == "--dry-run"; }

void DryRunMain() {
    // The host settings are checked as a night checks them.
    ReportStart();
    HallOfFameStart();
    DiskSearchStart();
    RunDryRun();
}

void ProgramMain() {
    // Host settings, so a value they cannot use stops the program before
    // anything starts.
    ReportStart();
    HallOfFameStart();
    DiskSearchStart();
    StartClockService();
    // The serial link opens nothing at start-up; the door unit selects it.
    TerminalStart();
    IdentityStart();
    DoorUnitStart();
    RunCounter();
}

}  // namespace

int main(int argc, char** argv) {
    if (AnswerHostQuery(argc, argv)) return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    // Started as root, the run gives root up before it touches a file, so
    // no user who can write in the tree can steer it.
    std::string problem;
    if (!platform::TakeRunIdentity(&problem)) {
        platform::TellSysop(problem);
        return 1;
    }
    if (AskedForDryRun(argc, argv)) {
        platform::StartReadOnlyRun();
        return platform::RunProgram(argc, argv, DryRunMain);
    }
    return platform::RunProgram(argc, argv, ProgramMain);
}
