// TALM.CFG as the sysop may have written it.
#include "counter/config.h"
#include "counter/report.h"
#include "fuzz_drive.h"
#include "support/program_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Drive& drive = fuzz::TheDrive();
    drive.Clear();
    drive.Write("TALM.CFG", fuzz::AsText(data, size));
    testing_support::FreshProgramState();
    report.enabled = false;
    fuzz::Guarded([] { ReadConfiguration(); });
    // The bound is checked after Guarded returns, so it must hold for a file that ended the
    // program halfway through reading as well as for one read whole.
    if (config.listingCount < 0 || config.listingCount > kMaxListings) std::abort();
    return 0;
}
