#include "counter/journal.h"

#include "counter/files.h"
#include "counter/textlines.h"
#include "platform/durable.h"
#include "platform/files.h"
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

// A file's device or inode number, which may use all 64 bits.
bool Identity(std::string_view text, std::uint64_t& value) {
    if (text.empty()) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    value = v;
    return true;
}

// "key rest": the word before the first blank and what follows it.
void Split(std::string_view line, std::string_view& key, std::string_view& rest) {
    std::size_t blank = line.find(' ');
    key = line.substr(0, blank);
    rest = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
}

[[noreturn]] void Unreadable() {
    TellSysop(
        "TALM.JNL, the journal of an unfinished night, cannot be read; nothing was changed. "
        "Restore it, or remove it together with TALM.DAT to start the night afresh.");
    platform::RunError(platform::DosError::kDiskReadError);
}

}  // namespace

void TellSysop(std::string_view text) {
    // Why a run stops without doing its work is always told, whatever the
    // report setting says.
    platform::WriteStandardError("tallymere: " + std::string(text) + "\n");
}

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
    bool headed = false, ended = false, moved = false, rewritten = false;
    while (NextLine(r, line)) {
        if (!headed) {
            if (line != kHeading) Unreadable();
            headed = true;
            continue;
        }
        std::string_view key, rest;
        Split(line, key, rest);
        std::string_view a, b;
        Split(rest, a, b);
        std::int64_t x = 0, y = 0;
        if (key == "phase" && Number(rest, x) && x >= JournalPhase::kImport && x <= JournalPhase::kAnnotate) {
            j.phase = static_cast<int>(x);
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
        } else if (key == "tail") {
            j.tailScratch = std::string(rest);
        } else if (key == "append" && Number(rest, x)) {
            j.archiveAt = x;
        } else if (key == "archive" && Number(rest, x)) {
            j.archiveAt = x;
            j.archiveBegun = true;
        } else if (key == "moved" && rest.empty()) {
            moved = true;
        } else if (key == "id" && Identity(a, j.logDevice) && Identity(b, j.logInode)) {
            j.haveLogId = true;
        } else if (key == "rewritten" && rest.empty()) {
            rewritten = true;
        } else if (key == "carry" && Number(rest, x)) {
            j.carryAt = x;
        } else if (key == "end") {
            ended = true;
            break;
        } else {
            Unreadable();
        }
    }
    CloseLines(r);
    if (!ended || j.phase == JournalPhase::kNone) Unreadable();
    if (j.intentListing != 0 && (j.intentScratch.empty() || j.intentTarget.empty())) Unreadable();
    // The moved files lie beside the log, under names of their own.
    if ((moved || rewritten) && j.logPath.empty()) Unreadable();
    if (moved) j.movedPath = NightLogBeside(j.logPath);
    if (rewritten) j.rewrittenPath = RewrittenLogBeside(j.logPath);
    journal = j;
}

void SaveJournal() {
    LineWriter w;
    platform::CheckIo(CreateLines(w, kJournalScratch));
    PutLine(w, kHeading);
    PutLine(w, "phase " + std::to_string(journal.phase));
    PutLine(w, "records " + std::to_string(journal.records));
    PutLine(w, "log " + std::to_string(journal.logBytes) + " " + journal.logPath);
    for (int i = 0; i < kMaxListings; ++i)
        if (std::int64_t n = journal.applied[static_cast<std::size_t>(i)])
            PutLine(w, "applied " + std::to_string(i + 1) + " " + std::to_string(n));
    if (journal.intentListing != 0) {
        PutLine(w, "intent " + std::to_string(journal.intentListing) + " " + std::to_string(journal.intentRecords));
        PutLine(w, "scratch " + journal.intentScratch);
        PutLine(w, "target " + journal.intentTarget);
    }
    if (!journal.tailScratch.empty()) PutLine(w, "tail " + journal.tailScratch);
    if (!journal.movedPath.empty()) PutLine(w, "moved");
    if (journal.haveLogId)
        PutLine(w, "id " + std::to_string(journal.logDevice) + " " + std::to_string(journal.logInode));
    if (journal.archiveBegun)
        PutLine(w, "archive " + std::to_string(journal.archiveAt));
    else if (journal.archiveAt >= 0)
        PutLine(w, "append " + std::to_string(journal.archiveAt));
    if (!journal.rewrittenPath.empty()) PutLine(w, "rewritten");
    if (journal.carryAt >= 0) PutLine(w, "carry " + std::to_string(journal.carryAt));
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

void SettleIntentInMemory() {
    if (journal.intentListing == 0) return;
    journal.applied[static_cast<std::size_t>(journal.intentListing - 1)] = journal.intentRecords;
    journal.intentListing = 0;
    journal.intentRecords = 0;
    journal.intentScratch.clear();
    journal.intentTarget.clear();
}

void SettleIntent() {
    if (journal.intentListing == 0) return;
    if (OnDisk(journal.intentScratch)) {
        // The copy was complete and on the disk before the intent was
        // written; only its rename was missing.
        ReplaceListing(journal.intentScratch, journal.intentTarget);
    }
    SettleIntentInMemory();
    SaveJournal();
}
