// The caller's screen over a socket pair, through each of the door's serial
// drivers (the emulated FOSSIL and the emulated UART, in-process, as the
// door sends: one SendChar a byte), against the same bytes written to the
// same kind of socket pair in 4 KiB writes. The caller reads as fast as it
// can, or pauses between reads (--pause-ms). Runs alternate driver and
// baseline; the median and the best of the repeats are shown, with the
// write system calls the line made.
//
// Then the host CPU while the caller's line stays full: the caller stops
// reading, the door keeps trying to send, and the process's CPU time
// (getrusage, the line's own thread included) is measured over
// --full-seconds, with the virtual PC's clock ticking as in a real run.
//
//   caller_bench [--bytes N] [--repeat R] [--pause-ms P] [--full-seconds S]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "multitask/clock.h"
#include "multitask/environment.h"
#include "platform/host/lines.h"
#include "platform/pc/pc.h"
#include "platform/pc/timer.h"
#include "platform/pc/uart_chip.h"
#include "platform/process.h"
#include "serial/link.h"
#include "serial/uart_driver.h"
#include "session/session.h"

using namespace platform;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    std::size_t bytes = 1000000;
    int repeat = 5;
    int pauseMs = 0;
    double fullSeconds = 10;
};

struct Pair {
    int program = -1, caller = -1;
    Pair() {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
            std::perror("socketpair");
            std::exit(1);
        }
        program = sv[0];
        caller = sv[1];
    }
    ~Pair() {
        close(program);
        close(caller);
    }
};

// The screen: text lines with a count now and then, as a night shows them.
std::string Screen(std::size_t bytes) {
    std::string s;
    s.reserve(bytes);
    for (long n = 0; s.size() < bytes; ++n)
        s += "GAME" + std::to_string(n % 10000) + ".ZIP      Times Downloaded: " + std::to_string(n % 977) + "\r\n";
    s.resize(bytes);
    return s;
}

