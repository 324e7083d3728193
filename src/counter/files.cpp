#include "counter/files.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "counter/config.h"
#include "counter/journal.h"
#include "counter/textlines.h"
#include "platform/dos/copy_range.h"
#include "platform/dos/durable.h"
#include "platform/dos/failure.h"
#include "platform/dos/file_state.h"
#include "platform/dos/files.h"
#include "platform/dos/moving.h"
#include "platform/process.h"
#include "terminal/output.h"
#include "terminal/shared_files.h"

namespace {

// The copy beside a listing not named in TALM.CFG.
constexpr std::string_view kScratchName = "TALMCOPY.$$$";

struct Search {
    PathText& name;
    bool searching = true;
    bool found = false;
};

std::string JoinDir(const std::string& dir, std::string_view name) {
    std::string r = dir;
    if (r.empty() || r.back() != '\\') r += '\\';
    r += name;
    return r;
}

void LookInDirectory(Search& s, const std::string& dir) {
    platform::SearchRec rec;
    if (platform::FindFirst(s.name, platform::Attr::kAnyFile, rec) == 0 && s.searching) {
        std::string found = JoinDir(dir, s.name);
        // A path the path variables cannot hold whole would name another
        // file, and a link out of the drive another tree's file. A name
        // with a drive or a root joined to the directory names no file at
        // all, though the directory search matched it (a trailing blank).
        if (found.size() <= PathText::capacity && !platform::LeadsOutOfDrive(found) && OnDisk(found)) {
            s.name = found;
            s.found = true;
            s.searching = false;
        }
    }
}

void SearchDirectory(Search& s, const std::string& directory) {
    std::string dir = platform::FExpand(directory);
    platform::CheckIo(platform::ChDir(dir));
    LookInDirectory(s, dir);
    platform::SearchRec rec;
    std::uint16_t rc = platform::FindFirst("*.*", platform::Attr::kDirectory, rec);
    while (rc == 0 && s.searching) {
        if (rec.attr == platform::Attr::kDirectory && rec.name != "." && rec.name != "..") {
            std::string sub = JoinDir(dir, rec.name);
            if (sub.size() <= PathText::capacity) SearchDirectory(s, sub);
        }
        rc = platform::FindNext(rec);
    }
}

}  // namespace

void KeepNightFilesUnlinked() {
    for (std::string_view name : {kTempFileName, kCountFileName, kJournalName, std::string_view("TALM.JN$"),
                                  std::string_view("OLDDLS.TXT"), std::string_view("TALM*.$$$")})
        platform::KeepOwnFilesUnlinked(name);
}

void KeepFurtherArchivesUnlinked() {
    for (int i = 0; i < config.furtherLogCount; ++i)
        platform::KeepOwnFilesUnlinked(LeafOfPath(config.furtherLogs[static_cast<std::size_t>(i)].archive.view()));
}

std::string FindDownloadLog() {
    PrintText("", true);
    PrintText("Searching for DOWNLOAD.TXT file...", false);
    const PathText configured = config.downloadLogPath;
    std::string leftAlone;
    config.downloadLogPath = "DOWNLOAD.TXT";
    bool found = SearchDisk(config.downloadLogPath);
    if (!config.diskSearchTakes) {
        // A DOWNLOAD.TXT elsewhere on a shared drive may be another
        // program's (a door game keeps one): counting it would erase it.
        if (found) leftAlone = config.downloadLogPath.str();
        config.downloadLogPath = configured;
    } else if (found) {
        PrintText("Found it!", true);
    }
    PrintText("", true);
    return leftAlone;
}

bool SearchDisk(PathText& name) {
    if (name.empty()) {
        PrintText("Required parameter missing", true);
        return false;
    }
    Search s{name};
    std::string remembered;
    platform::CheckIo(platform::GetDir(0, remembered));
    std::string root = remembered.substr(0, 3);
    platform::CheckIo(platform::ChDir(root));
    SearchDirectory(s, root);
    platform::CheckIo(platform::ChDir(remembered));
    return s.found;
}

