#include "counter/annotate.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <functional>
#include <vector>

#include "counter/files.h"
#include "counter/import.h"
#include "counter/journal.h"
#include "counter/listing_layout.h"
#include "counter/report.h"
#include "counter/temp_copy.h"
#include "counter/textlines.h"
#include "platform/dos/durable.h"
#include "platform/dos/failure.h"
#include "platform/dos/file_state.h"
#include "platform/dos/files.h"
#include "platform/process.h"
#include "terminal/output.h"
#include "terminal/shared_files.h"

namespace {

constexpr std::int64_t kBatchSize = 20;
// Records taken from TALM.DAT in one read.
constexpr std::size_t kRecordsPerRead = 2048;
// The line end an added count line takes where the file gives none.
constexpr std::string_view kDosLineEnd = "\r\n";

// What the night does to one name of TALM.DAT in this listing: `total`
// downloads, counted at the first entry line that carries the name (entry
// number `ordinal` of the listing), whose count (on its count line or in
// its brackets) was `oldCount`. `running` is the count shown on the screen
// as it rises.
struct Pending {
    std::int64_t total = 0;
    std::int64_t ordinal = -1;
    std::int32_t oldCount = 0;
    std::int32_t running = 0;
    std::string name;  // in upper case: names are compared without case
};

// Equal for names that differ only in case: letters are hashed with their
// case bit cleared (which also merges some other bytes, harmlessly).
std::uint64_t NameHash(std::string_view name) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ name.size();
    std::size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, name.data() + i, 8);
        h = (h ^ (w & 0xDFDFDFDFDFDFDFDFull)) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    std::uint64_t w = 0;
    for (std::size_t k = 0; i < name.size(); ++i, ++k)
        w |= std::uint64_t{static_cast<unsigned char>(name[i]) & 0xDFu} << (8 * k);
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 31);
}

// The night's names. A flat table: every entry line of a listing is looked
// up in it, and a general map made that lookup most of the annotation's
// time. Entries stay where they are while nothing is added.
class PendingTable {
public:
    // The name's entry, made when it is new.
    Pending& Add(std::string_view name) {
        if ((used_ + 1) * 2 > slots_.size()) Grow();
        Pending& p = Probe(name);
        if (p.name.empty()) {
            p.name = AsciiUpper(name);
            ++used_;
        }
        return p;
    }

    // Nothing for an empty name: an empty line names no file.
    Pending* Find(std::string_view name) {
        if (used_ == 0 || name.empty()) return nullptr;
        Pending& p = Probe(name);
        return p.name.empty() ? nullptr : &p;
    }

    template <typename Each>
    void ForEach(Each each) {
        for (Pending& p : slots_)
            if (!p.name.empty()) each(p);
    }

private:
    // The slot that holds the name, or the free one (no name) where it
    // would go.
    Pending& Probe(std::string_view name) {
        std::size_t mask = slots_.size() - 1;
        for (std::size_t i = static_cast<std::size_t>(NameHash(name)) & mask;; i = (i + 1) & mask) {
            Pending& p = slots_[i];
            if (p.name.empty() || SameName(p.name, name)) return p;
        }
    }

    void Grow() {
        std::vector<Pending> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, Pending{});
        for (Pending& o : old)
            if (!o.name.empty()) Probe(o.name) = std::move(o);
    }

    // Pending entries in place: the table holds one for every few names.
    std::vector<Pending> slots_;
    std::size_t used_ = 0;
};
using PendingMap = PendingTable;

// A count that stays at the largest one rather than wrapping.
std::int32_t Raised(std::int32_t count, std::int64_t by) {
    if (count == INT_MAX) return count;
    std::int64_t r = static_cast<std::int64_t>(count) + by;
    return r > INT_MAX ? INT_MAX : static_cast<std::int32_t>(r);
}

// The name a record is counted under; empty, matching nothing, for a name
// too long for the record to hold whole.
std::string_view NameOf(const CountRecord& r) { return r.nameCut ? std::string_view() : LogName(r.fileName.view()); }

