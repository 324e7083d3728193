#include "terminal/shared_files.h"

#include "multitask/clock.h"
#include "multitask/environment.h"
#include "platform/process.h"
#include "platform/text.h"

SharedFilesUnit sharedFiles;

namespace {

constexpr int kMaxAttempts = 10;

void SetOpenMode(std::uint8_t mode) {
    platform::FileMode() = sharedFiles.useShareModes ? mode : static_cast<std::uint8_t>(mode & 0x07);
}

template <typename Attempt>
std::uint16_t Retry(Attempt attempt) {
    std::uint16_t result = 0;
    int attempts = 0;
    do {
        ++attempts;
        result = attempt();
        if (result == platform::DosError::kAccessDenied && DosIsIdle()) GiveTimeSlice();
    } while (result == platform::DosError::kAccessDenied && attempts < kMaxAttempts);
    return result;
}

}  // namespace

std::uint16_t OpenShared(platform::RecordFile& file, std::uint16_t recordSize, std::uint8_t mode, std::uint8_t action) {
    SetOpenMode(mode);
    return Retry([&]() -> std::uint16_t {
        if (action == OpenAction::kCreate) {
            if (std::uint16_t rc = platform::Rewrite(file, recordSize)) return rc;
            if (std::uint16_t rc = platform::Close(file)) return rc;
        }
        return platform::Reset(file, recordSize);
    });
}

std::uint16_t OpenTextShared(platform::TextFile& file, std::uint8_t mode, std::uint8_t action) {
    SetOpenMode(mode);
    return Retry([&]() -> std::uint16_t {
        switch (action) {
            case OpenAction::kCreate: return platform::RewriteText(file);
            case OpenAction::kAppend: return platform::AppendText(file);
            default: return platform::ResetText(file);
        }
    });
}

bool FileExists(std::string_view name) {
    PathText path = name;
    platform::RecordFile f;
    platform::Assign(f, path);
    if (OpenShared(f, 1, 0x40, OpenAction::kOpen) != 0) return false;
    platform::CheckIo(platform::Close(f));
    return true;
}

bool CanCreateFile(std::string_view name) {
    PathText path = name;
    if (FileExists(path)) return true;
    platform::RecordFile f;
    platform::Assign(f, path);
    std::uint16_t rc = OpenShared(f, 1, 0x40, OpenAction::kCreate);
    if (rc == 0) {
        platform::CheckIo(platform::Close(f));
        platform::CheckIo(platform::Erase(path));
        return true;
    }
    return rc == platform::DosError::kSharingViolation;
}
