// The whole counting night at scale, measured side by side with the floor of
// what it has to do: copying each listing once and fsyncing the copy (for the
// import, copying the log twice).
//
//   night_bench [--program PATH] [--repeat N] [--dir DIR] [SIZE...]
//
// The trees are made in DIR (default /tmp): give a directory on the disk the
// BBS uses, as the fsyncs cost what that disk makes them cost.
// SIZE is ENTRIESxDOWNLOADS (for example 50000x5000) or import (1,000,000 log
// lines of 10,000 names, no listing). Without sizes all four standard ones
// run. Each measurement runs in a child process on a fresh generated tree, so
// the peak memory is that process's own.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bbs_tree_gen.h"

namespace fs = std::filesystem;

namespace {

std::string treeDir = "/tmp";

struct Size {
    std::string label;
    bench::TreeShape shape;
};

struct Measured {
    double seconds = 0;
    long peakKiB = 0;
    int status = 0;
};

// Copies a file beside itself and fsyncs the copy.
void CopyAndSync(const std::string& from) {
    std::string to = from + ".copy";
    int in = open(from.c_str(), O_RDONLY);
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(2);
    std::vector<char> block(1 << 16);
    for (;;) {
        ssize_t n = read(in, block.data(), block.size());
        if (n < 0) _exit(3);
        if (n == 0) break;
        if (write(out, block.data(), static_cast<std::size_t>(n)) != n) _exit(4);
    }
    if (fsync(out) != 0) _exit(5);
    close(in);
    close(out);
    unlink(to.c_str());
}

template <typename Child>
Measured InChild(Child child) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        child();
        _exit(127);
    }
    Measured m;
    struct rusage ru {};
    wait4(pid, &m.status, 0, &ru);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peakKiB = ru.ru_maxrss;
    return m;
}

// The tree is made by a child, so this process stays small and every child
// measured starts from it, and it is on the disk before the clock starts, as
// a BBS tree that the BBS wrote during the day would be.
std::string FreshTree(const Size& size, std::string& listing) {
    std::string tmpl = treeDir + "/tallymere-night-XXXXXX";
    std::string root = mkdtemp(tmpl.data());
    Measured made = InChild([&] {
        bench::WriteTree(root, size.shape);
        sync();
        _exit(0);
    });
    if (!WIFEXITED(made.status) || WEXITSTATUS(made.status) != 0) {
        std::fprintf(stderr, "night_bench: the tree could not be made in %s\n", root.c_str());
        std::exit(1);
    }
    listing = size.shape.entries > 0 ? root + "/FILES/FILES.BBS" : std::string();
    return root;
}

Measured RunProgram(const std::string& program, const Size& size) {
    std::string listing;
    std::string root = FreshTree(size, listing);
    Measured m = InChild([&] {
        std::string bbs = root + "/BBS";
        if (chdir(bbs.c_str()) != 0) _exit(126);
        setenv("TALLYMERE_DRIVE_C", root.c_str(), 1);
        setenv("TALLYMERE_REPORT", "off", 1);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        execl(program.c_str(), program.c_str(), "/L", static_cast<char*>(nullptr));
    });
    fs::remove_all(root);
    return m;
}

Measured RunBaseline(const Size& size) {
    std::string listing;
    std::string root = FreshTree(size, listing);
    Measured m = InChild([&] {
        if (listing.empty()) {
            std::string log = root + "/BBS/DOWNLOAD.TXT";
            CopyAndSync(log);
            CopyAndSync(log);
        } else {
            CopyAndSync(listing);
        }
        _exit(0);
    });
    fs::remove_all(root);
    return m;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool ParseSize(const std::string& s, Size& size) {
    if (s == "import") {
        size.label = "import 1,000,000 lines / 10,000 names";
        size.shape.entries = 0;
        size.shape.downloads = 1000000;
        size.shape.names = 10000;
        return true;
    }
    std::size_t x = s.find('x');
    if (x == std::string::npos) return false;
    size.shape.entries = std::atol(s.substr(0, x).c_str());
    size.shape.downloads = std::atol(s.substr(x + 1).c_str());
    size.label =
        std::to_string(size.shape.entries) + " entries x " + std::to_string(size.shape.downloads) + " downloads";
    return size.shape.entries > 0 && size.shape.downloads >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string program = TALLYMERE_PROGRAM;
    int repeat = 1;
    std::vector<Size> sizes;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--program" && i + 1 < argc) {
            program = argv[++i];
        } else if (a == "--dir" && i + 1 < argc) {
            treeDir = argv[++i];
        } else if (a == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else {
            Size s;
            if (!ParseSize(a, s)) {
                std::fprintf(stderr, "night_bench: %s is no size (ENTRIESxDOWNLOADS or import)\n", a.c_str());
                return 2;
            }
            sizes.push_back(s);
        }
    }
    if (sizes.empty())
        for (const char* s : {"500x20", "5000x500", "50000x5000", "import"}) {
            Size size;
            ParseSize(s, size);
            sizes.push_back(size);
        }

    std::printf("%-40s %10s %10s %10s %10s %7s\n", "size", "run s", "run KiB", "copy s", "copy KiB", "ratio");
    for (const Size& size : sizes) {
        std::vector<double> runs, copies;
        long runPeak = 0, copyPeak = 0;
        for (int r = 0; r < repeat; ++r) {
            Measured c = RunBaseline(size);
            Measured m = RunProgram(program, size);
            if (!WIFEXITED(m.status) || WEXITSTATUS(m.status) != 0) {
                std::fprintf(stderr, "night_bench: %s ended with status %d\n", size.label.c_str(), m.status);
                return 1;
            }
            runs.push_back(m.seconds);
            copies.push_back(c.seconds);
            runPeak = std::max(runPeak, m.peakKiB);
            copyPeak = std::max(copyPeak, c.peakKiB);
        }
        double run = Median(runs), copy = Median(copies);
        std::printf("%-40s %10.3f %10ld %10.3f %10ld %7.2f\n", size.label.c_str(), run, runPeak, copy, copyPeak,
                    run / copy);
        std::fflush(stdout);
    }
    return 0;
}