// Calls `each(index, record)` for records [from, to) of TALM.DAT, in order.
template <typename Each>
void ForEachRecord(std::int64_t from, std::int64_t to, Each each) {
    platform::RecordFile dat;
    platform::Assign(dat, kCountFileName);
    platform::CheckIo(platform::Reset(dat, kCountRecordBytes));
    platform::CheckIo(platform::Seek(dat, from));
    std::vector<std::uint8_t> block(kRecordsPerRead * kCountRecordBytes);
    for (std::int64_t at = from; at < to;) {
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(to - at, kRecordsPerRead));
        std::size_t done = 0;
        platform::CheckIo(platform::BlockRead(dat, block.data(), want, done));
        if (done != want) platform::RunError(platform::DosError::kDiskReadError);
        for (std::size_t k = 0; k < done; ++k, ++at) each(at, DecodeCountRecord(&block[k * kCountRecordBytes]));
    }
    platform::CheckIo(platform::Close(dat));
}

// How often a listing that keeps growing while it is read is read on before
// the rest of what is appended is carried over uncounted.
constexpr int kGrowthRounds = 50;

// One listing read line by line and written out with the pending names
// counted. File tossers append entries to a listing with no lock, at any
// time of the night, so the pass does not end where the file ended when it
// was opened: it reads on over what was appended while it read, and leaves
// the listing alone when it changed in any other way. The reader stays open
// after the pass, for what is appended while the listing is replaced.
struct ListingPass {
    explicit ListingPass(const ListingLayout& l) : layout(l) {}
    const ListingLayout& layout;  // chosen once, for the whole listing
    LineReader in;
    LineWriter* out = nullptr;
    Pending* open = nullptr;  // the matched entry whose count line is still to come
    std::int64_t ordinal = 0;
    bool matched = false;
    bool textEnded = false;  // a Ctrl-Z ended the text: the rest goes over as it is
    // The end of the line put last (empty: it had none, or nothing was put),
    // and the first line end the file has: an added count line takes one.
    std::string_view lastEnd;
    std::string_view firstEnd;
    // Why the listing is left alone for the night; empty when it is not.
    std::string_view changed;
    std::string spill;
    std::string raised;
    // For a pass that only foresees the night: each matched entry, in the
    // listing's order.
    std::vector<ForeseenCount>* foreseen = nullptr;
    std::vector<Pending*> foreseenPending;
};

std::function<void(ListingMoment)> listingHook;

void Put(ListingPass& p, std::string_view text, std::string_view end) {
    if (p.firstEnd.empty()) p.firstEnd = end;
    p.lastEnd = end;
    if (p.out) PutLine(*p.out, text, end);
}

void PutCountLine(ListingPass& p, std::int32_t count, std::string_view end) { Put(p, p.layout.countLine(count), end); }

// A new count line for the open entry, after the lines put so far. It
// takes the end of the line before it; after a last line that had none,
// that line gets the file's line end and the file still ends without one.
void CloseEntry(ListingPass& p) {
    if (!p.open) return;
    std::string_view end = p.lastEnd;
    if (end.empty()) {
        std::string_view added = p.firstEnd.empty() ? kDosLineEnd : p.firstEnd;
        if (p.out) PutBytes(*p.out, added);
    }
    PutCountLine(p, Raised(0, p.open->total), end);
    p.open = nullptr;
}