std::uint8_t DriveOfPath(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':') {
        return static_cast<std::uint8_t>(AsciiUpper(path[0]) - 'A' + 1);
    }
    return 0;
}

std::string ScratchBeside(std::string_view listingPath, int listingIndex) {
    std::string dir, name, ext;
    // Beside what a linked listing leads to, which is what gets replaced.
    std::string target = platform::LinkTarget(listingPath);
    platform::FSplit(target.empty() ? platform::FExpand(listingPath) : target, dir, name, ext);
    if (listingIndex < 1) return dir + std::string(kScratchName);
    // One name for each listing of the night, so a copy half written for one
    // is never taken for another's finished one.
    std::string n = std::to_string(listingIndex);
    return dir + "TALM" + std::string(3 - std::min<std::size_t>(3, n.size()), '0') + n + ".$$$";
}

void ReplaceListing(std::string_view scratch, std::string_view listingPath, platform::FileId read,
                    const std::function<void()>& afterRename) {
    platform::CheckIo(platform::ReplaceFile(scratch, listingPath, false, read));
    if (afterRename) afterRename();
    platform::CheckIo(platform::CommitDirectory(listingPath));
}

void CopyBytes(std::string_view from, std::string_view to, std::int64_t skip, bool commit) {
    platform::RecordFile src, dst;
    platform::Assign(src, from);
    platform::CheckIo(platform::ResetIn(src, 1, {platform::Access::kRead, platform::Sharing::kDenyNone}));
    platform::Assign(dst, to);
    // A file that is there already is written over and cut after the copy,
    // not cut first: on ext4, a file cut to nothing starts going to the disk
    // when it is closed, and every sync of the night after it (the listing's
    // copy, the journal) would wait for it.
    bool over = OnDisk(to);
    platform::CheckIo(over ? platform::RewriteOver(dst, 1) : platform::Rewrite(dst, 1));
    // To the end, however far a writer takes it meanwhile.
    std::int64_t done = 0;
    platform::CheckIo(platform::CopyRange(src, std::max<std::int64_t>(skip, 0), dst, INT64_MAX, done));
    if (over) platform::CheckIo(platform::TruncateFile(dst));
    if (commit) platform::CheckIo(platform::CommitFile(dst));
    platform::CheckIo(platform::Close(dst));
    platform::CheckIo(platform::Close(src));
}

namespace {

// The archive of the log the night counts now.
std::string_view ArchiveName() { return config.archivePath.view(); }
constexpr char kEndMark = 0x1A;

// Part of a file as lines: those that start before byte `to`, from `from`.
struct Span {
    std::string path;
    std::int64_t from = 0;
    std::int64_t to = INT64_MAX;
};

// The lines of spans, one after another.
class SpanLines {
public:
    explicit SpanLines(std::vector<Span> spans) : spans_(std::move(spans)) {}