// Reads `bytes` off the caller's end; the time the last one arrived.
Clock::time_point ReadAll(int fd, std::size_t bytes, int pauseMs, std::string* got) {
    std::vector<char> buffer(65536);
    std::size_t total = 0;
    while (total < bytes) {
        ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        if (got) got->append(buffer.data(), static_cast<std::size_t>(n));
        total += static_cast<std::size_t>(n);
        if (pauseMs > 0 && total < bytes) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    return Clock::now();
}

// The door's link on COM1, a remote session, the driver chosen as the
// command line would choose it.
void OpenLink(int programFd, bool internalUart) {
    if (!AttachLine(0, programFd, programFd)) {
        std::fprintf(stderr, "caller_bench: the socket pair cannot be a line\n");
        std::exit(1);
    }
    StartVirtualPc(PcSettings{});
    session = SessionRecord{};
    session.localMode = false;
    session.localEcho = false;
    session.commOptions = internalUart ? CommOption::kInternalUart : 0;
    serialLink = SerialLinkUnit{};
    uart = UartUnit{};
    environment = EnvironmentUnit{};
    clockUnit = ClockUnit{};
    ExitProc() = nullptr;
    if (SelectCommDriver() != CommOpenResult::kOpen) {
        std::fprintf(stderr, "caller_bench: the serial driver does not open\n");
        std::exit(1);
    }
}

void CloseLink() {
    while (ExitProcedure p = ExitProc()) {
        ExitProc() = nullptr;
        p();
    }
    DetachUarts();
    CloseLines();
}

struct Run {
    double seconds = 0;
    std::uint64_t writes = 0;
};

Run ThroughDriver(const std::string& screen, bool internalUart, int pauseMs) {
    Pair pair;
    OpenLink(pair.program, internalUart);
    std::string got;
    got.reserve(screen.size());
    Clock::time_point end;
    Clock::time_point start = Clock::now();
    std::thread reader([&] { end = ReadAll(pair.caller, screen.size(), pauseMs, &got); });
    for (char c : screen) SendChar(c);
    reader.join();
    Run r{std::chrono::duration<double>(end - start).count(), LineTransmitWrites(0)};
    CloseLink();
    if (got != screen) {
        std::fprintf(stderr, "caller_bench: the caller got %zu bytes, not the %zu sent, or not in order\n", got.size(),
                     screen.size());
        std::exit(1);
    }
    return r;
}

Run InBlocks(const std::string& screen, int pauseMs) {
    Pair pair;
    constexpr std::size_t kBlock = 4096;
    Clock::time_point end;
    Clock::time_point start = Clock::now();
    std::thread reader([&] { end = ReadAll(pair.caller, screen.size(), pauseMs, nullptr); });
    std::uint64_t writes = 0;
    for (std::size_t at = 0; at < screen.size();) {
        ssize_t n = send(pair.program, screen.data() + at, std::min(kBlock, screen.size() - at), MSG_NOSIGNAL);
        ++writes;
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
    reader.join();
    return {std::chrono::duration<double>(end - start).count(), writes};
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The caller stops reading: the line and its queue fill within a second,
// and the door waits for room; the CPU is measured over the next `seconds`.
// Then the caller reads again, up to the door's last byte, 'E'.
double CpuWhileFull(bool internalUart, double seconds) {
    Pair pair;
    int small = 4096;
    setsockopt(pair.program, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    OpenLink(pair.program, internalUart);
    std::string problem;
    if (!StartHostTimer(&problem)) {
        std::fprintf(stderr, "caller_bench: %s\n", problem.c_str());
        std::exit(1);
    }
    double cpuBefore = 0, cpuAfter = 0;
    std::thread caller([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        cpuBefore = CpuSeconds();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        cpuAfter = CpuSeconds();
        std::vector<char> buffer(65536);
        for (;;) {
            ssize_t n = recv(pair.caller, buffer.data(), buffer.size(), 0);
            if (n <= 0 || buffer[static_cast<std::size_t>(n) - 1] == 'E') break;
        }
    });
    // The guard's minute does not run here: this bench hooks no clock unit
    // onto the tick, so the door waits as long as the caller makes it.
    for (int i = 0; i < 100000; ++i) SendChar('x');
    SendChar('E');
    SendHeldTransmits(2000);
    caller.join();
    StopHostTimer();
    CloseLink();
    return (cpuAfter - cpuBefore) / seconds;
}

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--bytes" && (v = value()))
            o.bytes = static_cast<std::size_t>(std::strtoull(v, nullptr, 10));
        else if (a == "--repeat" && (v = value()))
            o.repeat = std::max(1, std::atoi(v));
        else if (a == "--pause-ms" && (v = value()))
            o.pauseMs = std::max(0, std::atoi(v));
        else if (a == "--full-seconds" && (v = value()))
            o.fullSeconds = std::strtod(v, nullptr);
        else
            return false;
    }
    return o.bytes > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        std::fprintf(stderr, "usage: caller_bench [--bytes N] [--repeat R] [--pause-ms P] [--full-seconds S]\n");
        return 2;
    }
    std::string screen = Screen(o.bytes);
    std::printf("%zu bytes to the caller over a socket pair, caller %s; %d runs each, interleaved\n", o.bytes,
                o.pauseMs ? ("pausing " + std::to_string(o.pauseMs) + " ms between reads").c_str() : "reading at once",
                o.repeat);
    std::printf("%-8s %12s %12s %10s %10s %10s\n", "driver", "median s", "min s", "MB/s", "writes", "/ blocks");
    for (bool internalUart : {false, true}) {
        std::vector<double> mine, base;
        std::uint64_t writes = 0;
        for (int i = 0; i < o.repeat; ++i) {
            Run r = ThroughDriver(screen, internalUart, o.pauseMs);
            mine.push_back(r.seconds);
            writes = r.writes;
            base.push_back(InBlocks(screen, o.pauseMs).seconds);
        }
        double m = Median(mine), b = Median(base);
        std::printf("%-8s %12.4f %12.4f %10.1f %10llu %10.2f\n", internalUart ? "UART" : "FOSSIL", m,
                    *std::min_element(mine.begin(), mine.end()), static_cast<double>(o.bytes) / m / 1e6,
                    static_cast<unsigned long long>(writes), m / b);
        std::printf("%-8s %12.4f %12.4f %10.1f %10llu\n", "4 KiB", b, *std::min_element(base.begin(), base.end()),
                    static_cast<double>(o.bytes) / b / 1e6, static_cast<unsigned long long>((o.bytes + 4095) / 4096));
    }
    if (o.fullSeconds > 0) {
        std::printf("host CPU while the caller's line stays full, over %.0f s\n", o.fullSeconds);
        for (bool internalUart : {false, true})
            std::printf("%-8s %9.3f %%\n", internalUart ? "UART" : "FOSSIL",
                        CpuWhileFull(internalUart, o.fullSeconds) * 100);
    }
    return 0;
}
