// The whole counting night at scale, measured side by side with the floor of
// what it has to do, on each directory given (the disk the BBS uses, and a
// tmpfs to see the CPU alone).
//
//   night_bench [--program [LABEL=]PATH]... [--repeat N] [--dir DIR]... [CASE...]
//   night_bench --make-tree ROOT CASE
//
// CASE is one of
//   ENTRIESxDOWNLOADS           one listing (for example 50000x5000)
//   LISTINGSxENTRIESxDOWNLOADS  that many listings of ENTRIES entries each,
//                               one log over all of them (100x500x50000)
//   import, import:LINES        no listing, a log of 1,000,000 (or LINES)
//                               lines over 10,000 names: the import alone
//   import:LINES:FORMAT         the same with a log of another format
//                               (dszlog, xferlog, proboard, maximus) that a
//                               LOG= line names, beside an empty DLST log
//   distinct:DOWNLOADS          a listing of 5,000 entries and a log whose
//                               every line names a file of its own
//   scale                       the five cases of the scale goals:
//                               500000x50000, 100x500x50000, 50000x500000,
//                               import:10000000, distinct:1000000
// Without cases the four standard ones run: 500x20, 5000x500, 50000x5000,
// import.
//
// The floor: for listings, each listing copied beside itself, the copy
// fsynced and renamed over the listing, then the log copied once and
// fsynced; for the import, the log copied twice, each copy fsynced.
//
// Every measurement is a child process on a freshly generated tree that has
// been synced to the disk, so its peak memory is its own. The floor and each
// program take turns (floor, program, [program...], floor, ...) N times on
// each directory, so a machine that is busier for a while burdens them
// alike; the table gives the median and the minimum of each, and the ratio
// of the medians against the goal of the case where it has one. The
// program's screen goes to a file in the tree, as a cron log would have it.
//
// --make-tree writes the tree of one case into ROOT and nothing else, for
// bench/syscalls.sh.
//
// Progress lines go to standard error; the table, in Markdown, to standard
// output.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/vfs.h>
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

struct Case {
    std::string name;   // as given on the command line
    std::string label;  // as the table shows it
    bench::TreeShape shape;
    // Goals as ratios to the floor; 0 where the case has none. A directory
    // on tmpfs is held to the second, any other to the first.
    double goalDisk = 0, goalTmpfs = 0;
    // Peak memory goal in MiB; 0 where none.
    double goalMiB = 0;
};

struct Measured {
    double seconds = 0;
    long peakKiB = 0;
    int status = 0;
};

struct Program {
    std::string label;
    std::string path;
};

// Copies a file beside itself and fsyncs the copy; with `replace`, the copy
// is renamed over the file, else removed.
void CopyAndSync(const std::string& from, bool replace) {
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
    if (replace) {
        if (rename(to.c_str(), from.c_str()) != 0) _exit(6);
    } else {
        unlink(to.c_str());
    }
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

bool Succeeded(const Measured& m) { return WIFEXITED(m.status) && WEXITSTATUS(m.status) == 0; }

// The tree is made by a child, so this process stays small and every child
// measured starts from it, and it is on the disk before the clock starts, as
// a BBS tree that the BBS wrote during the day would be.
std::string FreshTree(const std::string& dir, const Case& c, std::vector<std::string>& listings) {
    std::string tmpl = dir + "/tallymere-night-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
        std::fprintf(stderr, "night_bench: no directory can be made in %s: %s\n", dir.c_str(), std::strerror(errno));
        std::exit(1);
    }
    std::string root = tmpl;
    Measured made = InChild([&] {
        bench::WriteTree(root, c.shape);
        sync();
        _exit(0);
    });
    if (!Succeeded(made)) {
        std::fprintf(stderr, "night_bench: the tree could not be made in %s\n", root.c_str());
        std::exit(1);
    }
    // The same shape and seed make the same tree: the paths are known
    // without the child.
    listings.clear();
    long n = c.shape.entries > 0 ? std::max(1L, c.shape.listings) : 0;
    for (long i = 1; i <= n; ++i) {
        char area[64];
        std::snprintf(area, sizeof area, "/FILES/AREA%03ld/FILES.BBS", i);
        listings.push_back(root + (n == 1 ? std::string("/FILES/FILES.BBS") : std::string(area)));
    }
    return root;
}