void TakeLine(ListingPass& p, PendingMap& pending, std::string_view line, std::string_view end) {
    std::string_view d = Decided(line);
    const ListingLayout& layout = p.layout;
    if (layout.isContinuation(d)) {
        if (p.open && layout.isCountLine(d)) {
            // The open entry is always the last one matched.
            if (p.foreseen) p.foreseen->back().kind = ForeseenCount::Kind::kCountLine;
            p.open->oldCount = layout.countOfLine(d);
            PutCountLine(p, Raised(p.open->oldCount, p.open->total), end);
            p.open = nullptr;
        } else {
            Put(p, line, end);
        }
        return;
    }
    CloseEntry(p);
    ++p.ordinal;
    std::string_view name = layout.entryName(d);
    Pending* e = pending.Find(name);
    if (!e || e->ordinal >= 0) {
        Put(p, line, end);
        return;
    }
    e->ordinal = p.ordinal - 1;
    if (p.foreseen) {
        ForeseenCount& f = p.foreseen->emplace_back();
        f.entryName = std::string(name);
        p.foreseenPending.push_back(e);
    }
    // The copy will replace the listing and be committed: it goes to the
    // disk while the rest of it is made.
    if (!p.matched && p.out) p.out->writeBehind = true;
    p.matched = true;
    if (std::optional<BracketCounter> bracket = layout.counterBesideName(d)) {
        // The count the listing keeps beside the name is raised where it
        // stands; any count line under the entry is left as it is.
        e->oldCount = bracket->count;
        p.raised = layout.withCounter(line, *bracket, Raised(bracket->count, e->total));
        if (p.foreseen) {
            ForeseenCount& f = p.foreseen->back();
            f.kind = ForeseenCount::Kind::kBracket;
            f.oldBracket = std::string(d.substr(bracket->open, bracket->close - bracket->open + 1));
            std::size_t close = p.raised.find(']', bracket->open);
            f.newBracket = p.raised.substr(bracket->open, close - bracket->open + 1);
        }
        Put(p, p.raised, end);
        return;
    }
    e->oldCount = 0;
    p.open = e;
    Put(p, line, end);
}

// The lines from the reader's place to the end of the file as it stands.
// A last line the writer may not be done with (no line end yet, or a CR
// whose LF may still come) waits for the next read, unless `last`. From a
// Ctrl-Z on, the bytes go over as they are, after the text's last count
// line.
void ReadLines(ListingPass& p, PendingMap& pending, bool last) {
    ReadLinesFrom(p.in, p.in.offset);
    if (!p.textEnded) {
        std::string_view line;
        for (;;) {
            std::int64_t lineStart = p.in.offset;
            if (!NextLine(p.in, p.spill, line)) break;
            if (p.in.lastLineOpen && !last) {
                p.in.offset = lineStart;
                return;
            }
            TakeLine(p, pending, line, p.in.lineEnd);
        }
        if (!AtEndOfText(p.in)) return;
        p.textEnded = true;
        CloseEntry(p);
    }
    std::string_view bytes;
    while (NextBytes(p.in, bytes))
        if (p.out) PutBytes(*p.out, bytes);
}

// Whether the file still begins with the bytes the pass has read.
bool BeginsAsRead(LineReader& in) {
    RunningHash again;
    std::vector<char> block(std::size_t{256} * 1024);
    for (std::int64_t at = 0; at < in.furthest;) {
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(in.furthest - at, block.size()));
        std::size_t got = 0;
        platform::CheckIo(platform::ReadBytesAt(in.file, at, block.data(), want, got));
        if (got == 0) return false;
        again.Add(block.data(), got);
        at += static_cast<std::int64_t>(got);
    }
    return again.Value() == in.hash.Value();
}

// The pass over the listing, into `out` when it is open. `p.in` is left
// open; `p.changed` says why the listing must be left alone.
void RewriteListing(std::string_view listingPath, LineWriter* out, PendingMap& pending, ListingPass& p) {
    p.out = out;
    platform::CheckIo(OpenLines(p.in, listingPath));
    p.in.keepHash = true;
    platform::FileState known;
    platform::CheckIo(platform::StateOf(p.in.file, known));
    for (int round = 1;; ++round) {
        ReadLines(p, pending, false);
        if (listingHook) listingHook(ListingMoment::kReadToEnd);
        platform::FileState now;
        platform::CheckIo(platform::StateOf(p.in.file, now));
        if (now.size < p.in.furthest) {
            p.changed = "it grew shorter";
            return;
        }
        // Untouched since it was last looked at: the common case costs
        // nothing more.
        if (now.size == p.in.furthest && now.modifiedNs == known.modifiedNs) break;
        // Written to meanwhile: appending is all another program may have
        // done.
        if (!BeginsAsRead(p.in)) {
            p.changed = "lines already read were changed";
            return;
        }
        known = now;
        if (now.size == p.in.furthest || round == kGrowthRounds) break;
    }
    // The last line, and whatever came since; what comes later still is
    // carried over once the listing is replaced.
    ReadLines(p, pending, true);
    CloseEntry(p);
    platform::FileState atName;
    if (platform::StateAt(listingPath, atName) != 0 || !atName.SameFileAs(known))
        p.changed = "another file took its name";
}

