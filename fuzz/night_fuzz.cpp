// A whole counting night, one pass against the step-by-step reference: a
// listing and a set of downloaded names, the same tree counted both ways,
// screen and every file compared byte for byte.
#include <cstdio>
#include <map>
#include <string>

#include "counter/config.h"
#include "counter/driver.h"
#include "counter/files.h"
#include "counter/halloffame.h"
#include "counter/journal.h"
#include "counter/report.h"
#include "counter/stepwise_reference.h"
#include "fuzz_drive.h"
#include "session/session.h"
#include "support/fresh_units.h"
#include "terminal/output.h"

namespace fs = std::filesystem;

namespace {

struct Night {
    std::string screen;
    std::map<std::string, std::string> files;
    int exitCode = -1;
};

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

template <class F>
Night RunIn(const fs::path& root, std::string_view cfg, std::string_view log, std::string_view listing, F night) {
    Put(root / "BBS" / "TALM.CFG", cfg);
    Put(root / "BBS" / "DOWNLOAD.TXT", log);
    Put(root / "FILES.BBS", listing);
    setenv("TALLYMERE_DRIVE_C", root.c_str(), 1);
    if (chdir((root / "BBS").c_str()) != 0 || !platform::InitFileSystem()) std::abort();
    testing_support::FreshCountingUnits();
    fs::path screen = root / "screen";
    int fd = ::open(screen.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    platform::console::Init(fd);
    Night n;
    try {
        night();
        n.exitCode = 0;
    } catch (const platform::ProgramEnd& end) {
        n.exitCode = end.exitCode;
    }
    platform::ExitProc() = nullptr;
    (void)platform::console::Flush();
    // One descriptor for every input: a new one each time ran the fuzzer
    // out of descriptors after some ten thousand inputs.
    static const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    platform::console::Init(nowhere);
    ::close(fd);
    n.screen = Slurp(screen);
    fs::remove(screen);
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) n.files[fs::relative(e.path(), root).string()] = Slurp(e.path());
    return n;
}

}  // namespace

// Input: one byte giving the number of download lines (0-15), the names of
// the downloads each ended by a line feed, then the listing.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view text = fuzz::AsText(data + 1, size - 1);
    std::string log;
    for (std::size_t i = 0, n = data[0] % 16; i < n; ++i) {
        std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return 0;
        log += "(D),JOHN DOE,12-22-2026,03:00," + std::string(text.substr(0, end)) + ",Z,0,2400\r\n";
        text.remove_prefix(end + 1);
    }
    const std::string cfg = "DIR=C:\\FILES.BBS\r\n";

    fuzz::Drive& drive = fuzz::TheDrive();
    drive.Clear();
    fs::path root(drive.root());
    Night stepwise = RunIn(root / "a", cfg, log, text, [] { StepwiseNight(); });
    Night onePass = RunIn(root / "b", cfg, log, text, [] { RunCountingNight(); });
    if (onePass.exitCode != stepwise.exitCode || onePass.screen != stepwise.screen || onePass.files != stepwise.files) {
        // What differs, for the one who replays the finding.
        std::fprintf(stderr, "exit codes: one pass %d, step by step %d\n", onePass.exitCode, stepwise.exitCode);
        if (onePass.screen != stepwise.screen) std::fprintf(stderr, "the screens differ\n");
        for (const auto& [name, bytes] : stepwise.files) {
            auto it = onePass.files.find(name);
            if (it == onePass.files.end())
                std::fprintf(stderr, "%s: only step by step\n", name.c_str());
            else if (it->second != bytes)
                std::fprintf(stderr, "%s differs\n", name.c_str());
        }
        for (const auto& [name, bytes] : onePass.files)
            if (!stepwise.files.count(name)) std::fprintf(stderr, "%s: only in one pass\n", name.c_str());
        std::abort();
    }
    return 0;
}
