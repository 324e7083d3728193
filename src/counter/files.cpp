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

constexpr std::size_t kCopyBlockBytes = 5120;
// Written beside the destination, then renamed over it.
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
        if (found.size() <= PathText::capacity && platform::LiesInsideItsDrive(found)) {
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

bool IsDirectoryPath(const std::string& path) {
    // A pattern names files, never a directory: its search would meet the
    // directory's own "." entry first and take the pattern for a directory.
    if (path.find_first_of("*?") != std::string::npos) return false;
    platform::SearchRec rec;
    return platform::FindFirst(path, platform::Attr::kDirectory, rec) == 0 && rec.attr == platform::Attr::kDirectory;
}

// The name part (up to 8) and the extension part (from the dot, up to 4) of a
// name split at its first dot.
void SplitAtFirstDot(std::string_view name, std::string& base, std::string& ext) {
    std::size_t dot = name.find('.');
    base = std::string(name.substr(0, dot)).substr(0, 8);
    ext = dot == std::string_view::npos ? std::string() : std::string(name.substr(dot)).substr(0, 4);
}

std::string ApplyWildcards(std::string pattern, const std::string& source, std::size_t cap) {
    if (std::size_t q = pattern.find('?'); q != std::string::npos) {
        if (q < source.size())
            pattern[q] = source[q];
        else
            pattern.erase(q, 1);
    }
    if (std::size_t star = pattern.find('*'); star != std::string::npos) {
        pattern = pattern.substr(0, star) + (star < source.size() ? source.substr(star) : std::string());
        pattern = pattern.substr(0, cap);
    }
    return pattern;
}

}  // namespace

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

bool CanOpenFile(std::string_view path) {
    platform::RecordFile f;
    platform::Assign(f, path);
    // Only the open is asked about: the file closes as it goes out of scope.
    return platform::Reset(f, 128) == 0;
}

bool CopyOneFile(std::string_view source, std::string_view destination) {
    std::uint8_t attr = 0;
    platform::CheckIo(platform::GetFAttr(source, attr));
    platform::CheckIo(platform::SetFAttr(source, 0));

    platform::RecordFile src;
    platform::Assign(src, source);
    platform::CheckIo(platform::Reset(src, 1));
    std::uint32_t stamp = 0;
    platform::CheckIo(platform::GetFTime(src, stamp));
    std::int64_t size = 0;
    platform::CheckIo(platform::FileSize(src, size));

    bool copied = false;
    std::int64_t room = platform::DiskFree(DriveOfPath(destination));
    // Strictly smaller: an exact fit is refused, as is a drive that cannot
    // tell its free space.
    if (room >= 0 && size < room) {
        // The bytes go beside the destination first and take its place in one
        // rename, so a failed or refused copy never leaves it half written.
        std::string dir, name, ext;
        platform::FSplit(platform::FExpand(destination), dir, name, ext);
        std::string scratch = dir + std::string(kScratchName);
        platform::RecordFile dst;
        platform::Assign(dst, scratch);
        platform::CheckIo(platform::Rewrite(dst, 1));
        // A copy that fails part-way ends the run; the scratch goes with it.
        struct ScratchRemover {
            platform::RecordFile& file;
            bool keep = false;
            ~ScratchRemover() {
                if (keep) return;
                std::string name = file.name;
                file = platform::RecordFile{};
                (void)platform::Erase(name);  // the run is already ending with the copy's error
            }
        } remover{dst};
        std::vector<char> block(kCopyBlockBytes);
        for (;;) {
            std::size_t got = 0, put = 0;
            platform::CheckIo(platform::BlockRead(src, block.data(), kCopyBlockBytes, got));
            platform::CheckIo(platform::BlockWrite(dst, block.data(), got, put));
            if (got < kCopyBlockBytes) break;
        }
        platform::CheckIo(platform::SetFTime(dst, stamp));
        platform::CheckIo(platform::Close(dst));
        platform::CheckIo(platform::ReplaceFile(scratch, destination));
        remover.keep = true;
        copied = true;
    }
    platform::CheckIo(platform::Close(src));
    platform::CheckIo(platform::SetFAttr(source, attr));
    return copied;
}

