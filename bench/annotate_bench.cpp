// Benchmarks of the counting run on real listings: how long one night takes
// for a given number of downloads, and how fast lines are read.
//
// Build with -DTALLYMERE_BENCH=ON (needs Google Benchmark), then run
// build/annotate_bench. The data comes from the real listings in
// tests/data/listings, or from TALLYMERE_BENCH_LISTING.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "counter/annotate.h"
#include "counter/config.h"
#include "counter/files.h"
#include "counter/import.h"
#include "counter/journal.h"
#include "platform/dos/files.h"
#include "platform/host/console.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

std::string ListingSource() {
    if (const char* p = std::getenv("TALLYMERE_BENCH_LISTING")) return p;
    return std::string(TALLYMERE_SOURCE_DIR) + "/tests/data/listings/walnut_cpm_PCB_DIR226";
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Entry names of a listing, in order, for a log that hits real entries.
std::vector<std::string> EntryNames(const std::string& listing) {
    std::vector<std::string> names;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 13 || line[0] == ' ' || line[0] == '-') continue;
        std::string name = line.substr(0, 12);
        name.erase(name.find_last_not_of(' ') + 1);
        if (name.find('.') != std::string::npos) names.push_back(name);
    }
    return names;
}

struct Tree {
    fs::path root;
    Tree() {
        char tmpl[] = "/tmp/tallymere-bench-XXXXXX";
        root = mkdtemp(tmpl);
        fs::create_directories(root / "BBS");
    }
    ~Tree() { fs::remove_all(root); }
};

void Write(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// One night: import a log of `downloads` lines and annotate the listing.
void BM_CountingNight(benchmark::State& state) {
    std::string listing = Slurp(ListingSource());
    if (listing.empty()) {
        state.SkipWithError("listing not found");
        return;
    }
    std::vector<std::string> names = EntryNames(listing);
    Tree tree;
    setenv("TALLYMERE_DRIVE_C", tree.root.c_str(), 1);
    fs::current_path(tree.root / "BBS");
    platform::InitFileSystem();
    int devnull = open("/dev/null", O_WRONLY);
    platform::console::Init(devnull);

    std::string log;
    for (long i = 0; i < state.range(0); ++i)
        log += "(D),BENCH USER,12-21-2026,04:05," + names[static_cast<std::size_t>(i * 7919) % names.size()] +
               ",Z,0,28800\r\n";

    for (auto _ : state) {
        state.PauseTiming();
        Write(tree.root / "LISTING.DIR", listing);
        Write(tree.root / "BBS" / "DOWNLOAD.TXT", log);
        fs::remove(tree.root / "BBS" / "TALM.DAT");
        fs::remove(tree.root / "BBS" / "TALM.JNL");
        config = ConfigUnit{};
        journal = JournalUnit{};
        state.ResumeTiming();
        ImportDownloadLog();
        AnnotateListing("C:\\LISTING.DIR");
    }
    (void)platform::console::Flush();  // the screen is /dev/null
    close(devnull);
    state.counters["listing_bytes"] = static_cast<double>(listing.size());
}
BENCHMARK(BM_CountingNight)->Arg(1)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond);

// Reading a large listing line by line with DOS text rules.
void BM_ReadListing(benchmark::State& state) {
    std::string listing = Slurp(ListingSource());
    Tree tree;
    setenv("TALLYMERE_DRIVE_C", tree.root.c_str(), 1);
    fs::current_path(tree.root / "BBS");
    platform::InitFileSystem();
    Write(tree.root / "LISTING.DIR", listing);
    for (auto _ : state) {
        platform::TextFile f;
        platform::Assign(f, "C:\\LISTING.DIR");
        if (platform::ResetText(f) != 0) state.SkipWithError("listing not readable");
        bool atEnd = false;
        LineText line;
        std::size_t lines = 0;
        while (platform::EofText(f, atEnd) == 0 && !atEnd) {
            if (platform::ReadLine(f, line) != 0) break;
            ++lines;
        }
        (void)platform::CloseText(f);  // read only: nothing to lose
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(listing.size()));
}
BENCHMARK(BM_ReadListing)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
