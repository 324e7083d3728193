// Tallymere: the units start in their fixed order, then the counting run.

#include <cstdio>
#include <string>
#include <string_view>

#include "counter/config.h"
#include "counter/driver.h"
#include "counter/halloffame.h"
#include "counter/report.h"
#include "door/cmdline.h"
#include "multitask/clock.h"
#include "platform/identity_switch.h"
#include "platform/process.h"
#include "terminal/console.h"
#include "terminal/identity.h"

namespace {

// Printed for --help and -h. Plain text with host line ends: it is read in a
// shell, not shown to a caller, so it goes out before the virtual PC starts.
constexpr std::string_view kUsage =
    "Usage: tallymere [door switches]\n"
    "       tallymere --help | -h | --version\n"
    "\n"
    "Counts the downloads in the BBS's download log (DOWNLOAD.TXT) into the\n"
    "file listings named by DIR= lines in TALM.CFG, which is read from the\n"
    "current directory, then archives the log into OLDDLS.TXT.\n"
    "\n"
    "Without switches it runs locally. A BBS starts it as a door with the\n"
    "switch of its drop file, e.g. /D:C:\\BBS\\NODE1 (DOOR.SYS), and /C:n,\n"
    "/L, /N:First_Last, /Q, /K, /Z:n, /X:n and /Y:path.\n"
    "\n"
    "Drives are host directories: TALLYMERE_DRIVE_C=/srv/bbs makes C:\\ the\n"
    "host's /srv/bbs. The working directory must lie on a mapped drive.\n"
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
        std::fprintf(stderr, "tallymere: %s\n", problem.c_str());
        return 1;
    }
    return platform::RunProgram(argc, argv, ProgramMain);
}
