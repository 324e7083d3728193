/*
 * Wraps getenv and nanosleep, hiding null results and interrupted sleeps.
 */
#include "platform/host/environment.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace platform {

std::string GetEnv(std::string_view name) {
    // The copy supplies the terminating NUL a string_view may lack.
    const char* v = std::getenv(std::string(name).c_str());
    return v ? std::string(v) : std::string();
}

void Delay(unsigned delayMs) {
    timespec ts{static_cast<time_t>(delayMs / 1000), static_cast<long>(delayMs % 1000) * 1000000L};
    // After a signal, ts holds the time left, so the sleep resumes.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace platform
