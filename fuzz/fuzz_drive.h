// Shared set-up of the fuzz targets: a scratch directory mapped as drive C:
// and made the current directory, the screen thrown away, and a way to run
// one call that may end the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/dos/files.h"
#include "platform/host/console.h"
#include "platform/pc/pc.h"
#include "platform/process.h"

namespace fuzz {

class Drive {
public:
    Drive() {
        // fuzz/run.sh hands over a scratch directory it removes afterwards
        // (libFuzzer may end the process without running destructors).
        if (const char* given = std::getenv("TALLYMERE_FUZZ_SCRATCH"); given && *given) {
            root_ = given;
            owned_ = false;
        } else {
            std::string pattern = TempBase() + "/tallymere-fuzz-XXXXXX";
            const char* made = mkdtemp(pattern.data());
            if (!made) std::abort();
            root_ = made;
        }
        setenv("TALLYMERE_DRIVE_C", root_.c_str(), 1);
        // The sysop's report on standard error would drown the fuzzer's own.
        setenv("TALLYMERE_REPORT", "off", 1);
        if (chdir(root_.c_str()) != 0 || !platform::InitFileSystem()) std::abort();
        platform::PcSettings pc;
        pc.reportPauseMs = 0;
        platform::StartVirtualPc(pc);
        int screen = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (screen < 0) std::abort();
        platform::console::Init(screen);
    }
    ~Drive() {
        if (!owned_) return;
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // A memory file system where there is one: each input forces files to
    // the disk, which a real disk makes a hundred times slower.
    static std::string TempBase() {
        if (access("/dev/shm", W_OK) == 0) return "/dev/shm";
        const char* tmp = std::getenv("TMPDIR");
        return tmp && *tmp ? tmp : "/tmp";
    }

    const std::string& root() const { return root_; }
    std::string Path(std::string_view name) const { return root_ + "/" + std::string(name); }

    void Write(std::string_view name, std::string_view content) const {
        std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    std::string Read(std::string_view name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool Exists(std::string_view name) const { return std::filesystem::exists(Path(name)); }

    // Everything in the drive goes, so each input starts from an empty disk.
    void Clear() const {
        // Listed first: removing while reading the directory may skip names.
        std::error_code ec;
        std::vector<std::filesystem::path> names;
        for (const auto& entry : std::filesystem::directory_iterator(root_, ec)) names.push_back(entry.path());
        for (const auto& name : names) std::filesystem::remove_all(name, ec);
        if (!std::filesystem::is_empty(root_, ec)) std::abort();
    }

private:
    std::string root_;
    bool owned_ = true;
};

inline Drive& TheDrive() {
    static Drive drive;
    return drive;
}

// Runs a call that may end the program (Halt, a run-time error, an error
// report); the end is an outcome like any other here. The exit chain is
// dropped, as a new program would start without one.
template <class F>
void Guarded(F&& call) {
    try {
        call();
    } catch (const platform::ProgramEnd&) {
    }
    platform::ExitProc() = nullptr;
    // The screen goes nowhere under the fuzzer; a failed flush is no finding.
    (void)platform::console::Flush();
}

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz
