// TEMP.FIL, the copy of the newest listing the night rewrote, left in the
// current directory. Only the last copy stays, so a night writes it once,
// when its listings are done, from the last listing it changed (in the
// kernel where the host can copy there), not once for every listing.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dos/files.h"

struct TempCopyUnit {
    // A night's listings are under way: TEMP.FIL waits for their end.
    bool deferred = false;
    // TEMP.FIL, taken at the first listing the night changes, so one that
    // another program holds stops the night before that listing is
    // replaced; and the newest copy, held for reading, with its size and
    // time stamp, while `pending`.
    platform::RecordFile temp;
    platform::RecordFile copy;
    std::int64_t bytes = 0;
    std::uint32_t stamp = 0;
    bool pending = false;
};
extern TempCopyUnit tempCopy;

// From now on TEMP.FIL is written by WriteTempFile, once; until then a
// listing's copy is kept for it instead.
void DeferTempFile();
// The new copy `scratch` of `listingPath`, complete and committed, its
// first `bytes` bytes the listing as the night made it, is the newest:
// TEMP.FIL is to hold those bytes, with time stamp `stamp`. Written at once
// unless deferred; deferred, the night's journal names the copy too, so a
// run stopped before TEMP.FIL is written leaves it to the next.
void KeepForTempFile(std::string_view scratch, std::string_view listingPath, std::int64_t bytes, std::uint32_t stamp);
// Writes TEMP.FIL from the newest copy the night kept (this run's, or the
// one a stopped run's journal names), and ends the deferral.
void WriteTempFile();
// The same for a night that stops: what a failure to write it meets is
// told the sysop, and the night's own end goes on.
void WriteTempFileAtStop();
// TEMP.FIL is written otherwise (a listing that cannot be replaced leaves
// what it would have become there): nothing kept is written over it.
void ForgetTempFile();
