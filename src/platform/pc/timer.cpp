#include "platform/pc/timer.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/host/console.h"
#include "platform/pc/interrupts.h"

namespace platform {
namespace {

constexpr int kTimerSignal = SIGALRM;

timer_t hostTimer{};
std::atomic<bool> running{false};
struct sigaction previousAction {};

void OnTimerSignal(int) {
    int savedErrno = errno;
    if (running.load()) {
        int overrun = timer_getoverrun(hostTimer);
        RaiseIrq(0, 1 + static_cast<std::uint32_t>(overrun > 0 ? overrun : 0));
        // The tick is what bounds how long a screen without a terminal
        // holds text back while the run works on without writing.
        console::FlushHeldTooLong();
    }
    errno = savedErrno;
}

}  // namespace

bool StartHostTimer(std::string* problem) {
    if (running.load()) return true;
    struct sigaction action {};
    action.sa_handler = OnTimerSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(kTimerSignal, &action, &previousAction) != 0) {
        if (problem) *problem = std::string("the timer signal cannot be caught: ") + std::strerror(errno);
        return false;
    }
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = kTimerSignal;
    event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
    if (timer_create(CLOCK_MONOTONIC, &event, &hostTimer) != 0) {
        if (problem) *problem = std::string("no host interval timer: ") + std::strerror(errno);
        sigaction(kTimerSignal, &previousAction, nullptr);
        return false;
    }
    running.store(true);
    itimerspec period{};
    period.it_interval.tv_nsec = kTickNanoseconds;
    period.it_value.tv_nsec = kTickNanoseconds;
    if (timer_settime(hostTimer, 0, &period, nullptr) != 0) {
        if (problem) *problem = std::string("the host interval timer cannot be set: ") + std::strerror(errno);
        running.store(false);
        timer_delete(hostTimer);
        sigaction(kTimerSignal, &previousAction, nullptr);
        return false;
    }
    // The signal must reach this thread even if it was blocked.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, kTimerSignal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return true;
}

void StopHostTimer() {
    if (!running.load()) return;
    // Block the signal while the timer goes, so none arrives half-way.
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, kTimerSignal);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    running.store(false);
    timer_delete(hostTimer);
    // A signal already queued is taken here and dropped.
    timespec none{};
    while (sigtimedwait(&set, nullptr, &none) == kTimerSignal) {
    }
    sigaction(kTimerSignal, &previousAction, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

bool HostTimerRunning() { return running.load(); }

}  // namespace platform