// Lines another program appends to the listing after the pass has read it
// go into the file that was read, which loses the name when the new listing
// takes it. They are carried to the end of the new listing, kept but not
// counted: the night's counts are written and journalled by then, and a
// download of one of them counts on the next night. The new listing is
// held by its descriptor from before the rename on, so what came before the
// rename is in it by the time it has the name, and a writer's next line
// lands after it.
struct LateLines {
    platform::RecordFile to;
    std::int64_t carried = 0;
    std::vector<char> block;
};

// Opens the copy that is about to replace the listing, when it is still the
// file the night made.
bool OpenLateLines(ListingPass& p, LateLines& late, std::string_view scratch, const platform::FileState& made) {
    late.carried = p.in.offset;
    platform::Assign(late.to, scratch);
    platform::FileState at;
    if (platform::ResetIn(late.to, 1, {platform::Access::kWrite, platform::Sharing::kDenyNone}) != 0 ||
        platform::StateOf(late.to, at) != 0 || !at.SameFileAs(made)) {
        if (late.to.fd.IsOpen()) platform::CheckIo(platform::Close(late.to));
        return false;
    }
    platform::CheckIo(platform::WriteAtEnd(late.to));
    late.block.resize(std::size_t{256} * 1024);
    return true;
}

// Copies what the old file holds past what was carried; whether it had any.
bool CarryLateLines(ListingPass& p, LateLines& late) {
    if (!late.to.fd.IsOpen()) return false;
    platform::FileState now;
    platform::CheckIo(platform::StateOf(p.in.file, now));
    bool any = false;
    while (late.carried < now.size) {
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(now.size - late.carried, late.block.size()));
        std::size_t got = 0, put = 0;
        platform::CheckIo(platform::ReadBytesAt(p.in.file, late.carried, late.block.data(), want, got));
        if (got == 0) break;
        platform::CheckIo(platform::BlockWrite(late.to, late.block.data(), got, put));
        late.carried += static_cast<std::int64_t>(got);
        any = true;
    }
    return any;
}

// After the rename only a writer that opened the old file before it can
// still add to that file. Once nobody holds it open for writing, what it
// holds is final: the rest is carried over and the watch ends, most often
// a millisecond after the rename. Where the host cannot tell, the watch ends once the
// size stayed for three checks 15 ms apart. Either way the first checks
// come quickly (a line caught between its open and its write goes in
// before the writer's next one), and the watch lasts a second at most.
void WatchLateLines(ListingPass& p, LateLines& late) {
    if (!late.to.fd.IsOpen()) return;
    constexpr int kChecks = 64;
    constexpr int kQuickChecks = 3;
    constexpr unsigned kQuickMs = 1;
    constexpr unsigned kCheckMs = 15;
    constexpr int kSteadyChecks = 3;
    int steady = 0;
    for (int check = 0; check < kChecks; ++check) {
        if (check > 0) platform::Delay(check < kQuickChecks ? kQuickMs : kCheckMs);
        platform::Writers writers = platform::WritersOf(p.in.file);
        steady = CarryLateLines(p, late) ? 0 : steady + 1;
        // Not at the very first look: an open that found the old file by
        // its name just before the rename may not have reached it yet.
        if (writers == platform::Writers::kNone && check > 0) return;
        if (writers == platform::Writers::kUnknown && steady >= kSteadyChecks &&
            check >= kQuickChecks + kSteadyChecks - 1)
            return;
    }
}

