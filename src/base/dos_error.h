// The result codes of DOS and its runtime. The screen's writes answer with
// them as the file services do, and they sit below both.
#pragma once

#include <cstdint>

namespace platform {

// Every file operation answers with one of these: 0 for success, else the
// DOS error code or the runtime's I/O numbers (100 and up).
namespace DosError {
constexpr std::uint16_t kNone = 0;
constexpr std::uint16_t kFileNotFound = 2;
constexpr std::uint16_t kPathNotFound = 3;
constexpr std::uint16_t kTooManyOpenFiles = 4;
constexpr std::uint16_t kAccessDenied = 5;
constexpr std::uint16_t kInvalidHandle = 6;
constexpr std::uint16_t kInvalidAccessCode = 12;
constexpr std::uint16_t kInvalidDrive = 15;
constexpr std::uint16_t kNoMoreFiles = 18;
constexpr std::uint16_t kFileExists = 80;
constexpr std::uint16_t kDiskReadError = 100;
constexpr std::uint16_t kDiskWriteError = 101;
constexpr std::uint16_t kFileNotOpen = 103;
constexpr std::uint16_t kFileNotOpenForInput = 104;
constexpr std::uint16_t kFileNotOpenForOutput = 105;
// 150 + the critical error "sharing violation".
constexpr std::uint16_t kSharingViolation = 163;
}  // namespace DosError

}  // namespace platform