Measured RunProgram(const std::string& dir, const std::string& program, const Case& c) {
    std::vector<std::string> listings;
    std::string root = FreshTree(dir, c, listings);
    Measured m = InChild([&] {
        std::string bbs = root + "/BBS";
        if (chdir(bbs.c_str()) != 0) _exit(126);
        setenv("TALLYMERE_DRIVE_C", root.c_str(), 1);
        setenv("TALLYMERE_REPORT", "off", 1);
        int null = open("/dev/null", O_RDWR);
        int screen = open((root + "/SCREEN.LOG").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (null < 0 || screen < 0) _exit(125);
        dup2(null, 0);
        dup2(screen, 1);
        execl(program.c_str(), program.c_str(), "/L", static_cast<char*>(nullptr));
    });
    fs::remove_all(root);
    return m;
}

Measured RunFloor(const std::string& dir, const Case& c) {
    std::vector<std::string> listings;
    std::string root = FreshTree(dir, c, listings);
    Measured m = InChild([&] {
        std::string log = root + "/BBS/" + bench::LogFileOf(c.shape);
        if (listings.empty()) {
            CopyAndSync(log, false);
            CopyAndSync(log, false);
        } else {
            for (const std::string& listing : listings) CopyAndSync(listing, true);
            CopyAndSync(log, false);
        }
        _exit(0);
    });
    fs::remove_all(root);
    return m;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

std::string Thousands(long n) {
    std::string digits = std::to_string(n), s;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) s += ',';
        s += digits[i];
    }
    return s;
}

bool Number(const std::string& s, long& n) {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return false;
    n = std::atol(s.c_str());
    return true;
}

bool ParseCase(const std::string& s, Case& c) {
    c = Case{};
    c.name = s;
    long a = 0, b = 0, d = 0;
    if (s == "import" || s.rfind("import:", 0) == 0) {
        long lines = 1000000;
        std::string count = s == "import" ? "" : s.substr(7);
        if (std::size_t colon = count.find(':'); colon != std::string::npos) {
            c.shape.logFormat = count.substr(colon + 1);
            count.resize(colon);
            if (!bench::KnownLogFormat(c.shape.logFormat)) return false;
        }
        if (s != "import" && !Number(count, lines)) return false;
        c.shape.entries = 0;
        c.shape.downloads = lines;
        c.shape.names = 10000;
        c.label = "import " + Thousands(lines) + " lines" +
                  (c.shape.logFormat == "comma" ? std::string() : " of " + c.shape.logFormat);
        if (lines == 10000000 && c.shape.logFormat == "comma") {
            c.goalDisk = 1.5;
            c.goalTmpfs = 2;
        }
        return lines > 0;
    }
    if (s.rfind("distinct:", 0) == 0) {
        if (!Number(s.substr(9), a) || a <= 0) return false;
        c.shape.entries = 5000;
        c.shape.downloads = a;
        c.shape.distinct = true;
        c.label = "peak memory, " + Thousands(a) + " distinct names, listing";
        if (a == 1000000) c.goalMiB = 64;
        return true;
    }
    std::size_t x1 = s.find('x');
    if (x1 == std::string::npos) return false;
    std::size_t x2 = s.find('x', x1 + 1);
    if (x2 == std::string::npos) {
        if (!Number(s.substr(0, x1), a) || !Number(s.substr(x1 + 1), b) || a <= 0) return false;
        c.shape.entries = a;
        c.shape.downloads = b;
        c.label = Thousands(a) + " entries x " + Thousands(b) + " downloads";
        if (a == 500000 && b == 50000) {
            c.goalDisk = 1.3;
            c.goalTmpfs = 2;
        } else if (a == 50000 && b == 500000) {
            c.goalDisk = 1.5;
            c.goalTmpfs = 2.5;
        }
        return true;
    }
    if (!Number(s.substr(0, x1), a) || !Number(s.substr(x1 + 1, x2 - x1 - 1), b) || !Number(s.substr(x2 + 1), d) ||
        a <= 0 || a > 100 || b <= 0)
        return false;
    c.shape.listings = a;
    c.shape.entries = b;
    c.shape.downloads = d;
    c.label = Thousands(a) + " listings x " + Thousands(b) + " entries, " + Thousands(d) + " downloads";
    if (a == 100 && b == 500 && d == 50000) {
        c.goalDisk = 1.5;
        c.goalTmpfs = 2.5;
    }
    return true;
}

// What the directory is on, for the table and for which goal holds.
std::string FileSystemOf(const std::string& dir, bool& tmpfs) {
    struct statfs s {};
    tmpfs = false;
    if (statfs(dir.c_str(), &s) != 0) return "?";
    switch (static_cast<unsigned long>(s.f_type)) {
        case 0x01021994UL: tmpfs = true; return "tmpfs";
        case 0xEF53UL: return "ext4";
        case 0x58465342UL: return "xfs";
        case 0x9123683EUL: return "btrfs";
        case 0x794C7630UL: return "overlay";
        default: break;
    }
    char hex[32];
    std::snprintf(hex, sizeof hex, "fs 0x%lx", static_cast<unsigned long>(s.f_type));
    return hex;
}

struct Row {
    std::string caseLabel, fsName, who;
    double median = 0, min = 0, floorMedian = 0, floorMin = 0;
    double peakMiB = 0;
    std::string goal, met;
};

