#include "platform/host/handback.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/host/console.h"
#include "platform/host/lines.h"

namespace platform::handback {
namespace {

// Two descriptors for each port (standard input and output) are the most a
// run keeps.
constexpr std::size_t kSlots = 2 * static_cast<std::size_t>(kLinePorts);

// The tables are read by a signal handler that may interrupt the main line
// anywhere: an entry is filled before it is marked live, and given back
// before it is marked free, so the handler sees whole entries only.
struct KeptDescriptor {
    std::atomic<bool> live{false};
    int fd = -1;
    bool flagsKnown = false;
    int flags = 0;
    bool ownerKnown = false;
    f_owner_ex owner{};
    int terminal = -1;  // its entry in `terminals`, when it reaches one
};

struct KeptTerminal {
    std::atomic<bool> live{false};
    dev_t device = 0;
    termios settings{};
    int users = 0;
};

std::array<KeptDescriptor, kSlots> descriptors;
std::array<KeptTerminal, kSlots> terminals;
int liveDescriptors = 0;

// The signals whose default action ends the process, less those the
// virtual PC itself uses (SIGALRM, SIGIO) and SIGPIPE, which the program
// ignores.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU,
                                  SIGXFSZ, SIGABRT, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL};
constexpr std::size_t kEndingCount = sizeof kEndingSignals / sizeof kEndingSignals[0];
std::array<struct sigaction, kEndingCount> previousActions{};
std::array<std::atomic<bool>, kEndingCount> caught{};

void PutDescriptionBack(const KeptDescriptor& d) {
    if (d.flagsKnown) {
        int now = fcntl(d.fd, F_GETFL);
        if (now >= 0 && now != d.flags) fcntl(d.fd, F_SETFL, d.flags);
    }
    if (d.ownerKnown) {
        f_owner_ex now{};
        if (fcntl(d.fd, F_GETOWN_EX, &now) == 0 && (now.type != d.owner.type || now.pid != d.owner.pid))
            fcntl(d.fd, F_SETOWN_EX, &d.owner);
    }
}

// A process in the background may still give a terminal back: SIGTTOU is
// held back meanwhile, and the settings are set all the same.
void PutTerminalBack(int fd, const KeptTerminal& t) {
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &old);
    while (tcsetattr(fd, TCSANOW, &t.settings) != 0 && errno == EINTR) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Everything still noted, without freeing a record: the process ends next.
void GiveBackAll() {
    bool done[kSlots] = {};
    for (const KeptDescriptor& d : descriptors) {
        if (!d.live.load()) continue;
        PutDescriptionBack(d);
        if (d.terminal < 0) continue;
        std::size_t t = static_cast<std::size_t>(d.terminal);
        if (done[t] || !terminals[t].live.load()) continue;
        PutTerminalBack(d.fd, terminals[t]);
        done[t] = true;
    }
}

void OnEndingSignal(int signal, siginfo_t* info, void*) {
    int savedErrno = errno;
    GiveBackAll();
    // A signal sent ends the run with the screen written as far as it got;
    // after a fault nothing of the process's memory is trusted.
    bool fault = signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL;
    if (!fault) console::FlushBeforeSignalEnd();
    for (std::size_t i = 0; i < kEndingCount; ++i) {
        if (kEndingSignals[i] != signal) continue;
        caught[i].store(false);
        // What was there before ends the process as it would have: a fault
        // the processor raised comes again when this handler returns, with
        // its own address; a signal sent is raised again, held back until
        // then.
        sigaction(signal, &previousActions[i], nullptr);
        if (!fault || info == nullptr || info->si_code <= 0) raise(signal);
    }
    errno = savedErrno;
}

void CatchEndingSignals() {
    for (std::size_t i = 0; i < kEndingCount; ++i) {
        struct sigaction action {};
        action.sa_sigaction = OnEndingSignal;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        for (int s : kEndingSignals) sigaddset(&action.sa_mask, s);
        struct sigaction previous {};
        if (sigaction(kEndingSignals[i], nullptr, &previous) != 0) continue;
        // Started with it ignored (nohup), the program goes on ignoring it.
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
        previousActions[i] = previous;
        if (sigaction(kEndingSignals[i], &action, nullptr) == 0) caught[i].store(true);
    }
}

void ReleaseEndingSignals() {
    for (std::size_t i = 0; i < kEndingCount; ++i)
        if (caught[i].exchange(false)) sigaction(kEndingSignals[i], &previousActions[i], nullptr);
}

int FreeDescriptorSlot() {
    for (std::size_t i = 0; i < kSlots; ++i)
        if (!descriptors[i].live.load()) return static_cast<int>(i);
    return -1;
}

int TerminalOf(dev_t device) {
    for (std::size_t i = 0; i < kSlots; ++i)
        if (terminals[i].live.load() && terminals[i].device == device) return static_cast<int>(i);
    return -1;
}

int FreeTerminalSlot() {
    for (std::size_t i = 0; i < kSlots; ++i)
        if (!terminals[i].live.load()) return static_cast<int>(i);
    return -1;
}

}  // namespace

bool Keep(int fd) {
    int slot = fd < 0 ? -1 : FreeDescriptorSlot();
    if (slot < 0) return false;
    KeptDescriptor& d = descriptors[static_cast<std::size_t>(slot)];
    d.fd = fd;
    d.flags = fcntl(fd, F_GETFL);
    d.flagsKnown = d.flags >= 0;
    d.ownerKnown = fcntl(fd, F_GETOWN_EX, &d.owner) == 0;
    d.terminal = -1;
    bool first = false;
    struct stat st {};
    if (isatty(fd) == 1 && fstat(fd, &st) == 0) {
        int t = TerminalOf(st.st_rdev);
        if (t < 0 && (t = FreeTerminalSlot()) >= 0) {
            KeptTerminal& kept = terminals[static_cast<std::size_t>(t)];
            if (tcgetattr(fd, &kept.settings) == 0) {
                kept.device = st.st_rdev;
                kept.users = 0;
                kept.live.store(true);
                first = true;
            } else {
                t = -1;
            }
        }
        if (t >= 0) {
            ++terminals[static_cast<std::size_t>(t)].users;
            d.terminal = t;
        }
    }
    if (liveDescriptors++ == 0) CatchEndingSignals();
    d.live.store(true);
    return first;
}

void GiveBack(int fd) {
    for (std::size_t i = kSlots; i-- > 0;) {
        KeptDescriptor& d = descriptors[i];
        if (!d.live.load() || d.fd != fd) continue;
        PutDescriptionBack(d);
        if (d.terminal >= 0) {
            KeptTerminal& t = terminals[static_cast<std::size_t>(d.terminal)];
            if (--t.users == 0) {
                PutTerminalBack(fd, t);
                t.live.store(false);
            }
        }
        d.live.store(false);
        if (--liveDescriptors == 0) ReleaseEndingSignals();
        return;
    }
}

}  // namespace platform::handback
