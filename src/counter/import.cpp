#include "counter/import.h"

#include <algorithm>
#include <string>
#include <vector>

#include "counter/config.h"
#include "counter/files.h"
#include "counter/journal.h"
#include "counter/report.h"
#include "counter/textlines.h"
#include "platform/dos/durable.h"
#include "platform/dos/files.h"
#include "platform/dos/moving.h"
#include "platform/dos/names.h"
#include "platform/host/console.h"
#include "platform/process.h"
#include "terminal/output.h"
#include "terminal/shared_files.h"

namespace {

constexpr std::size_t kRecordsPerWrite = 2400;
constexpr std::size_t kFileNameAt = 0, kLogTextAt = 13, kReservedTextAt = 24, kReservedWordAt = 104;
constexpr std::uint8_t kNameCutMark = 1;

void PutText(std::uint8_t* at, std::string_view text) {
    at[0] = static_cast<std::uint8_t>(text.size());
    std::copy(text.begin(), text.end(), at + 1);
}

void ShowProgress(int step) {
    switch (step) {
        case 1:
        case 3:
        case 6:
        case 9: PrintText(".", false); break;
        case 10:
        case 13:
        case 16:
        case 19: PrintText("\b \b", false); break;
        default: break;
    }
}

}  // namespace

std::array<std::uint8_t, kCountRecordBytes> EncodeCountRecord(const CountRecord& r) {
    std::array<std::uint8_t, kCountRecordBytes> bytes{};
    std::string_view name = r.fileName;
    PutText(bytes.data() + kFileNameAt, name.substr(0, kNameFieldChars));
    PutText(bytes.data() + kLogTextAt, r.logText);
    PutText(bytes.data() + kReservedTextAt, name.substr(std::min(name.size(), kNameFieldChars)));
    bytes[kReservedWordAt] = r.nameCut ? kNameCutMark : 0;
    bytes[kReservedWordAt + 1] = 0;
    return bytes;
}

CountRecord DecodeCountRecord(const std::uint8_t* bytes) {
    CountRecord r;
    auto text = [&](std::size_t at, std::size_t capacity) {
        std::size_t n = std::min<std::size_t>(bytes[at], capacity);
        return std::string_view(reinterpret_cast<const char*>(bytes + at + 1), n);
    };
    r.fileName = text(kFileNameAt, kNameFieldChars);
    // The rest of a long name; a record of another program's, whose
    // reserved field is empty, has none.
    if (r.fileName.size() == kNameFieldChars) r.fileName += text(kReservedTextAt, kRecordNameChars - kNameFieldChars);
    r.logText = text(kLogTextAt, 10);
    r.nameCut = bytes[kReservedWordAt] == kNameCutMark && bytes[kReservedWordAt + 1] == 0;
    return r;
}

LoggedName EncodeDownload(const LogLine& download, std::uint8_t* bytes) {
    std::fill_n(bytes, kCountRecordBytes, std::uint8_t{0});
    PutText(bytes + kLogTextAt, download.logText);
    LoggedName logged{download.name, download.name.size() > kRecordNameChars};
    std::string_view kept = logged.name.substr(0, kRecordNameChars);
    PutText(bytes + kFileNameAt, kept.substr(0, kNameFieldChars));
    PutText(bytes + kReservedTextAt, kept.substr(std::min(kept.size(), kNameFieldChars)));
    if (logged.cut) bytes[kReservedWordAt] = kNameCutMark;
    return logged;
}

CountRecord RecordOfDownload(const LogLine& download) {
    std::array<std::uint8_t, kCountRecordBytes> bytes;
    (void)EncodeDownload(download, bytes.data());
    return DecodeCountRecord(bytes.data());
}

CountRecord RecordOfLogLine(std::string_view line) { return RecordOfDownload(CommaLog().read(line)); }

bool LoggedPathCounts(std::string_view path) {
    if (path.empty() || path[0] != '/') return true;
    return platform::HostPathOnMappedDrive(path);
}

