// Copying part of one open file into another inside the kernel
// (copy_file_range), so the bytes need not pass through the program: on
// file systems that share blocks between files the copy costs next to
// nothing, and elsewhere it is still one pass of the kernel's own. Where
// the kernel will not (an old kernel, a file system or a pair of them it
// cannot copy between), the bytes go through a buffer of the program's.
#pragma once

#include <cstdint>

#include "platform/dos/files.h"

namespace platform {

// Copies `count` bytes of `from`, starting at its byte `at`, to `to` at its
// file position, which moves on past them; `from`'s position stays. `done`
// says how many were copied: fewer only where `from` ends first. `to` must
// not be a file whose writes all land at its end (WriteAtEnd): the kernel
// copies to a place, not to an end that others move.
[[nodiscard]] std::uint16_t CopyRange(RecordFile& from, std::int64_t at, RecordFile& to, std::int64_t count,
                                      std::int64_t& done);

// For tests: every kernel copy fails as the host's would with `hostError`
// (an errno value; 0 for the host's own answers), so both the fallback and
// the errors that are no refusal can be tried on any host.
void OverrideKernelCopy(int hostError);

}  // namespace platform
