// The opens that must cope with files held by other programs: a DOS sharing
// mode, up to ten attempts while the answer is "access denied", idle time
// given away between them.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/files.h"

struct SharedFilesUnit {
    bool useShareModes = true;
};
extern SharedFilesUnit sharedFiles;

namespace OpenAction {
constexpr std::uint8_t kOpen = 0;
constexpr std::uint8_t kCreate = 1;
constexpr std::uint8_t kAppend = 2;  // text files only
}  // namespace OpenAction

// Without share modes (useShareModes off) only the access part of the mode
// is kept, in compatibility mode, for hosts and networks that cannot share.
[[nodiscard]] std::uint16_t OpenShared(platform::RecordFile& file, std::uint16_t recordSize, platform::OpenMode mode,
                                       std::uint8_t action);
[[nodiscard]] std::uint16_t OpenTextShared(platform::TextFile& file, platform::OpenMode mode, std::uint8_t action);
bool FileExists(std::string_view name);
bool CanCreateFile(std::string_view name);
