// What the night needs to take a file from under a program that goes on
// writing it: a file's identity (so a file replaced meanwhile is noticed),
// a rename that never replaces what stands under the new name, and a new
// file made under a name that nothing stands under yet. Appends that land
// at the file's real end are WriteAtEnd (file_state.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dos/files.h"

namespace platform {

// The identity of the regular file under the name (a final link is not
// followed); false when no regular file stands there.
bool IdentityOf(std::string_view dosName, FileId& id);

// Whether the regular file under the name has another name too (a hard
// link): moved aside under one of the program's own names it would be a
// file the program never uses through a second name.
bool HasOtherNames(std::string_view dosName);

// DOS's "file exists", for a name that must not be taken.
constexpr std::uint16_t kFileExists = DosError::kFileExists;

// Renames `from` to `to` on the same drive directory tree, refusing with
// kFileExists when something stands under `to` already: what another
// program made there is never replaced.
[[nodiscard]] std::uint16_t MoveWithoutReplacing(std::string_view from, std::string_view to);

// Makes a new empty file, open for reading and writing, refusing with
// kFileExists when something (a file, a link) stands under the name.
// `likeMode` nonzero gives it those host permission bits.
[[nodiscard]] std::uint16_t CreateNew(RecordFile& f, std::uint16_t recordSize, unsigned likeMode = 0);
// The host permission bits of an open file (0 when it cannot tell).
unsigned ModeOf(RecordFile& f);

}  // namespace platform