// The screen of the records [from, to): batch by batch, the batch's
// downloads in the order of their entries in the listing, each with its
// count as it rises. Stops after `limit` downloads; `skipFirst` leaves out
// the first one, already shown.
struct Shown {
    std::string key;
    std::int32_t count = 0;
};

// One counted download on the screen: the name as the log gave it, filled
// to 13 columns (a longer one is shown whole), and the count it raised.
struct ShownDownload {
    std::int64_t entry = 0;
    Pending* pending = nullptr;
    LineText name;
    std::int64_t record = 0;  // its number in TALM.DAT
};

void ShowCounts(std::int64_t from, std::int64_t to, PendingMap& pending, std::int64_t limit, bool skipFirst,
                Shown* first) {
    pending.ForEach([](Pending& p) { p.running = p.oldCount; });
    std::vector<ShownDownload> batch;  // in batch order
    std::int64_t shown = 0;
    bool stop = false;
    auto flush = [&] {
        std::stable_sort(batch.begin(), batch.end(),
                         [](const ShownDownload& a, const ShownDownload& b) { return a.entry < b.entry; });
        for (const ShownDownload& d : batch) {
            if (shown >= limit) {
                stop = true;
                break;
            }
            Pending* p = d.pending;
            p->running = Raised(p->running, 1);
            std::string_view name = d.name;
            if (first && shown == 0) {
                first->key = std::string(name);
                first->count = p->running;
            }
            if (skipFirst && shown == 0) {
                ++shown;
                continue;
            }
            PrintText(Concat({PadRight(name, 13), ":  "}), false);
            ReportCountRaised(name, d.record);
            PrintText(NumberText(p->running, 2), true);
            ++shown;
        }
        batch.clear();
    };
    ForEachRecord(from, to, [&](std::int64_t index, const CountRecord& r) {
        if (stop) return;
        Pending* p = pending.Find(NameOf(r));
        if (p && p->ordinal >= 0) batch.push_back({p->ordinal, p, r.fileName, index});
        if ((index - from + 1) % kBatchSize == 0) flush();
    });
    if (!stop) flush();
}

std::uint32_t StampOf(std::string_view path) {
    platform::RecordFile f;
    platform::Assign(f, path);
    platform::CheckIo(platform::ResetIn(f, 1, {platform::Access::kRead, platform::Sharing::kDenyNone}));
    std::uint32_t stamp = 0;
    platform::CheckIo(platform::GetFTime(f, stamp));
    platform::CheckIo(platform::Close(f));
    return stamp;
}

// Gives the copy beside the listing TEMP.FIL's stamp and forces it to the
// disk: it must be complete there before the journal names it.
void StampAndCommit(std::string_view scratch, std::uint32_t stamp) {
    platform::RecordFile f;
    platform::Assign(f, scratch);
    platform::CheckIo(platform::ResetIn(f, 1, {platform::Access::kReadWrite, platform::Sharing::kDenyNone}));
    platform::CheckIo(platform::SetFTime(f, stamp));
    platform::CheckIo(platform::CommitFile(f));
    platform::CheckIo(platform::Close(f));
}

}  // namespace

void SetListingHook(std::function<void(ListingMoment)> hook) { listingHook = std::move(hook); }

