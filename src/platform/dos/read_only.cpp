/*
 * Holds one process-wide flag for a run that must change no file, sorts file steps into those that
 * change the disk and those that do not, and ends the program when a refused action is reported
 * while the flag is set.
 */
#include "platform/dos/read_only.h"

#include <cstdlib>
#include <string>

#include "base/program_end.h"
#include "platform/host/sysop.h"

namespace platform {
namespace {

bool readOnly = false;

}  // namespace

void StartReadOnlyRun() {
    readOnly = true;
    // Clearing the flag later does not bring these variables back.
    for (int port = 1; port <= 8; ++port) unsetenv(("TALLYMERE_COM" + std::to_string(port)).c_str());
}

bool ReadOnlyRun() { return readOnly; }

void EndReadOnlyRun() { readOnly = false; }

bool StepChangesFiles(FileStep step) {
    switch (step) {
        case FileStep::kCreate:
        case FileStep::kAppend:
        case FileStep::kWrite:
        case FileStep::kSetTime:
        case FileStep::kCommit:
        case FileStep::kCut:
        case FileStep::kErase:
        case FileStep::kReplace:
        case FileStep::kSetAttributes:
        case FileStep::kCommitDirectory: return true;
        // A new step that writes must be listed above, or it counts as harmless.
        default: return false;
    }
}

void RefuseInReadOnlyRun(std::string_view what, std::string_view dosName) {
    if (!readOnly) return;
    TellSysop("the dry run stopped before it would " + std::string(what) + " " +
              std::string(dosName.empty() ? "a file" : dosName) +
              "; a dry run changes no file, and nothing was changed");
    Halt(1);
}

}  // namespace platform
