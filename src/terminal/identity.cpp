#include "terminal/identity.h"

#include <string>

#include "platform/dos/files.h"
#include "platform/process.h"
#include "terminal/output.h"
#include "terminal/shared_files.h"

IdentityUnit identity;

PathText DocFileName() { return identity.identityText[1]; }
PathText HallOfFameDefaultName() { return identity.identityText[2]; }
PathText ErrorLogName() { return identity.identityText[4]; }
PathText ProgramName() { return identity.identityText[5]; }
PathText ProgramVersion() { return identity.identityText[6]; }

void SetIdentityText(int number, std::string_view text) {
    if (number < 1 || number > 6) return;
    identity.identityText[static_cast<std::size_t>(number)] = PathText::Cut(text);
}

namespace {

// The error log is the program's own file: never written through a link,
// nor probed through one.
void KeepUnlinked(std::string_view path) {
    std::string dir, name, ext;
    platform::FSplit(path, dir, name, ext);
    if (!name.empty() || !ext.empty()) platform::KeepOwnFilesUnlinked(name + ext);
}

}  // namespace

void IdentityStart() {
    KeepUnlinked(ErrorLogName());
    LocateErrorLog();
}

void LocateErrorLog() {
    // Each step keeps the first 79 characters, what a DOS path holds.
    PathText value = PathText::Cut(platform::GetEnv("ZEPLOG"));
    TrimSpaces(value);
    if (value.empty()) return;
    // Without a dot the value names a directory for the default log name.
    value = PathText::Cut(FileOrDirectory(value, ErrorLogName()));
    value = PathText::Cut(platform::FExpand(value));
    KeepUnlinked(value);
    // A location that cannot be used leaves the log where it was, silently:
    // the program must still run for the BBS.
    if (CanCreateFile(value)) SetIdentityText(4, value);
}
