// The host process's environment variables and its sleep.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Environment variables as the program sees them; an unset variable is empty.
std::string GetEnv(std::string_view name);

// Sleeps for the given number of milliseconds.
void Delay(unsigned delayMs);

}  // namespace platform
