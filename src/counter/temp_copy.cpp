#include "counter/temp_copy.h"

#include <string>

#include "counter/files.h"
#include "counter/journal.h"
#include "platform/dos/copy_range.h"
#include "platform/dos/durable.h"
#include "platform/dos/files.h"
#include "platform/process.h"

TempCopyUnit tempCopy;

namespace {

constexpr platform::OpenMode kReadShared{platform::Access::kRead, platform::Sharing::kDenyNone};

// TEMP.FIL open for writing from its start. One that is there already is
// written over and cut after the copy, not cut first (see CopyBytes).
std::uint16_t TakeTempFile(platform::RecordFile& f) {
    platform::Assign(f, kTempFileName);
    return OnDisk(kTempFileName) ? platform::RewriteOver(f, 1) : platform::Rewrite(f, 1);
}

// The first `bytes` bytes of the copy into TEMP.FIL, with its time stamp.
// `listing` names the copy for the sysop.
void Fill(platform::RecordFile& temp, platform::RecordFile& copy, std::int64_t bytes, std::uint32_t stamp,
          std::string_view listing) {
    platform::CheckIo(platform::Seek(temp, 0));
    std::int64_t done = 0;
    platform::CheckIo(platform::CopyRange(copy, 0, temp, bytes, done));
    // The listing is in place and counted: stopping the night over
    // TEMP.FIL would stop every run after it the same way.
    if (done < bytes)
        TellSysop(std::string(listing) + " was cut short by another program after the night replaced it; " +
                  std::string(kTempFileName) + " holds what is left of it");
    platform::CheckIo(platform::TruncateFile(temp));
    platform::CheckIo(platform::SetFTime(temp, stamp));
    platform::CheckIo(platform::Close(temp));
}

void ForgetJournalsCopy() {
    journal.tempListing.clear();
    journal.tempCopyId = {};
    journal.tempBytes = 0;
    journal.tempStamp = 0;
}

// The newest copy a stopped run's journal names: the listing it replaced,
// as long as that is still the copy.
void WriteFromJournal() {
    const std::string listing = journal.tempListing;
    platform::RecordFile copy;
    platform::Assign(copy, listing);
    if (platform::ResetIn(copy, 1, kReadShared) != 0 || platform::IdOf(copy) != journal.tempCopyId) {
        TellSysop(listing + " is no longer the copy an unfinished run made of it; " + std::string(kTempFileName) +
                  " is left as it was");
        return;
    }
    platform::RecordFile temp;
    if (TakeTempFile(temp) != 0) {
        TellSysop(std::string(kTempFileName) + " cannot be written now; it is left as it was, and " + listing +
                  " holds the night's counts all the same");
        return;
    }
    Fill(temp, copy, journal.tempBytes, journal.tempStamp, listing);
    platform::CheckIo(platform::Close(copy));
}

}  // namespace

void DeferTempFile() { tempCopy.deferred = true; }

void KeepForTempFile(std::string_view scratch, std::string_view listingPath, std::int64_t bytes, std::uint32_t stamp) {
    // TEMP.FIL first: one that cannot be written stops the night while the
    // listing is still as it was.
    if (!tempCopy.temp.fd.IsOpen()) platform::CheckIo(TakeTempFile(tempCopy.temp));
    platform::RecordFile copy;
    platform::Assign(copy, scratch);
    platform::CheckIo(platform::ResetIn(copy, 1, kReadShared));
    if (!tempCopy.deferred) {
        Fill(tempCopy.temp, copy, bytes, stamp, listingPath);
        platform::CheckIo(platform::Close(copy));
        return;
    }
    // Held open, the copy can be read whatever happens to its name: it
    // takes the listing's, and a swap at the rename may take that again.
    tempCopy.copy = std::move(copy);
    tempCopy.bytes = bytes;
    tempCopy.stamp = stamp;
    tempCopy.pending = true;
    journal.tempListing = platform::FExpand(listingPath);
    journal.tempCopyId = platform::IdOf(tempCopy.copy);
    journal.tempBytes = bytes;
    journal.tempStamp = stamp;
}

void WriteTempFile() {
    tempCopy.deferred = false;
    if (tempCopy.pending) {
        Fill(tempCopy.temp, tempCopy.copy, tempCopy.bytes, tempCopy.stamp, journal.tempListing);
        platform::CheckIo(platform::Close(tempCopy.copy));
    } else if (!journal.tempListing.empty()) {
        WriteFromJournal();
    }
    tempCopy = TempCopyUnit{};
    // Said on the disk by the journal's next step, the archive's start; a
    // run stopped before that writes the same TEMP.FIL again.
    ForgetJournalsCopy();
}

void WriteTempFileAtStop() {
    if (!tempCopy.deferred) return;
    try {
        WriteTempFile();
    } catch (const platform::ProgramEnd&) {
        // Told the sysop already; the night's own end is what counts.
        tempCopy = TempCopyUnit{};
    }
}

void ForgetTempFile() {
    bool named = !journal.tempListing.empty();
    bool deferred = tempCopy.deferred;
    tempCopy = TempCopyUnit{};
    tempCopy.deferred = deferred;
    ForgetJournalsCopy();
    // A later run must not put an older copy over what TEMP.FIL holds now.
    if (named && journal.present) SaveJournal();
}