    bool Next(std::string_view& line) {
        for (;;) {
            if (open_) {
                if (reader_.offset < spans_[at_].to && NextLine(reader_, spill_, line)) return true;
                CloseLines(reader_);
                open_ = false;
                ++at_;
            }
            if (at_ >= spans_.size()) return false;
            platform::CheckIo(OpenLines(reader_, spans_[at_].path, spans_[at_].from));
            open_ = true;
        }
    }

private:
    std::vector<Span> spans_;
    std::size_t at_ = 0;
    bool open_ = false;
    LineReader reader_;
    std::string spill_;
};

// Opens a text file for appending at its real end, wherever other programs'
// appends have put it; one that is missing is made (with `likeMode`).
void OpenForAppending(platform::RecordFile& f, std::string_view path, platform::Sharing sharing, unsigned likeMode) {
    for (int tries = 0;; ++tries) {
        platform::Assign(f, path);
        std::uint16_t rc = platform::ResetIn(f, 1, {platform::Access::kReadWrite, sharing});
        if (rc == platform::DosError::kFileNotFound && tries < 3) {
            platform::Assign(f, path);
            rc = platform::CreateNew(f, 1, likeMode);
            // Another program made it meanwhile: that one is appended to.
            if (rc == platform::kFileExists) continue;
        }
        platform::CheckIo(rc);
        platform::CheckIo(platform::WriteAtEnd(f));
        return;
    }
}

// Appends the lines of `spans` to the file open for appending in `out`, at
// its real end. With `lookFrom` at 0 or more, a stopped append is finished:
// the lines found in the target after that place, in order (other programs'
// lines may lie between), are not put again.
void AppendLinesOnce(LineWriter& out, std::vector<Span> spans, std::int64_t lookFrom) {
    SpanLines source(std::move(spans));
    std::string_view line;
    bool have = source.Next(line);
    if (have && lookFrom >= 0) {
        // Read through the open file itself: a second open would meet this
        // one's sharing mode.
        LineReader there;
        there.file = std::move(out.file);
        platform::CheckIo(platform::Seek(there.file, lookFrom));
        there.offset = lookFrom;
        there.block.resize(std::size_t{256} * 1024);
        std::string spill;
        std::string_view got;
        while (have && NextLine(there, spill, got))
            if (got == line) have = source.Next(line);
        out.file = std::move(there.file);
    }
    // Each block is written whole lines at a time, so what a stop leaves is
    // whole lines that a finishing run finds again.
    out.writeBehind = true;
    for (; have; have = source.Next(line)) PutLine(out, line);
    FinishLines(out, true);
}

// Appends the first `bytes` bytes of the night's log at `source` as they
// lie: the import found them to be whole lines that each end with CR LF,
// which is what the archive makes of every line, so they are not split into
// lines a second time. Each write still ends at a line's end, so what a
// stop leaves is whole lines that a finishing run finds again. Not copied
// in the kernel: other programs append to OLDDLS.TXT, so every write must
// land at its real end (O_APPEND), and a kernel copy goes to a place.
void AppendPlainLines(LineWriter& out, const std::string& source, std::int64_t bytes) {
    platform::RecordFile in;
    platform::Assign(in, source);
    platform::CheckIo(platform::ResetIn(in, 1, {platform::Access::kRead, platform::Sharing::kDenyNone}));
    std::vector<char> block(std::size_t{256} * 1024);
    std::size_t kept = 0;  // a line begun in the block before
    auto put = [&](std::size_t n) {
        std::size_t done = 0;
        platform::CheckIo(platform::BlockWrite(out.file, block.data(), n, done));
        platform::StartWriteOut(out.file);
    };
    for (std::int64_t at = 0; at < bytes;) {
        if (kept == block.size()) block.resize(block.size() * 2);  // a line longer than the block
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(bytes - at, block.size() - kept));
        std::size_t got = 0;
        platform::CheckIo(platform::ReadBytesAt(in, at, block.data() + kept, want, got));
        if (got == 0) break;
        at += static_cast<std::int64_t>(got);
        std::size_t have = kept + got;
        std::size_t whole = at < bytes ? std::string_view(block.data(), have).rfind('\n') + 1 : have;
        if (whole > 0) put(whole);
        kept = have - whole;
        std::memmove(block.data(), block.data() + whole, kept);
    }
    // Cut short since the import (by another program): the rest is a line
    // of its own, as the archive ends every line.
    if (kept > 0) {
        block.resize(kept);
        if (block.back() != '\n') block.insert(block.end(), {'\r', '\n'});
        put(block.size());
    }
    platform::CheckIo(platform::Close(in));
    FinishLines(out, true);
}

