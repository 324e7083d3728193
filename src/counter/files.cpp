#include "counter/files.h"

#include <algorithm>
#include <string>
#include <vector>

#include "counter/config.h"
#include "counter/journal.h"
#include "counter/textlines.h"
#include "platform/durable.h"
#include "platform/files.h"
#include "platform/process.h"
#include "terminal/output.h"
#include "terminal/shared_files.h"

FilesUnit files;

namespace {

// The copy beside a listing not named in TALM.CFG.
constexpr std::string_view kScratchName = "TALMCOPY.$$$";

struct Search {
    PathText& name;
    bool searching = true;
};

std::string JoinDir(const std::string& dir, std::string_view name) {
    std::string r = dir;
    if (r.empty() || r.back() != '\\') r += '\\';
    r += name;
    return r;
}

void LookInDirectory(Search& s, const std::string& dir) {
    files.searchFound = false;
    platform::SearchRec rec;
    if (platform::FindFirst(s.name, platform::Attr::kAnyFile, rec) == 0 && s.searching) {
        std::string found = JoinDir(dir, s.name);
        // A path the path variables cannot hold whole would name another
        // file, and a link out of the drive another tree's file.
        if (found.size() <= PathText::capacity && !platform::LeadsOutOfDrive(found)) {
            s.name = found;
            files.searchFound = true;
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

void FindDownloadLog() {
    PrintText("", true);
    PrintText("Searching for DOWNLOAD.TXT file...", false);
    config.downloadLogPath = "DOWNLOAD.TXT";
    SearchDisk(config.downloadLogPath);
    if (files.searchFound) PrintText("Found it!", true);
    PrintText("", true);
}

void SearchDisk(PathText& name) {
    if (name.empty()) {
        PrintText("Required parameter missing", true);
        return;
    }
    Search s{name};
    std::string remembered;
    platform::CheckIo(platform::GetDir(0, remembered));
    std::string root = remembered.substr(0, 3);
    platform::CheckIo(platform::ChDir(root));
    SearchDirectory(s, root);
    platform::CheckIo(platform::ChDir(remembered));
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

void ReplaceListing(std::string_view scratch, std::string_view listingPath, platform::FileId read) {
    platform::CheckIo(platform::ReplaceFile(scratch, listingPath, false, read));
    platform::CheckIo(platform::CommitDirectory(listingPath));
}

void CopyBytes(std::string_view from, std::string_view to, std::int64_t skip, bool commit) {
    platform::RecordFile src, dst;
    platform::Assign(src, from);
    platform::CheckIo(platform::ResetIn(src, 1, {platform::Access::kRead, platform::Sharing::kDenyNone}));
    if (skip > 0) platform::CheckIo(platform::Seek(src, skip));
    platform::Assign(dst, to);
    // A file that is there already is written over and cut after the copy,
    // not cut first: on ext4, a file cut to nothing starts going to the disk
    // when it is closed, and every sync of the night after it (the listing's
    // copy, the journal) would wait for it.
    bool over = OnDisk(to);
    platform::CheckIo(over ? platform::RewriteOver(dst, 1) : platform::Rewrite(dst, 1));
    std::vector<char> block(256 * 1024);
    for (;;) {
        std::size_t got = 0, put = 0;
        platform::CheckIo(platform::BlockRead(src, block.data(), block.size(), got));
        if (got == 0) break;
        platform::CheckIo(platform::BlockWrite(dst, block.data(), got, put));
    }
    if (over) platform::CheckIo(platform::TruncateFile(dst));
    if (commit) platform::CheckIo(platform::CommitFile(dst));
    platform::CheckIo(platform::Close(dst));
    platform::CheckIo(platform::Close(src));
}

namespace {

constexpr std::string_view kArchiveName = "OLDDLS.TXT";

}  // namespace

std::int64_t ArchiveAppendPosition() {
    if (!OnDisk(kArchiveName)) return 0;
    platform::RecordFile f;
    platform::Assign(f, kArchiveName);
    platform::CheckIo(platform::ResetIn(f, 1, {platform::Access::kRead, platform::Sharing::kDenyNone}));
    std::int64_t size = 0;
    platform::CheckIo(platform::FileSize(f, size));
    std::int64_t tail = std::min<std::int64_t>(size, 128);
    char block[128];
    std::size_t got = 0;
    platform::CheckIo(platform::Seek(f, size - tail));
    platform::CheckIo(platform::BlockRead(f, block, static_cast<std::size_t>(tail), got));
    platform::CheckIo(platform::Close(f));
    for (std::size_t i = 0; i < got; ++i)
        if (block[i] == 0x1A) return size - tail + static_cast<std::int64_t>(i);
    return size;
}

void RotateDownloadLog() {
    SettleIntentInMemory();
    journal.logPath = platform::FExpand(config.downloadLogPath);
    // Outside a night's journal (a rotation on its own) from where the
    // archive stands now.
    if (!journal.present) journal.appendAt = ArchiveAppendPosition();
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
        endMarkNext = got == 1 && c == 0x1A;
    }
    platform::CheckIo(platform::Close(f));
    return size;
}

}  // namespace

std::string MovedLogBeside(std::string_view logPath) {
    std::string dir, name, ext;
    platform::FSplit(platform::FExpand(logPath), dir, name, ext);
    return dir + "TALMOLD.$$$";
}

void FinishRotation(bool archive) {
    // What the night imported: the log's first logBytes bytes (all of it for
    // a rotation outside a night's journal).
    std::int64_t imported = journal.present ? journal.logBytes : INT64_MAX;
    // Once archived, the log is moved aside before the journal goes: a log
    // found at its place after that is the BBS's new one.
    std::string moved = MovedLogBeside(journal.logPath);
    bool logIsTheNights = !journal.present || !OnDisk(moved);
    if (archive && logIsTheNights && OnDisk(journal.logPath)) {
        // Always from where OLDDLS.TXT stood when the night began, so a
        // rotation done again after a stop archives nothing twice.
        if (!OnDisk(kArchiveName)) {
            LineWriter created;
            platform::CheckIo(CreateLines(created, kArchiveName));
            FinishLines(created, false);
        }
        LineWriter out;
        platform::CheckIo(ReopenLinesAt(out, kArchiveName, journal.appendAt));
        out.writeBehind = true;
        LineReader log;
        platform::CheckIo(OpenLines(log, journal.logPath));
        std::string spill;
        std::string_view line;
        while (log.offset < imported && NextLine(log, spill, line)) PutLine(out, line);
        CloseLines(log);
        FinishLines(out, true);
    }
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
            if (attr & platform::Attr::kReadOnly) platform::RunError(platform::DosError::kAccessDenied);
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
