// The door's command line: the input is its parameters, one a line. A drop
// file named DOOR.SYS lies in the current directory for the switches that
// read one.
#include <vector>

#include "door/cmdline.h"
#include "door/dropfiles.h"
#include "door/errors.h"
#include "fuzz_drive.h"
#include "multitask/clock.h"
#include "serial/link.h"
#include "session/session.h"
#include "support/program_state.h"
#include "terminal/identity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::AsText(data, size);
    std::vector<std::string> params{"C:\\DOORS\\TALLYMER.EXE"};
    while (!text.empty() && params.size() < 32) {
        std::size_t end = text.find('\n');
        params.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    fuzz::Drive& drive = fuzz::TheDrive();
    drive.Clear();
    drive.Write("DOOR.SYS", "COM1:\r\n2400\r\n8\r\n1\r\n19200\r\nY\r\nY\r\nY\r\nY\r\nJOHN DOE\r\n");
    platform::SetParameters(params);
    testing_support::FreshProgramState();
    clockUnit.programDir = "C:\\DOORS\\";
    errorReport.reportPauseMs = 0;
    fuzz::Guarded([] { ParseCommandLine(); });
    return 0;
}