// Where the first append to an open archive starts: its end, or the first
// Ctrl-Z within its last 128 bytes.
std::int64_t EndOfArchive(platform::RecordFile& f) {
    std::int64_t size = 0;
    platform::CheckIo(platform::FileSize(f, size));
    std::int64_t tail = std::min<std::int64_t>(size, 128);
    char block[128];
    std::size_t got = 0;
    platform::CheckIo(platform::Seek(f, size - tail));
    platform::CheckIo(platform::BlockRead(f, block, static_cast<std::size_t>(tail), got));
    for (std::size_t i = 0; i < got; ++i)
        if (block[i] == kEndMark) return size - tail + static_cast<std::int64_t>(i);
    return size;
}

// Appends the lines of the night's log within its first `imported` bytes to
// OLDDLS.TXT, once, however often it is begun.
void ArchiveNight(const std::string& source, std::int64_t imported) {
    // Opened before the journal says the archive has begun: an archive held
    // by another program stops the night with the log still its own.
    LineWriter out;
    OpenForAppending(out.file, ArchiveName(), platform::Sharing::kCompatibility, 0);
    // An earlier version's journal holds where its archive always started.
    bool resume = journal.archiveBegun || journal.archiveAt >= 0;
    if (!journal.archiveBegun) {
        if (journal.archiveAt < 0) journal.archiveAt = EndOfArchive(out.file);
        journal.archiveBegun = true;
        if (journal.present) SaveJournal();
    }
    // A Ctrl-Z there ends the archive: the first line goes in its place.
    std::int64_t size = 0;
    platform::CheckIo(platform::FileSize(out.file, size));
    if (size > journal.archiveAt) {
        char c = 0;
        std::size_t got = 0;
        platform::CheckIo(platform::Seek(out.file, journal.archiveAt));
        platform::CheckIo(platform::BlockRead(out.file, &c, 1, got));
        if (got == 1 && c == kEndMark) {
            platform::CheckIo(platform::Seek(out.file, journal.archiveAt));
            platform::CheckIo(platform::TruncateFile(out.file));
        }
    }
    if (!resume && journal.logPlain)
        AppendPlainLines(out, source, imported);
    else
        AppendLinesOnce(out, {{source, 0, imported}}, resume ? journal.archiveAt : -1);
}

std::string BesideLog(std::string_view logPath, std::string_view name) {
    std::string dir, base, ext;
    platform::FSplit(platform::FExpand(logPath), dir, base, ext);
    return dir + std::string(name);
}

// Whether the first `n` bytes of two files are the same.
bool SameStart(std::string_view a, std::string_view b, std::int64_t n) {
    platform::RecordFile fa, fb;
    platform::Assign(fa, a);
    platform::Assign(fb, b);
    constexpr platform::OpenMode kRead{platform::Access::kRead, platform::Sharing::kDenyNone};
    if (platform::ResetIn(fa, 1, kRead) != 0) return false;
    platform::CheckIo(platform::ResetIn(fb, 1, kRead));
    std::vector<char> ba(std::size_t{64} * 1024), bb(std::size_t{64} * 1024);
    while (n > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(n, static_cast<std::int64_t>(ba.size())));
        std::size_t ga = 0, gb = 0;
        platform::CheckIo(platform::BlockRead(fa, ba.data(), want, ga));
        platform::CheckIo(platform::BlockRead(fb, bb.data(), want, gb));
        if (ga != want || gb != want || std::memcmp(ba.data(), bb.data(), want) != 0) break;
        n -= static_cast<std::int64_t>(want);
    }
    platform::CheckIo(platform::Close(fa));
    platform::CheckIo(platform::Close(fb));
    return n == 0;
}

std::int64_t SizeOf(std::string_view path) {
    platform::RecordFile f;
    platform::Assign(f, path);
    if (platform::ResetIn(f, 1, {platform::Access::kRead, platform::Sharing::kDenyNone}) != 0) return 0;
    std::int64_t size = 0;
    platform::CheckIo(platform::FileSize(f, size));
    platform::CheckIo(platform::Close(f));
    return size;
}