namespace {

// Where a stopped night's log is now. A log counted in place that shrank or
// was replaced since the night took its first bytes is left for the next
// night: the part taken was counted, and is all this night has of it.
void FindNightsLog(const std::string& logPath) {
    if (NightTookLog()) {
        if (HoldsNightsLog(journal.movedPath)) return;
        if (!HoldsNightsLog(journal.logPath)) {
            TellSysop(journal.movedPath +
                      ", where the night's log was moved aside, is gone or is another file now; the downloads "
                      "counted from it stay counted");
            return;
        }
        // The move had not happened, or was undone: the log is in place.
        journal.movedPath.clear();
    }
    if (journal.logPath != logPath) {
        // Another log than the stopped run's: all of it is new.
        journal.logPath = logPath;
        journal.logBytes = 0;
        journal.haveLogId = false;
    }
    if (journal.logBytes > 0) {
        bool replaced = journal.haveLogId && !HoldsNightsLog(logPath);
        platform::RecordFile f;
        platform::Assign(f, logPath);
        std::int64_t size = 0;
        if (platform::ResetIn(f, 1, {platform::Access::kRead, platform::Sharing::kDenyNone}) == 0) {
            platform::CheckIo(platform::FileSize(f, size));
            platform::CheckIo(platform::Close(f));
        }
        if (replaced || size < journal.logBytes) {
            TellSysop(Concat({config.downloadLogPath,
                              replaced ? " is another file than the one an unfinished run counted from"
                                       : " is shorter than the part an unfinished run counted",
                              "; that part stays counted, and what the log holds now is left for the next night"})
                          .view());
            // Nothing of it is read, archived or erased by this night.
            journal.movedPath = NightLogBeside(logPath);
            SaveJournal();
            return;
        }
    }
    if (!journal.haveLogId) {
        platform::FileId id;
        journal.haveLogId = platform::IdentityOf(logPath, id);
        journal.logDevice = id.dev;
        journal.logInode = id.ino;
    }
    TakeLogAside();
}

}  // namespace

namespace {

// The first run of a night starts its journal: after the records an
// earlier version left in TALM.DAT, which count as well.
void BeginNightsImport(const std::string& logPath) {
    journal.phase = JournalPhase::kImport;
    journal.records = 0;
    if (OnDisk(kCountFileName)) {
        platform::RecordFile dat;
        platform::Assign(dat, kCountFileName);
        platform::CheckIo(platform::Reset(dat, kCountRecordBytes));
        platform::CheckIo(platform::FileSize(dat, journal.records));
        platform::CheckIo(platform::Close(dat));
    }
    journal.logBytes = 0;
    journal.logPath = logPath;
    // An archive that another program keeps from this run stops the night
    // before anything is counted.
    (void)ArchiveAppendPosition();
    // Left by a run stopped after its night was done: it would make this
    // night's log look archived already.
    if (std::string moved = MovedLogBeside(logPath); OnDisk(moved)) platform::CheckIo(platform::Erase(moved));
}

// Opens the night's log at `from`, the part an unfinished run took; a log
// shorter than that is all new, and `from` becomes 0.
void OpenNightsLog(LineReader& log, const std::string& source, std::int64_t& from) {
    platform::CheckIo(OpenLines(log, source));
    std::int64_t logSize = 0;
    platform::CheckIo(platform::FileSize(log.file, logSize));
    if (logSize < from) {
        TellSysop(Concat({config.downloadLogPath,
                          " is shorter than the part an unfinished run took; "
                          "all of it is counted as new"})
                      .view());
        from = 0;
    }
    if (from > 0) {
        CloseLines(log);
        platform::CheckIo(OpenLines(log, source, from));
    }
}

// The night's records on their way to TALM.DAT, in blocks; each is on the
// disk before the journal says the import is done.
class RecordBlocks {
public:
    RecordBlocks() { block_.reserve(kRecordsPerWrite * kCountRecordBytes); }

    // Room for one more record, filled by the caller.
    std::uint8_t* Next() {
        std::size_t at = block_.size();
        block_.resize(at + kCountRecordBytes);
        return block_.data() + at;
    }
    void FlushWhenFull() {
        if (block_.size() >= kRecordsPerWrite * kCountRecordBytes) Flush();
    }
    void Flush() {
        if (block_.empty()) return;
        if (!open_) {
            platform::Assign(dat_, kCountFileName);
            OpenAction action = FileExists(kCountFileName) ? OpenAction::kOpen : OpenAction::kCreate;
            // Not checked here: a count file that cannot be opened ends the
            // run at its first use, as "file not open".
            (void)OpenShared(dat_, kCountRecordBytes, {platform::Access::kWrite, platform::Sharing::kDenyAll}, action);
            // Whatever lies beyond the night's records is a stopped import's.
            platform::CheckIo(platform::Seek(dat_, journal.records));
            platform::CheckIo(platform::TruncateFile(dat_));
            open_ = true;
        }
        std::size_t done = 0;
        platform::CheckIo(platform::BlockWrite(dat_, block_.data(), block_.size() / kCountRecordBytes, done));
        block_.clear();
        // Committed at the end: each block goes to the disk while the next
        // is read.
        platform::StartWriteOut(dat_);
    }
    void Finish() {
        Flush();
        if (!open_) return;
        platform::CheckIo(platform::CommitFile(dat_));
        platform::CheckIo(platform::Close(dat_));
    }

private:
    platform::RecordFile dat_;
    bool open_ = false;
    std::vector<std::uint8_t> block_;
};

}  // namespace

