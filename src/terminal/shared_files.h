// The opens that must cope with files held by other programs: a DOS sharing
// mode, up to ten attempts while the answer is "access denied", idle time
// given away between them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/files.h"

struct SharedFilesUnit {
    bool useShareModes = true;
};
extern SharedFilesUnit sharedFiles;

// What an open does to the file: use it as it is, make it empty (creating
// it when it is not there), or write at its end.
enum class OpenAction : std::uint8_t {
    kOpen,
    kCreate,
    kAppend,  // text files only
};

// Without share modes (useShareModes off) only the access part of the mode
// is kept, in compatibility mode, for hosts and networks that cannot share.
[[nodiscard]] std::uint16_t OpenShared(platform::RecordFile& file, std::uint16_t recordSize, platform::OpenMode mode,
                                       OpenAction action);
[[nodiscard]] std::uint16_t OpenTextShared(platform::TextFile& file, platform::OpenMode mode, OpenAction action);
bool FileExists(std::string_view name);
bool CanCreateFile(std::string_view name);

// The whole of a file that other programs may hold open, read in deny-none
// mode; a failure ends the program through the run-time error path.
std::vector<unsigned char> ReadWholeShared(std::string_view name);

// A directory ready for a file name after it: a separator is added unless it
// ends in one or in a drive's colon. A host path ("/srv/bbs/node1") gets "/",
// so it stays a host path; anything else, an empty text included, "".
std::string WithSeparator(std::string_view dir);
// A setting that names a file or a directory: without a dot it is a
// directory, and the default file name goes in it.
std::string FileOrDirectory(std::string_view value, std::string_view defaultName);