// A writer that opened the log before it was moved writes into the moved
// file: give it a moment to finish (until nobody holds the file open for
// writing, or, where the host will not tell, until the size holds still for
// a few looks; a second at most). The moved file's permissions, for a log
// made anew at the name.
unsigned WaitUntilStill(const std::string& night) {
    platform::RecordFile f;
    platform::Assign(f, night);
    platform::CheckIo(platform::ResetIn(f, 1, {platform::Access::kRead, platform::Sharing::kDenyNone}));
    std::int64_t last = -1, size = 0;
    for (int still = 0, looks = 0; still < 3 && looks < 100; ++looks) {
        // The move was at the night's start, so no open by the log's old
        // name is still on its way: with no writer now, the file is final.
        if (platform::WritersOf(f) == platform::Writers::kNone) break;
        platform::CheckIo(platform::FileSize(f, size));
        still = size == last ? still + 1 : 0;
        last = size;
        if (still < 3) platform::Delay(10);
    }
    unsigned mode = platform::ModeOf(f);
    platform::CheckIo(platform::Close(f));
    return mode;
}

// Puts the lines written into the moved log after the imported bytes back
// into the log at its name, once.
void CarryLateLines(const std::string& night, bool held, std::int64_t imported) {
    const std::string& logPath = journal.logPath;
    unsigned mode = held ? WaitUntilStill(night) : 0;
    if (journal.carryAt < 0) {
        if (!journal.rewrittenPath.empty() && !OnDisk(journal.rewrittenPath)) journal.rewrittenPath.clear();
        // A writer that rewrites the log whole has put the night's lines,
        // counted already, at the head of the new one: that log is moved
        // aside as well, and what follows them carried back.
        if (journal.rewrittenPath.empty() && held && imported > 0 && SizeOf(logPath) >= imported &&
            SameStart(logPath, night, imported)) {
            std::string rewritten = RewrittenLogBeside(logPath);
            if (OnDisk(rewritten)) platform::CheckIo(platform::Erase(rewritten));
            journal.rewrittenPath = rewritten;
            SaveJournal();
            if (platform::MoveWithoutReplacing(logPath, rewritten) != 0) journal.rewrittenPath.clear();
        }
    }
    std::vector<Span> spans;
    if (!journal.rewrittenPath.empty() && OnDisk(journal.rewrittenPath))
        spans.push_back({journal.rewrittenPath, imported});
    if (held) spans.push_back({night, imported});
    // Again while the moved log still grows: the lines carried already are
    // found there and not put twice.
    for (int round = 0; round < 3; ++round) {
        std::int64_t before = held ? SizeOf(night) : 0;
        std::string_view line;
        if (!SpanLines(spans).Next(line)) return;
        bool resume = journal.carryAt >= 0;
        if (!resume) {
            journal.carryAt = SizeOf(logPath);
            SaveJournal();
        }
        LineWriter out;
        OpenForAppending(out.file, logPath, platform::Sharing::kDenyNone, mode);
        AppendLinesOnce(out, spans, resume ? journal.carryAt : -1);
        if (!held || SizeOf(night) == before) return;
    }
}

// The rotation of a night whose log was moved aside.
void FinishMovedRotation() {
    const std::string night = journal.movedPath;
    bool held = HoldsNightsLog(night);
    std::int64_t imported = journal.logBytes;
    // Once the archive has begun, the moved log goes only at the very end.
    if (!held && !journal.archiveBegun)
        TellSysop(journal.logPath +
                  ": the night's log is gone or is another file now; its downloads were counted, but its "
                  "lines cannot be archived");
    if (held) ArchiveNight(night, imported);
    // TALM.DAT goes only once the archive is on the disk.
    if (OnDisk(kCountFileName)) platform::CheckIo(platform::Erase(kCountFileName));
    CarryLateLines(night, held, imported);
    if (!journal.rewrittenPath.empty() && OnDisk(journal.rewrittenPath))
        platform::CheckIo(platform::Erase(journal.rewrittenPath));
    if (held) platform::CheckIo(platform::Erase(night));
    EraseJournal();
}

}  // namespace

