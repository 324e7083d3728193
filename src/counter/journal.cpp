#include "counter/journal.h"

#include <cstdio>
#include <vector>

#include "base/text.h"
#include "counter/annotate.h"
#include "counter/files.h"
#include "counter/textlines.h"
#include "platform/dos/durable.h"
#include "platform/dos/files.h"
#include "platform/host/console.h"
#include "platform/process.h"

JournalUnit journal;

namespace {

constexpr std::string_view kJournalScratch = "TALM.JN$";
constexpr std::string_view kHeading = "Tallymere night journal 1";

bool Number(std::string_view text, std::int64_t& value) {
    if (text.empty()) return false;
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || v > (INT64_MAX - 9) / 10) return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    return true;
}

// A journal names only the phases a night writes; none is no journal.
bool PhaseOfNumber(std::int64_t number, JournalPhase& phase) {
    for (JournalPhase p : {JournalPhase::kImport, JournalPhase::kAnnotate}) {
        if (number == static_cast<int>(p)) {
            phase = p;
            return true;
        }
    }
    return false;
}

// Devices and inodes are written in hexadecimal, to keep the journal short.
bool Hex(std::string_view text, std::uint64_t& value) {
    if (text.empty() || text.size() > 16) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return false;
        v = v * 16 + static_cast<std::uint64_t>(d);
    }
    value = v;
    return true;
}

// The identities of an intent's copy and listing: "DEV INO INO" when both
// lie on one device (as a copy beside its listing does), else "DEV INO DEV
// INO".
bool IntentIds(std::string_view text, platform::FileId& scratch, platform::FileId& target) {
    std::vector<std::uint64_t> n;
    while (!text.empty()) {
        std::size_t blank = text.find(' ');
        std::uint64_t v = 0;
        if (!Hex(text.substr(0, blank), v)) return false;
        n.push_back(v);
        text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
    }
    if (n.size() == 3) n.insert(n.begin() + 2, n[0]);
    if (n.size() != 4) return false;
    scratch = {n[0], n[1]};
    target = {n[2], n[3]};
    return true;
}

std::string HexText(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
    return buf;
}

std::string IntentIdsText(const platform::FileId& scratch, const platform::FileId& target) {
    std::string text = HexText(scratch.dev) + " " + HexText(scratch.ino) + " ";
    if (target.dev != scratch.dev) text += HexText(target.dev) + " ";
    return text + HexText(target.ino);
}

// "key rest": the word before the first blank and what follows it.
void Split(std::string_view line, std::string_view& key, std::string_view& rest) {
    std::size_t blank = line.find(' ');
    key = line.substr(0, blank);
    rest = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
}

// "BYTES STAMP DEV INO PATH": the copy TEMP.FIL is still to be written from.
bool TempCopy(std::string_view text, JournalUnit& j) {
    std::string_view bytes, stamp, dev, ino;
    Split(text, bytes, text);
    Split(text, stamp, text);
    Split(text, dev, text);
    Split(text, ino, text);
    std::int64_t b = 0, s = 0;
    platform::FileId id;
    if (!Number(bytes, b) || !Number(stamp, s) || s > UINT32_MAX || !Hex(dev, id.dev) || !Hex(ino, id.ino) ||
        text.empty())
        return false;
    j.tempBytes = b;
    j.tempStamp = static_cast<std::uint32_t>(s);
    j.tempCopyId = id;
    j.tempListing = std::string(text);
    return true;
}

// What a journal line says besides its values.
struct JournalMarks {
    bool ended = false, moved = false, rewritten = false;
};

