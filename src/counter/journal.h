// The night's journal, TALM.JNL beside TALM.DAT: how far the night's work
// got, so that a run stopped at any instant (a run-time error, a full disk,
// a kill) is finished by the next one without counting anything twice or
// losing anything.
//
// Each step is forced to the disk before the journal says it is done, and
// the journal itself is replaced whole (written beside, forced, renamed
// over). It says:
//   - TALM.DAT holds `records` records of the night, made from the first
//     `logBytes` bytes of the log; what lies beyond in either is a stopped
//     import's and is done again (phase import, then annotate once the
//     import is done);
//   - listing n has had the first applied[n] records counted;
//   - an intent names the copy beside a listing that is about to replace
//     it: while that copy exists the replacement has not happened and is
//     finished by renaming it; "ids" gives the copy's and the listing's
//     device and inode, so a copy or a listing that someone swapped for
//     another file meanwhile is not taken for them (a journal without it
//     is an earlier version's, and still read);
//   - OLDDLS.TXT stood at `appendAt` bytes when the night began, so the
//     rotation always appends from there, however often it is done.
//   - a tail names the copy of the lines the BBS added to the log while the
//     night ran, which takes the log's place instead of its erasure.
// The rotation erases TALM.DAT only once the archive is on the disk, then
// the log, then the journal: a journal left without its TALM.DAT says the
// night was archived. A normal end erases the journal, so the tree then
// holds what it held before the night. A TALM.DAT without a journal is an
// earlier version's: all of it is counted, as that version would.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "counter/config.h"
#include "platform/files.h"

inline constexpr std::string_view kCountFileName = "TALM.DAT";
inline constexpr std::string_view kJournalName = "TALM.JNL";

namespace JournalPhase {
constexpr int kNone = 0;
constexpr int kImport = 1;
constexpr int kAnnotate = 2;
}  // namespace JournalPhase

struct JournalUnit {
    bool present = false;
    int phase = JournalPhase::kNone;
    std::int64_t records = 0;
    std::int64_t logBytes = 0;
    std::string logPath;
    std::array<std::int64_t, kMaxListings> applied{};
    int intentListing = 0;  // 1-based; 0 for none
    std::int64_t intentRecords = 0;
    std::string intentScratch;
    std::string intentTarget;
    // Which files those were: the copy this program made, and the listing it
    // was made from (unknown in a journal of an earlier version).
    platform::FileId intentScratchId;
    platform::FileId intentTargetId;
    std::int64_t appendAt = 0;
    // The copy of the lines the BBS added to the log during the night,
    // about to take the log's place.
    std::string tailScratch;
};
extern JournalUnit journal;

// Reads TALM.JNL into `journal` when there is one. A journal that cannot be
// read ends the run: guessing would count twice or lose downloads.
void LoadJournal();
// Writes `journal` as TALM.JNL (present from then on).
void SaveJournal();
// Erases TALM.JNL; `journal` starts afresh.
void EraseJournal();

// Finishes a replacement that a stopped run had begun: when its copy is
// still there it is renamed over the listing. Either way that listing then
// has the intent's records counted. A file under the copy's name that is
// not the copy the stopped run made is removed; when the copy cannot take
// the listing's place (gone, or made from a listing that was replaced
// since), that listing is counted afresh instead.
void SettleIntent();
// Marks the intent's replacement as done, once the run has made it.
void SettleIntentInMemory();

// One line for the sysop on standard error, never on the screen.
void TellSysop(std::string_view text);

// Whether a file is on the disk at all, whether or not it can be opened.
bool OnDisk(std::string_view path);