std::int64_t ArchiveAppendPosition() {
    if (!OnDisk(ArchiveName())) return 0;
    platform::RecordFile f;
    platform::Assign(f, ArchiveName());
    platform::CheckIo(platform::ResetIn(f, 1, {platform::Access::kRead, platform::Sharing::kDenyNone}));
    std::int64_t at = EndOfArchive(f);
    platform::CheckIo(platform::Close(f));
    return at;
}

std::string NightLogBeside(std::string_view logPath) { return BesideLog(logPath, "TALMNITE.$$$"); }

std::string RewrittenLogBeside(std::string_view logPath) { return BesideLog(logPath, "TALMREWR.$$$"); }

bool HoldsNightsLog(std::string_view path) {
    platform::FileId id;
    return journal.haveLogId && platform::IdentityOf(path, id) &&
           id == platform::FileId{journal.logDevice, journal.logInode};
}

bool NightTookLog() { return journal.present && !journal.movedPath.empty(); }

bool TakeLogAside() {
    const std::string& logPath = journal.logPath;
    std::uint8_t attr = 0;
    // A log with a second name (a hard link kept as a backup, say) stays
    // where it is too: moved aside it would be one of the program's own
    // files with two names, which the program never uses.
    bool movable = journal.haveLogId && platform::GetFAttr(logPath, attr) == 0 &&
                   (attr & platform::Attr::kReadOnly) == 0 && !platform::HasOtherNames(logPath);
    if (movable) {
        // Held by another program that keeps others out: it is counted in
        // place, as DOS would leave it.
        platform::RecordFile held;
        platform::Assign(held, logPath);
        movable = platform::ResetIn(held, 1, {platform::Access::kReadWrite, platform::Sharing::kDenyAll}) == 0;
        if (movable) platform::CheckIo(platform::Close(held));
    }
    if (!movable) {
        SaveJournal();
        return false;
    }
    std::string night = NightLogBeside(logPath);
    if (OnDisk(night)) platform::CheckIo(platform::Erase(night));
    // Written first: a stop right after the move finds the log by its
    // identity under either name.
    journal.movedPath = night;
    SaveJournal();
    if (platform::MoveWithoutReplacing(logPath, night) == 0) {
        if (HoldsNightsLog(night)) {
            platform::CheckIo(platform::CommitDirectory(night));
            return true;
        }
        // Another file took the log's name just before the move: it goes
        // back where it was.
        (void)platform::MoveWithoutReplacing(night, logPath);
    }
    journal.movedPath.clear();
    SaveJournal();
    return false;
}

void PutNightLogBack() {
    if (!NightTookLog() || journal.archiveBegun || !HoldsNightsLog(journal.movedPath)) return;
    // Only where the BBS has not started a new log meanwhile: that one is
    // never replaced, and the night then finishes from the moved file.
    if (platform::MoveWithoutReplacing(journal.movedPath, journal.logPath) != 0) return;
    // Only what the journal on the disk says changes: the rest of the
    // run's state may not be on the disk yet. Either way the next run finds
    // the log by its identity.
    try {
        LoadJournal();
        journal.movedPath.clear();
        SaveJournal();
    } catch (const platform::ProgramEnd&) {
    }
}

void RotateDownloadLog() {
    SettleIntentInMemory();
    if (journal.movedPath.empty()) journal.logPath = platform::FExpand(config.downloadLogPath);
    FinishRotation(true);
}