void CarryAppendedToCopy(std::string_view listingPath, std::string_view copyPath, std::int64_t read,
                         std::int64_t copyBytes) {
    platform::RecordFile from, to;
    platform::Assign(from, listingPath);
    platform::CheckIo(platform::ResetIn(from, 1, {platform::Access::kRead, platform::Sharing::kDenyNone}));
    platform::Assign(to, copyPath);
    platform::CheckIo(platform::ResetIn(to, 1, {platform::Access::kReadWrite, platform::Sharing::kDenyNone}));
    platform::FileState listing, copy;
    platform::CheckIo(platform::StateOf(from, listing));
    platform::CheckIo(platform::StateOf(to, copy));
    std::int64_t at = read + std::max<std::int64_t>(0, copy.size - copyBytes);
    if (at < listing.size) {
        platform::CheckIo(platform::WriteAtEnd(to));
        std::vector<char> block(std::size_t{256} * 1024);
        while (at < listing.size) {
            std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(listing.size - at, block.size()));
            std::size_t got = 0, put = 0;
            platform::CheckIo(platform::ReadBytesAt(from, at, block.data(), want, got));
            if (got == 0) break;
            platform::CheckIo(platform::BlockWrite(to, block.data(), got, put));
            at += static_cast<std::int64_t>(got);
        }
        platform::CheckIo(platform::CommitFile(to));
    }
    platform::CheckIo(platform::Close(to));
    platform::CheckIo(platform::Close(from));
}

LineText PadRight(std::string_view text, std::size_t length) {
    LineText t = LineText::Cut(text);
    while (t.size() < length && t.size() < LineText::capacity) t += ' ';
    return t;
}

