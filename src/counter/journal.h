// The night's journal, TALM.JNL beside TALM.DAT: how far the night's work
// got, so that a run stopped at any instant (a run-time error, a full disk,
// a kill) is finished by the next one without counting anything twice or
// losing anything, while the BBS and other programs go on writing the log
// and OLDDLS.TXT.
//
// Each step is forced to the disk before the journal says it is done, and
// the journal itself is replaced whole (written beside, forced, renamed
// over). It says:
//   - the log: its path at the BBS's name, and the identity (device and
//     inode) of the file the night counts. Before the import reads it, the
//     log is moved aside beside itself (the journal names where, and is
//     written before the move): from then on the BBS's appends, or a new
//     log it starts, make a new file at the name, which this night never
//     touches. Whichever of the two names holds the identity holds the
//     night's log; a log that cannot be moved (read-only, held by another
//     program) is counted where it is. A run stopped by an error puts the
//     moved log back when nothing took its name meanwhile;
//   - TALM.DAT holds `records` records of the night, made from the first
//     `logBytes` bytes of the night's log; what lies beyond in either is a
//     stopped import's and is done again (phase import, then annotate once
//     the import is done). "plain" says those bytes are whole lines that
//     each end with CR LF, with no Ctrl-Z: the archive takes them as they
//     are, without reading them line by line again;
//   - listing n has had the first applied[n] records counted;
//   - an intent names the copy beside a listing that is about to replace
//     it: while that copy exists the replacement has not happened and is
//     finished by renaming it; "ids" gives the copy's and the listing's
//     device and inode, so a copy or a listing that someone swapped for
//     another file meanwhile is not taken for them (a journal without it
//     is an earlier version's, and still read); "sizes" gives how much of
//     the listing the copy was made from and the copy's size then, so lines
//     appended to the listing meanwhile go to the copy before it is renamed;
//   - "temp" names the newest listing's copy that TEMP.FIL is still to be
//     written from (the listing it replaced, its identity, the copy's size
//     and time stamp): TEMP.FIL is written once, when the listings are
//     done, so a run stopped before leaves it to the next;
//   - the archive: OLDDLS.TXT is only ever appended to at its real end, so
//     lines other programs add meanwhile stay. The journal holds where it
//     ended when the night's first line went in; a stopped archive looks
//     after that point for the night's lines (in order, other lines may lie
//     between) and appends only those not there yet;
//   - the carry: the lines written into the moved log after the imported
//     bytes (by a writer that had it open when it was moved) go back to the
//     log at its name, appended, the same way: the journal holds where that
//     log ended before they went in. A log at the name that starts with the
//     night's own bytes (a writer that rewrites the log whole) is moved
//     aside too, and only what follows them goes back;
//   - for a log counted in place, a tail names the copy of the lines the
//     BBS added while the night ran, which takes the log's place instead of
//     its erasure;
//   - "further" names the format and the archive of a log of a LOG= line
//     (a night of DLST's log has none): each log is a night of its own,
//     one after the other, and a stopped one is finished first.
// The rotation erases TALM.DAT only once the archive is on the disk, then
// the moved files, then the journal: a journal whose archive has begun is
// finished by the rotation alone. A normal end erases the journal, so the
// tree then holds what it held before the night, the BBS's new lines
// included. A TALM.DAT without a journal is an earlier version's: all of it
// is counted, as that version would; an earlier version's journal (no
// identity, an `append` place) is a night counted in place.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "counter/config.h"
#include "platform/dos/files.h"
#include "platform/host/sysop.h"

inline constexpr std::string_view kCountFileName = "TALM.DAT";
inline constexpr std::string_view kJournalName = "TALM.JNL";

// How far the night had come. The numbers are the ones TALM.JNL holds on
// its "phase" line, so a journal written by any version reads the same.
enum class JournalPhase : int {
    kNone = 0,
    kImport = 1,
    kAnnotate = 2,
};

struct JournalUnit {
    bool present = false;
    JournalPhase phase = JournalPhase::kNone;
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
    // How much of the listing the copy was made from, and how large the copy
    // was then; -1 when unknown (an earlier version's journal).
    std::int64_t intentRead = -1;
    std::int64_t intentCopyBytes = -1;
    // Where the night's log lies when it was moved aside; empty when it is
    // counted in place.
    std::string movedPath;
    bool haveLogId = false;
    std::uint64_t logDevice = 0, logInode = 0;
    // Where OLDDLS.TXT ended when the archive began; -1 before. An earlier
    // version's journal gives the place its archive always started from.
    std::int64_t archiveAt = -1;
    bool archiveBegun = false;
    // A log at the name that the BBS rewrote whole, moved aside.
    std::string rewrittenPath;
    // Where the log at the name ended before the late lines went back; -1
    // before.
    std::int64_t carryAt = -1;
    // The copy of the lines the BBS added to the log during the night,
    // about to take the log's place (a log counted in place).
    std::string tailScratch;
    // The night's first logBytes bytes of the log are whole CR LF lines.
    bool logPlain = false;
    // The listing whose new copy TEMP.FIL is still to hold: that copy's
    // identity, size and time stamp; empty when none waits.
    std::string tempListing;
    platform::FileId tempCopyId;
    std::int64_t tempBytes = 0;
    std::uint32_t tempStamp = 0;
    // A night of a LOG= line's log: its format and its archive, so a run
    // that finishes it reads and archives it as it was begun, whatever
    // TALM.CFG says now; empty for DLST's log.
    std::string furtherFormat;
    std::string furtherArchive;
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

// Why a run stops without doing its work, or what it did instead, is told
// the sysop whatever the report setting says.
using platform::TellSysop;

// Whether a file is on the disk at all, whether or not it can be opened.
bool OnDisk(std::string_view path);