// One line of the journal into `j`; false for a line the journal cannot hold.
bool ReadJournalLine(std::string_view line, JournalUnit& j, JournalMarks& marks) {
    std::string_view key, rest;
    Split(line, key, rest);
    std::string_view a, b;
    Split(rest, a, b);
    std::int64_t x = 0, y = 0;
    JournalPhase phase = JournalPhase::kNone;
    if (key == "phase" && Number(rest, x) && PhaseOfNumber(x, phase)) {
        j.phase = phase;
    } else if (key == "records" && Number(rest, x)) {
        j.records = x;
    } else if (key == "log" && Number(a, x)) {
        j.logBytes = x;
        j.logPath = std::string(b);
    } else if (key == "applied" && Number(a, x) && Number(b, y) && x >= 1 && x <= kMaxListings) {
        j.applied[static_cast<std::size_t>(x - 1)] = y;
    } else if (key == "intent" && Number(a, x) && Number(b, y) && x >= 1 && x <= kMaxListings) {
        j.intentListing = static_cast<int>(x);
        j.intentRecords = y;
    } else if (key == "scratch") {
        j.intentScratch = std::string(rest);
    } else if (key == "target") {
        j.intentTarget = std::string(rest);
    } else if (key == "sizes" && Number(a, x) && Number(b, y)) {
        j.intentRead = x;
        j.intentCopyBytes = y;
    } else if (key == "ids" && IntentIds(rest, j.intentScratchId, j.intentTargetId)) {
    } else if (key == "tail") {
        j.tailScratch = std::string(rest);
    } else if (key == "append" && Number(rest, x)) {
        j.archiveAt = x;
    } else if (key == "archive" && Number(rest, x)) {
        j.archiveAt = x;
        j.archiveBegun = true;
    } else if (key == "moved" && rest.empty()) {
        marks.moved = true;
    } else if (key == "id" && Hex(a, j.logDevice) && Hex(b, j.logInode)) {
        j.haveLogId = true;
    } else if (key == "rewritten" && rest.empty()) {
        marks.rewritten = true;
    } else if (key == "carry" && Number(rest, x)) {
        j.carryAt = x;
    } else if (key == "plain" && rest.empty()) {
        j.logPlain = true;
    } else if (key == "temp") {
        return TempCopy(rest, j);
    } else if (key == "further" && FindLogFormat(a) && !b.empty()) {
        j.furtherFormat = std::string(a);
        j.furtherArchive = std::string(b);
    } else if (key == "end") {
        marks.ended = true;
    } else {
        return false;
    }
    return true;
}

[[noreturn]] void Unreadable() {
    TellSysop(
        "TALM.JNL, the journal of an unfinished night, cannot be read; nothing was changed. "
        "Restore it, or remove it together with TALM.DAT to start the night afresh.");
    platform::RunError(platform::DosError::kDiskReadError);
}

}  // namespace

bool OnDisk(std::string_view path) {
    std::uint8_t attr = 0;
    return platform::GetFAttr(path, attr) == 0 && (attr & platform::Attr::kDirectory) == 0;
}

void LoadJournal() {
    journal = JournalUnit{};
    if (!OnDisk(kJournalName)) return;
    LineReader r;
    if (OpenLines(r, kJournalName) != 0) Unreadable();
    JournalUnit j;
    j.present = true;
    std::string line;
    bool headed = false;
    JournalMarks marks;
    while (NextLine(r, line)) {
        if (!headed) {
            if (line != kHeading) Unreadable();
            headed = true;
            continue;
        }
        if (!ReadJournalLine(line, j, marks)) Unreadable();
        if (marks.ended) break;
    }
    CloseLines(r);
    if (!marks.ended || j.phase == JournalPhase::kNone) Unreadable();
    if (j.intentListing != 0 && (j.intentScratch.empty() || j.intentTarget.empty())) Unreadable();
    // The moved files lie beside the log, under names of their own.
    if ((marks.moved || marks.rewritten) && j.logPath.empty()) Unreadable();
    if (marks.moved) j.movedPath = NightLogBeside(j.logPath);
    if (marks.rewritten) j.rewrittenPath = RewrittenLogBeside(j.logPath);
    journal = j;
}