void AnnotateListing(std::string_view listingPath, int listingIndex, const ListingLayout& layout) {
    PrintText(Concat({"Checking ", listingPath}), true);
    ReportListingChecked(listingPath);
    if (!FileExists(listingPath)) return;
    if (!FileExists(kCountFileName)) {
        if (OnDisk(kCountFileName)) {
            // Skipping would archive the night's downloads uncounted.
            if (!platform::IsNoFile(kCountFileName))
                TellSysop("TALM.DAT is held by another program; the night's downloads are kept for the next run");
            platform::RunError(platform::DosError::kAccessDenied);
        }
        return;
    }

    std::int64_t to = 0;
    if (journal.present) {
        to = journal.records;
    } else {
        platform::RecordFile dat;
        platform::Assign(dat, kCountFileName);
        platform::CheckIo(platform::Reset(dat, kCountRecordBytes));
        platform::CheckIo(platform::FileSize(dat, to));
        platform::CheckIo(platform::Close(dat));
    }
    std::int64_t from = 0;
    if (journal.present && listingIndex >= 1) from = journal.applied[static_cast<std::size_t>(listingIndex - 1)];
    if (from >= to) return;

    PendingMap pending;
    ForEachRecord(from, to, [&](std::int64_t, const CountRecord& r) {
        std::string_view name = NameOf(r);
        if (!name.empty()) ++pending.Add(name).total;
    });

    std::string scratch = ScratchBeside(listingPath, listingIndex);
    // A copy that a stopped run left half written; its intent, if it had
    // one, was settled before the night went on.
    if (OnDisk(scratch)) platform::CheckIo(platform::Erase(scratch));
    LineWriter out;
    std::uint16_t scratchError = CreateLines(out, scratch);
    // Why the copy could not be made is told if the night ends on it, once
    // the listing has been read.
    platform::FileFailure scratchFailure = platform::LastFileFailure();
    ListingPass pass(layout);
    RewriteListing(listingPath, scratchError ? nullptr : &out, pending, pass);
    // What is read is what gets replaced: the listing's name must still lead
    // to this file when the copy takes its place.
    platform::FileId read = platform::IdOf(pass.in.file);
    platform::FileState made;
    if (!scratchError) {
        platform::CheckIo(platform::StateOf(out.file, made));
        FinishLines(out, false);
    }
    if (!pass.changed.empty()) {
        if (!scratchError) platform::CheckIo(platform::Erase(scratch));
        TellSysop(std::string(listingPath) + " changed while it was counted (" + std::string(pass.changed) +
                  "); it is left as it is and the night's downloads are kept for the next run");
        platform::RunError(platform::DosError::kAccessDenied);
    }
    if (!pass.matched) {
        CloseLines(pass.in);
        if (!scratchError) platform::CheckIo(platform::Erase(scratch));
        return;
    }

    // The first count is shown before the listing is replaced, so a
    // replacement that fails leaves the screen as a run that rewrote the
    // listing for every download would.
    Shown first;
    ShowCounts(from, to, pending, 1, false, &first);

    std::uint16_t failure = 0;
    std::uint8_t attr = 0;
    platform::CheckIo(platform::GetFAttr(listingPath, attr));
    if (attr & platform::Attr::kReadOnly) {
        failure = platform::DosError::kAccessDenied;
    } else if (scratchError) {
        failure = scratchError;
    } else {
        std::int64_t room = platform::DiskFree(DriveOfPath(listingPath));
        if (room < 0 || out.written >= room) {
            TellSysop(Concat({"no room for the new ", listingPath,
                              " on its drive; it is unchanged and the night's downloads are kept for the next run"})
                          .view());
            failure = platform::DosError::kDiskWriteError;
        }
    }
    if (failure) {
        // TEMP.FIL holds what the listing would have become at that first
        // download.
        if (!scratchError) platform::CheckIo(platform::Erase(scratch));
        ForgetTempFile();
        PendingMap one;
        one.Add(LogName(first.key)).total = 1;
        LineWriter temp;
        platform::CheckIo(CreateLines(temp, kTempFileName));
        ListingPass again(layout);
        RewriteListing(listingPath, &temp, one, again);
        FinishLines(temp, false);
        if (attr & platform::Attr::kReadOnly)
            platform::NoteReadOnlyFile(platform::FileStep::kReplace, listingPath);
        else if (failure == scratchError)
            platform::RecallFileFailure(scratchFailure);
        platform::RunError(failure);
    }

    std::uint32_t stamp = StampOf(scratch);
    StampAndCommit(scratch, stamp);
    KeepForTempFile(scratch, listingPath, out.written, stamp);
    if (journal.present && listingIndex >= 1) {
        // The intent also says that the listing before was replaced and the
        // import done: one journal write for each listing that changes.
        SettleIntentInMemory();
        journal.intentListing = listingIndex;
        journal.intentRecords = to;
        journal.intentScratch = platform::FExpand(scratch);
        journal.intentTarget = platform::FExpand(listingPath);
        journal.intentScratchId = platform::MadeIdOf(scratch);
        journal.intentTargetId = read;
        journal.intentRead = pass.in.offset;
        journal.intentCopyBytes = out.written;
        SaveJournal();
        if (listingHook) listingHook(ListingMoment::kIntentWritten);
    }
    LateLines late;
    if (!OpenLateLines(pass, late, scratch, made))
        TellSysop("lines appended to " + std::string(listingPath) +
                  " from now on are not carried over: its new copy is not the file this run made");
    CarryLateLines(pass, late);
    ReplaceListing(scratch, listingPath, read, [&] {
        if (listingHook) listingHook(ListingMoment::kReplaced);
        WatchLateLines(pass, late);
    });
    if (late.to.fd.IsOpen()) {
        // Committed only when it grew: a listing nobody wrote to costs no sync.
        if (late.carried > pass.in.offset) platform::CheckIo(platform::CommitFile(late.to));
        platform::CheckIo(platform::Close(late.to));
    }
    CloseLines(pass.in);

    ShowCounts(from, to, pending, INT64_MAX, true, nullptr);
}

std::vector<ForeseenCount> ForeseeListing(std::string_view listingPath,
                                          const std::vector<std::pair<std::string, std::int64_t>>& downloads,
                                          std::string& changed, const ListingLayout& layout) {
    PendingMap pending;
    for (const auto& [name, n] : downloads)
        if (!name.empty()) pending.Add(name).total += n;
    std::vector<ForeseenCount> counts;
    ListingPass pass(layout);
    pass.foreseen = &counts;
    RewriteListing(listingPath, nullptr, pending, pass);
    CloseLines(pass.in);
    changed = std::string(pass.changed);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const Pending& e = *pass.foreseenPending[i];
        counts[i].downloads = e.total;
        counts[i].oldCount = e.oldCount;
        counts[i].newCount = Raised(e.oldCount, e.total);
    }
    return counts;
}