std::string Fixed(double v, int places) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", places, v);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Program> programs;
    std::vector<std::string> dirs;
    int repeat = 1;
    std::vector<Case> cases;
    auto add = [&](const std::string& s) {
        if (s == "scale") {
            for (const char* each :
                 {"500000x50000", "100x500x50000", "50000x500000", "import:10000000", "distinct:1000000"}) {
                Case c;
                ParseCase(each, c);
                cases.push_back(c);
            }
            return true;
        }
        Case c;
        if (!ParseCase(s, c)) return false;
        cases.push_back(c);
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--make-tree" && i + 2 < argc) {
            Case c;
            if (!ParseCase(argv[i + 2], c)) {
                std::fprintf(stderr, "night_bench: %s is no case\n", argv[i + 2]);
                return 2;
            }
            bench::WriteTree(argv[i + 1], c.shape);
            return 0;
        }
        if (a == "--program" && i + 1 < argc) {
            std::string p = argv[++i];
            std::size_t eq = p.find('=');
            Program prog;
            // The program runs in the tree's BBS directory.
            prog.path = fs::absolute(eq == std::string::npos ? p : p.substr(eq + 1)).string();
            prog.label = eq == std::string::npos ? p : p.substr(0, eq);
            programs.push_back(prog);
        } else if (a == "--dir" && i + 1 < argc) {
            dirs.emplace_back(argv[++i]);
        } else if (a == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (!add(a)) {
            std::fprintf(stderr,
                         "night_bench: %s is no case (ENTRIESxDOWNLOADS, LISTINGSxENTRIESxDOWNLOADS, import, "
                         "import:LINES[:FORMAT], distinct:DOWNLOADS, scale)\n",
                         a.c_str());
            return 2;
        }
    }
    if (programs.empty()) programs.push_back({"program", TALLYMERE_PROGRAM});
    if (dirs.empty()) dirs.emplace_back("/tmp");
    if (cases.empty())
        for (const char* s : {"500x20", "5000x500", "50000x5000", "import"}) add(s);

    std::vector<Row> rows;
    for (const Case& c : cases) {
        for (const std::string& dir : dirs) {
            bool tmpfs = false;
            std::string fsName = FileSystemOf(dir, tmpfs);
            std::vector<double> floor;
            std::vector<std::vector<double>> runs(programs.size());
            std::vector<long> peaks(programs.size(), 0);
            for (int r = 0; r < repeat; ++r) {
                Measured f = RunFloor(dir, c);
                if (!Succeeded(f)) {
                    std::fprintf(stderr, "night_bench: the floor of %s ended with status %d\n", c.label.c_str(),
                                 f.status);
                    return 1;
                }
                floor.push_back(f.seconds);
                for (std::size_t p = 0; p < programs.size(); ++p) {
                    Measured m = RunProgram(dir, programs[p].path, c);
                    if (!Succeeded(m)) {
                        std::fprintf(stderr, "night_bench: %s: %s ended with status %d\n", programs[p].label.c_str(),
                                     c.label.c_str(), m.status);
                        return 1;
                    }
                    runs[p].push_back(m.seconds);
                    peaks[p] = std::max(peaks[p], m.peakKiB);
                }
                std::fprintf(stderr, "night_bench: %s on %s (%s): round %d of %d: floor %.3f s", c.label.c_str(),
                             dir.c_str(), fsName.c_str(), r + 1, repeat, f.seconds);
                for (std::size_t p = 0; p < programs.size(); ++p)
                    std::fprintf(stderr, ", %s %.3f s", programs[p].label.c_str(), runs[p].back());
                std::fprintf(stderr, "\n");
            }
            for (std::size_t p = 0; p < programs.size(); ++p) {
                Row row;
                row.caseLabel = c.label;
                row.fsName = fsName;
                row.who = programs[p].label;
                row.median = Median(runs[p]);
                row.min = Min(runs[p]);
                row.floorMedian = Median(floor);
                row.floorMin = Min(floor);
                row.peakMiB = static_cast<double>(peaks[p]) / 1024.0;
                double ratio = row.median / row.floorMedian;
                if (c.goalMiB > 0) {
                    row.goal = "<= " + Fixed(c.goalMiB, 0) + " MiB";
                    row.met = row.peakMiB <= c.goalMiB ? "yes" : "no";
                } else if (double goal = tmpfs ? c.goalTmpfs : c.goalDisk; goal > 0) {
                    row.goal = "<= " + Fixed(goal, 1) + "x";
                    row.met = ratio <= goal ? "yes" : "no";
                } else {
                    row.goal = "-";
                    row.met = "-";
                }
                rows.push_back(row);
            }
        }
    }

    std::printf(
        "| case | fs | program | floor s (median / min) | run s (median / min) | ratio (median / min) | goal | met "
        "| peak MiB |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const Row& r : rows)
        std::printf("| %s | %s | %s | %s / %s | %s / %s | %s / %s | %s | %s | %s |\n", r.caseLabel.c_str(),
                    r.fsName.c_str(), r.who.c_str(), Fixed(r.floorMedian, 3).c_str(), Fixed(r.floorMin, 3).c_str(),
                    Fixed(r.median, 3).c_str(), Fixed(r.min, 3).c_str(), Fixed(r.median / r.floorMedian, 2).c_str(),
                    Fixed(r.min / r.floorMin, 2).c_str(), r.goal.c_str(), r.met.c_str(), Fixed(r.peakMiB, 1).c_str());
    std::fflush(stdout);
    return 0;
}