void SaveJournal() {
    // The screen goes out in blocks: what it showed of the night so far is
    // written before each step is recorded, so a cron log is never behind
    // the journal, and a screen that cannot be written stops the night at
    // the step it had reached.
    platform::CheckIo(platform::console::Flush());
    LineWriter w;
    platform::CheckIo(CreateLines(w, kJournalScratch));
    PutLine(w, kHeading);
    PutLine(w, "phase " + std::to_string(static_cast<int>(journal.phase)));
    PutLine(w, "records " + std::to_string(journal.records));
    PutLine(w, "log " + std::to_string(journal.logBytes) + " " + journal.logPath);
    for (int i = 0; i < kMaxListings; ++i)
        if (std::int64_t n = journal.applied[static_cast<std::size_t>(i)])
            PutLine(w, "applied " + std::to_string(i + 1) + " " + std::to_string(n));
    if (journal.intentListing != 0) {
        PutLine(w, "intent " + std::to_string(journal.intentListing) + " " + std::to_string(journal.intentRecords));
        PutLine(w, "scratch " + journal.intentScratch);
        PutLine(w, "target " + journal.intentTarget);
        if (journal.intentScratchId.Known() && journal.intentTargetId.Known())
            PutLine(w, "ids " + IntentIdsText(journal.intentScratchId, journal.intentTargetId));
        if (journal.intentRead >= 0 && journal.intentCopyBytes >= 0)
            PutLine(w, "sizes " + std::to_string(journal.intentRead) + " " + std::to_string(journal.intentCopyBytes));
    }
    if (!journal.tailScratch.empty()) PutLine(w, "tail " + journal.tailScratch);
    if (!journal.movedPath.empty()) PutLine(w, "moved");
    if (journal.haveLogId) PutLine(w, "id " + HexText(journal.logDevice) + " " + HexText(journal.logInode));
    if (journal.archiveBegun)
        PutLine(w, "archive " + std::to_string(journal.archiveAt));
    else if (journal.archiveAt >= 0)
        PutLine(w, "append " + std::to_string(journal.archiveAt));
    if (!journal.rewrittenPath.empty()) PutLine(w, "rewritten");
    if (journal.carryAt >= 0) PutLine(w, "carry " + std::to_string(journal.carryAt));
    if (journal.logPlain) PutLine(w, "plain");
    if (!journal.tempListing.empty())
        PutLine(w, "temp " + std::to_string(journal.tempBytes) + " " + std::to_string(journal.tempStamp) + " " +
                       HexText(journal.tempCopyId.dev) + " " + HexText(journal.tempCopyId.ino) + " " +
                       journal.tempListing);
    if (config.countingFurtherLog)
        PutLine(w, "further " + std::string(config.logFormat->name) + " " + config.archivePath.str());
    PutLine(w, "end");
    // The replacement forces the new journal to the disk before its rename.
    FinishLines(w, false);
    platform::CheckIo(platform::ReplaceFile(kJournalScratch, kJournalName));
    platform::CheckIo(platform::CommitDirectory(kJournalName));
    journal.present = true;
}

void EraseJournal() {
    if (OnDisk(kJournalName)) platform::CheckIo(platform::Erase(kJournalName));
    // A journal write that a stopped run left half done.
    if (OnDisk(kJournalScratch)) platform::CheckIo(platform::Erase(kJournalScratch));
    // Not forced to the disk: a journal that comes back after a crash only
    // makes the next run archive the same log again from the same place.
    journal = JournalUnit{};
}

namespace {

void ForgetIntent() {
    journal.intentListing = 0;
    journal.intentRecords = 0;
    journal.intentScratch.clear();
    journal.intentTarget.clear();
    journal.intentScratchId = {};
    journal.intentTargetId = {};
    journal.intentRead = -1;
    journal.intentCopyBytes = -1;
}

}  // namespace

void SettleIntentInMemory() {
    if (journal.intentListing == 0) return;
    journal.applied[static_cast<std::size_t>(journal.intentListing - 1)] = journal.intentRecords;
    ForgetIntent();
}

void SettleIntent() {
    if (journal.intentListing == 0) return;
    bool copyThere = OnDisk(journal.intentScratch);
    if (journal.intentScratchId.Known() && journal.intentTargetId.Known()) {
        // Which files are where now: the listing may be the copy already
        // (replaced, only the journal was behind), the copy may still wait
        // beside the listing it was made from, or someone may have put other
        // files under either name meanwhile.
        bool replaced = platform::StillTheFile(journal.intentTarget, journal.intentScratchId);
        bool ours = !replaced && copyThere && platform::StillTheFile(journal.intentScratch, journal.intentScratchId);
        bool asRead = platform::StillTheFile(journal.intentTarget, journal.intentTargetId);
        if (copyThere && !ours) {
            TellSysop(
                Concat({journal.intentScratch, " is not the copy the unfinished run made; it is removed"}).view());
            platform::CheckIo(platform::Erase(journal.intentScratch));
        }
        if (!replaced && ours != asRead) {
            // Not replaced, and the copy cannot take the listing's place: it
            // is gone, or it was made from a listing that is no longer
            // there. The listing is counted again from where it stood.
            TellSysop(Concat({journal.intentTarget,
                              " is not the listing the unfinished run was replacing; it is counted afresh"})
                          .view());
            if (ours) platform::CheckIo(platform::Erase(journal.intentScratch));
            ForgetIntent();
            SaveJournal();
            return;
        }
        if (ours) {
            (void)platform::AdoptMade(journal.intentScratch, journal.intentScratchId);
            if (journal.intentRead >= 0 && journal.intentCopyBytes >= 0)
                CarryAppendedToCopy(journal.intentTarget, journal.intentScratch, journal.intentRead,
                                    journal.intentCopyBytes);
            ReplaceListing(journal.intentScratch, journal.intentTarget, journal.intentTargetId);
        }
    } else if (copyThere) {
        // The copy was complete and on the disk before the intent was
        // written; only its rename was missing.
        ReplaceListing(journal.intentScratch, journal.intentTarget);
    }
    SettleIntentInMemory();
    SaveJournal();
}