void ImportDownloadLog(const LogFormat& format) {
    std::string logPath = platform::FExpand(config.downloadLogPath);
    // Where this night's import starts: after what an unfinished run of the
    // same night took already.
    if (!journal.present) BeginNightsImport(logPath);
    // The log is moved aside before it is read: what the BBS writes from
    // then on goes to a new log at its name, for the next night.
    FindNightsLog(logPath);
    bool took = NightTookLog();
    bool held = !took || HoldsNightsLog(journal.movedPath);
    std::string source = took ? journal.movedPath : std::string(config.downloadLogPath.view());
    std::int64_t from = journal.logBytes;

    LineReader log;
    if (held) OpenNightsLog(log, source, from);

    if (config.countingFurtherLog)
        PrintText("Reading from " + std::string(LeafOfPath(config.downloadLogPath.view())) +
                      " file and converting to DATA files",
                  true);
    else
        PrintText("Reading from DOWNLOAD.TXT file and converting to DATA files", true);
    PrintText("", true);
    PrintText("Working", false);
    // The screen goes out in blocks: one that cannot be written stops the
    // night here, before anything is counted.
    platform::CheckIo(platform::console::Flush());

    RecordBlocks blocks;
    std::int64_t records = journal.records;

    // Host paths under no mapped drive: told once, with the first.
    std::int64_t unmapped = 0;
    std::string firstUnmapped;

    int step = 0;
    std::string spill;
    std::string_view line;
    // Whether the bytes taken are whole CR LF lines, as the archive writes
    // them: then it takes them as they lie.
    bool plain = from == 0 || journal.logPlain;
    for (;;) {
        if (!held || AtEndOfLines(log)) break;
        // The mark comes before the line is read, once for every line.
        ++step;
        ShowProgress(step);
        if (step == 20) step = 0;
        NextLine(log, spill, line);
        plain = plain && log.lineEnd == "\r\n";
        ReportLogLineRead();
        std::string_view d = Decided(line);
        LogLine read = format.read(d);
        if (read.kind == LogLineKind::kNotDownload) continue;
        if (read.kind == LogLineKind::kMalformed) {
            TellSysop(config.downloadLogPath.str() + ": a line that is no " + std::string(format.name) +
                      " log line is not counted (" + std::string(read.problem) + "): " + std::string(d));
            continue;
        }
        if (!LoggedPathCounts(read.path)) {
            if (unmapped++ == 0) firstUnmapped = read.path;
            continue;
        }
        LoggedName logged = EncodeDownload(read, blocks.Next());
        if (logged.cut)
            TellSysop(Concat({"a download of a name longer than 91 characters counts nowhere: ",
                              logged.name.substr(0, kRecordNameChars), "..."})
                          .view());
        ReportDownloadRecorded(logged.name);
        ++records;
        blocks.FlushWhenFull();
    }
    blocks.Finish();
    std::int64_t taken = held ? log.offset : journal.logBytes;
    CloseLines(log);
    if (unmapped > 0)
        TellSysop(config.downloadLogPath.str() + ": " + std::to_string(unmapped) +
                  (unmapped == 1 ? " download names a host path" : " downloads name host paths") +
                  " on no mapped drive, not counted (the first: " + firstUnmapped +
                  "); map its drive with TALLYMERE_DRIVE_x");

    // Written with the next step's journal entry: until then a stop makes
    // the next run import again from the last point the journal holds.
    journal.phase = JournalPhase::kAnnotate;
    journal.records = records;
    journal.logBytes = taken;
    journal.logPlain = plain;
}