namespace {

// The log's size, and whether what follows its first `at` bytes starts with
// a Ctrl-Z (the end of the file for every reader, not new lines).
std::int64_t LogSize(std::string_view path, std::int64_t at, bool& endMarkNext) {
    platform::RecordFile f;
    platform::Assign(f, path);
    platform::CheckIo(platform::ResetIn(f, 1, {platform::Access::kRead, platform::Sharing::kDenyNone}));
    std::int64_t size = 0;
    platform::CheckIo(platform::FileSize(f, size));
    endMarkNext = false;
    if (size > at) {
        char c = 0;
        std::size_t got = 0;
        platform::CheckIo(platform::Seek(f, at));
        platform::CheckIo(platform::BlockRead(f, &c, 1, got));
        endMarkNext = got == 1 && c == kEndMark;
    }
    platform::CheckIo(platform::Close(f));
    return size;
}

}  // namespace

std::string MovedLogBeside(std::string_view logPath) { return BesideLog(logPath, "TALMOLD.$$$"); }

void FinishRotation(bool archive) {
    if (NightTookLog()) {
        FinishMovedRotation();
        return;
    }
    // A log counted in place (it could not be moved, or an earlier
    // version's night): the night imported its first logBytes bytes (all
    // of it for a rotation outside a night's journal).
    std::int64_t imported = journal.present ? journal.logBytes : INT64_MAX;
    // Once archived, the log is moved aside before the journal goes: a log
    // found at its place after that is the BBS's new one.
    std::string moved = MovedLogBeside(journal.logPath);
    bool logIsTheNights = !journal.present || !OnDisk(moved);
    if ((archive || journal.archiveBegun) && logIsTheNights && OnDisk(journal.logPath))
        ArchiveNight(journal.logPath, imported);
    // Lines the BBS added to the log while the night ran were neither
    // counted nor archived: they stay in the log for the next run. The log
    // is put in their place whole, as a listing is.
    if (journal.present && logIsTheNights && journal.tailScratch.empty() && OnDisk(journal.logPath)) {
        bool endMarkNext = false;
        if (LogSize(journal.logPath, imported, endMarkNext) > imported && !endMarkNext) {
            std::string dir, name, ext;
            platform::FSplit(journal.logPath, dir, name, ext);
            std::string scratch = dir + "TALMLOG.$$$";
            CopyBytes(journal.logPath, scratch, imported, true);
            journal.tailScratch = scratch;
            SaveJournal();
        }
    }
    // TALM.DAT goes first, and only once the archive is on the disk: a
    // journal left without its TALM.DAT tells the next run that the night
    // was archived.
    if (OnDisk(kCountFileName)) platform::CheckIo(platform::Erase(kCountFileName));
    if (!journal.tailScratch.empty()) {
        // While the copy of the new lines exists, the log is still whole.
        if (OnDisk(journal.tailScratch)) ReplaceListing(journal.tailScratch, journal.logPath);
    } else if (logIsTheNights && OnDisk(journal.logPath)) {
        if (journal.present) {
            // Moved only where it could be erased: not read-only, and held
            // by no other program (the BBS may still be writing it).
            std::uint8_t attr = 0;
            platform::CheckIo(platform::GetFAttr(journal.logPath, attr));
            if (attr & platform::Attr::kReadOnly) {
                platform::NoteReadOnlyFile(platform::FileStep::kErase, journal.logPath);
                platform::RunError(platform::DosError::kAccessDenied);
            }
            {
                platform::RecordFile held;
                platform::Assign(held, journal.logPath);
                std::uint16_t rc =
                    platform::ResetIn(held, 1, {platform::Access::kReadWrite, platform::Sharing::kDenyAll});
                if (rc != 0) platform::RunError(platform::DosError::kAccessDenied);
                platform::CheckIo(platform::Close(held));
            }
            // Its data need not be forced first: what it held is counted
            // and archived, and the moved log is only ever erased.
            ReplaceListing(journal.logPath, moved);
        } else {
            platform::CheckIo(platform::Erase(journal.logPath));
        }
    }
    EraseJournal();
    if (OnDisk(moved)) platform::CheckIo(platform::Erase(moved));
}