void CopyFiles(std::string_view source, std::string_view destination) {
    std::string src = platform::FExpand(source);
    std::string dst = platform::FExpand(destination);
    platform::SearchRec rec;
    if (platform::FindFirst(src, platform::Attr::kAnyFile, rec) != 0) return;
    if (IsDirectoryPath(src)) src = JoinDir(src, "*.*");
    bool dstIsDirectory = IsDirectoryPath(dst);
    if (dstIsDirectory) dst = JoinDir(dst, "*.*");
    bool dstHasWildcards = dst.find_first_of("*?") != std::string::npos;

    std::string srcDir = src.substr(0, src.find_last_of('\\') + 1);
    std::uint16_t rc = platform::FindFirst(src, platform::Attr::kArchive, rec);
    while (rc == 0) {
        std::string sourceFile = srcDir + rec.name;
        std::string base, ext;
        SplitAtFirstDot(rec.name, base, ext);

        std::string destFile;
        if (dstHasWildcards) {
            std::size_t cut = dst.find_last_of("\\:");
            std::string dstDir = dst.substr(0, cut + 1), dstBase, dstExt;
            SplitAtFirstDot(std::string_view(dst).substr(cut + 1), dstBase, dstExt);
            dstBase = ApplyWildcards(dstBase, base, 8);
            dstExt = ApplyWildcards(dstExt, ext, 4);
            if (dstExt == ".") dstExt.clear();
            destFile = dstDir + dstBase + dstExt;
        } else {
            // A plain destination is used as it stands, so a long host name
            // is never cut down to 8.3.
            destFile = dst;
        }

        bool existed = CanOpenFile(destFile);
        CopyOneFile(sourceFile, destFile);
        if (existed) PrintText(Concat({base, ext, " already exists"}), true);
        rc = platform::FindNext(rec);
    }
}

std::string ScratchBeside(std::string_view listingPath, int listingIndex) {
    std::string dir, name, ext;
    platform::FSplit(platform::FExpand(listingPath), dir, name, ext);
    if (listingIndex < 1) return dir + std::string(kScratchName);
    // One name for each listing of the night, so a copy half written for one
    // is never taken for another's finished one.
    std::string n = std::to_string(listingIndex);
    return dir + "TALM" + std::string(3 - std::min<std::size_t>(3, n.size()), '0') + n + ".$$$";
}

void ReplaceListing(std::string_view scratch, std::string_view listingPath) {
    platform::CheckIo(platform::ReplaceFile(scratch, listingPath));
    platform::CheckIo(platform::CommitDirectory(listingPath));
}

namespace {

constexpr std::string_view kArchiveName = "OLDDLS.TXT";

// Where appending to OLDDLS.TXT starts: its end, or the first Ctrl-Z within
// its last 128 bytes.
std::int64_t AppendPosition() {
    if (!OnDisk(kArchiveName)) return 0;
    platform::RecordFile f;
    platform::Assign(f, kArchiveName);
    platform::OpenMode saved = platform::FileMode();
    platform::FileMode() = {platform::Access::kRead, platform::Sharing::kDenyNone};
    std::uint16_t rc = platform::Reset(f, 1);
    platform::FileMode() = saved;
    platform::CheckIo(rc);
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

}  // namespace

void RotateDownloadLog() {
    SettleIntentInMemory();
    journal.phase = JournalPhase::kRotate;
    journal.appendAt = AppendPosition();
    journal.logPath = platform::FExpand(config.downloadLogPath);
    SaveJournal();
    FinishRotation();
}

void FinishRotation() {
    if (journal.phase == JournalPhase::kRotate) {
        // Done again from the same place after a stop, so nothing is
        // archived twice.
        // The log is erased only once the archive is on the disk: a log
        // that is gone means the archiving was done.
        if (OnDisk(journal.logPath)) {
            if (!OnDisk(kArchiveName)) {
                LineWriter created;
                platform::CheckIo(CreateLines(created, kArchiveName));
                FinishLines(created, false);
            }
            LineWriter archive;
            platform::CheckIo(ReopenLinesAt(archive, kArchiveName, journal.appendAt));
            LineReader log;
            platform::CheckIo(OpenLines(log, journal.logPath));
            std::string line;
            while (NextLine(log, line)) PutLine(archive, line);
            CloseLines(log);
            FinishLines(archive, true);
        }
    }
    if (OnDisk(journal.logPath)) platform::CheckIo(platform::Erase(journal.logPath));
    if (OnDisk(kCountFileName)) platform::CheckIo(platform::Erase(kCountFileName));
    EraseJournal();
}
