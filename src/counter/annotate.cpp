#include "counter/annotate.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "counter/files.h"
#include "counter/import.h"
#include "counter/journal.h"
#include "counter/listing_layout.h"
#include "counter/night_names.h"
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
// The line end an added count line takes where the file gives none.
constexpr std::string_view kDosLineEnd = "\r\n";

// What the night does to one name in this listing: `total` downloads,
// counted at the first entry line that carries the name (entry number
// `ordinal` of the listing), whose count (on its count line or in its
// brackets) was `oldCount`. `running` is the count shown on the screen as
// it rises.
struct Pending {
    std::int64_t total = 0;
    std::int64_t ordinal = -1;
    std::int32_t oldCount = 0;
    std::int32_t running = 0;
    std::uint32_t id = NameTable::kNone;  // in the names the listing is counted for
};

// The names one listing is counted for and its entries that matched one:
// the night's names, or, for a night past its budget, the listing's own.
// What it does for the listing grows with the listing's matches only: the
// matches by name id are kept in `matchOf` (the night's, shared by its
// listings, or its own), which it leaves as it found it.
class ListingCounts {
public:
    // `downloads(id)` is how often the name was downloaded; below 0 for a
    // name that counts nowhere in this listing.
    ListingCounts(const NameTable& names, std::function<std::int64_t(std::uint32_t)> downloads,
                  std::vector<std::uint32_t>* matchOf = nullptr)
        : names_(names), downloads_(std::move(downloads)), matchOf_(matchOf ? *matchOf : ownMatchOf_) {
        matchOf_.resize(names.size(), kUnasked);
    }
    ~ListingCounts() {
        for (std::uint32_t id : asked_) matchOf_[id] = kUnasked;
    }
    ListingCounts(const ListingCounts&) = delete;
    ListingCounts& operator=(const ListingCounts&) = delete;

    // The name's entry, made at its first match; nothing for a name that
    // was not downloaded.
    Pending* Find(std::string_view name) {
        std::uint32_t id = names_.Find(name);
        if (id == NameTable::kNone) return nullptr;
        std::uint32_t& m = matchOf_[id];
        if (m == kUnasked) {
            asked_.push_back(id);
            std::int64_t n = downloads_(id);
            m = kNotDownloaded;
            if (n >= 0) {
                m = static_cast<std::uint32_t>(matched_.size());
                Pending& e = matched_.emplace_back();
                e.total = n;
                e.id = id;
            }
        }
        return Matched(id);
    }
    // The matched entry of a name id; null for none.
    Pending* Matched(std::uint32_t id) {
        if (id == NameTable::kNone) return nullptr;
        std::uint32_t m = matchOf_[id];
        return m < matched_.size() ? &matched_[m] : nullptr;
    }
    const NameTable& names() const { return names_; }
    std::deque<Pending>& matched() { return matched_; }

private:
    static constexpr std::uint32_t kUnasked = UINT32_MAX, kNotDownloaded = UINT32_MAX - 1;
    const NameTable& names_;
    std::function<std::int64_t(std::uint32_t)> downloads_;
    std::vector<std::uint32_t> ownMatchOf_;
    std::vector<std::uint32_t>& matchOf_;
    std::vector<std::uint32_t> asked_;  // the ids whose matchOf_ was set
    std::deque<Pending> matched_;       // in the listing's order
};

// A count that stays at the largest one rather than wrapping.
std::int32_t Raised(std::int32_t count, std::int64_t by) {
    if (count == INT_MAX) return count;
    std::int64_t r = static_cast<std::int64_t>(count) + by;
    return r > INT_MAX ? INT_MAX : static_cast<std::int32_t>(r);
}

// How often a listing that keeps growing while it is read is read on before
// the rest of what is appended is carried over uncounted.
constexpr int kGrowthRounds = 50;

// One listing read line by line and written out with the pending names
// counted. Lines that stay as they are go out as they lie in the block
// read, a run of them at a time; only an entry line's name is looked up,
// and only a matched entry's lines cost more. File tossers append entries
// to a listing with no lock, at any time of the night, so the pass does not
// end where the file ended when it was opened: it reads on over what was
// appended while it read, and leaves the listing alone when it changed in
// any other way. The reader stays open after the pass, for what is appended
// while the listing is replaced.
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
    // Lines kept as they are, in the reader's block, not written yet.
    const char* runStart = nullptr;
    std::size_t runBytes = 0;
    // For a pass that only foresees the night: each matched entry, in the
    // listing's order.
    std::vector<ForeseenCount>* foreseen = nullptr;
    std::vector<Pending*> foreseenPending;
};

std::function<void(ListingMoment)> listingHook;

// Writes the run of kept lines: before anything else is written, and
// before the reader's block is read over.
void FlushRun(ListingPass& p) {
    if (p.runBytes > 0 && p.out) PutBytes(*p.out, std::string_view(p.runStart, p.runBytes));
    p.runBytes = 0;
}

void Put(ListingPass& p, std::string_view text, std::string_view end) {
    FlushRun(p);
    if (p.firstEnd.empty()) p.firstEnd = end;
    p.lastEnd = end;
    if (p.out) PutLine(*p.out, text, end);
}

// A line that stays as it is. One that lies in the reader's block with its
// end after it joins the run; any other is written now.
void Keep(ListingPass& p, std::string_view line, std::string_view end, bool inBlock) {
    if (!inBlock) {
        Put(p, line, end);
        return;
    }
    if (p.firstEnd.empty()) p.firstEnd = end;
    p.lastEnd = end;
    if (p.runBytes == 0) p.runStart = line.data();
    p.runBytes = static_cast<std::size_t>(line.data() + line.size() + end.size() - p.runStart);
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
        FlushRun(p);
        if (p.out) PutBytes(*p.out, added);
    }
    PutCountLine(p, Raised(0, p.open->total), end);
    p.open = nullptr;
}

void TakeLine(ListingPass& p, ListingCounts& pending, std::string_view line, std::string_view end, bool inBlock) {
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
            Keep(p, line, end, inBlock);
        }
        return;
    }
    CloseEntry(p);
    ++p.ordinal;
    std::string_view name = layout.entryName(d);
    Pending* e = pending.Find(name);
    if (!e || e->ordinal >= 0) {
        Keep(p, line, end, inBlock);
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
    Keep(p, line, end, inBlock);
}

// The lines from the reader's place to the end of the file as it stands.
// A last line the writer may not be done with (no line end yet, or a CR
// whose LF may still come) waits for the next read, unless `last`. From a
// Ctrl-Z on, the bytes go over as they are, after the text's last count
// line.
void ReadLines(ListingPass& p, ListingCounts& pending, bool last) {
    ReadLinesFrom(p.in, p.in.offset);
    if (!p.textEnded) {
        std::string_view line;
        for (;;) {
            while (NextLineInBlock(p.in, line)) TakeLine(p, pending, line, p.in.lineEnd, true);
            // The next line runs past the block (or nothing is left of it):
            // the block is read over from here on.
            FlushRun(p);
            std::int64_t lineStart = p.in.offset;
            if (!NextLine(p.in, p.spill, line)) break;
            if (p.in.lastLineOpen && !last) {
                p.in.offset = lineStart;
                return;
            }
            TakeLine(p, pending, line, p.in.lineEnd, false);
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
void RewriteListing(std::string_view listingPath, LineWriter* out, ListingCounts& pending, ListingPass& p) {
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
// The name's bytes are in the batch's own text, so a download costs what
// its name is long.
struct ShownDownload {
    std::int64_t entry = 0;
    Pending* pending = nullptr;
    std::uint32_t nameAt = 0;
    std::uint32_t nameSize = 0;
    std::int64_t record = 0;  // its number in TALM.DAT
};

// A batch is short: sorted in place, equal entries in batch order.
void SortByEntry(std::vector<ShownDownload>& batch) {
    for (std::size_t i = 1; i < batch.size(); ++i) {
        ShownDownload d = batch[i];
        std::size_t j = i;
        for (; j > 0 && batch[j - 1].entry > d.entry; --j) batch[j] = batch[j - 1];
        batch[j] = d;
    }
}

// "NAME         :  COUNT" as one line when it fits one, so the screen
// takes a download in one write; a name near the longest line keeps the
// two writes, each cut to a line.
void PrintCountRaised(std::string_view name, std::int32_t count) {
    LineText head = PadRight(name, 13);
    head += ":  ";
    std::array<char, 16> digits{};
    std::to_chars_result r = std::to_chars(digits.data(), digits.data() + digits.size(), count);
    std::string_view number(digits.data(), static_cast<std::size_t>(r.ptr - digits.data()));
    constexpr std::string_view kPad = "  ";
    std::string_view pad = kPad.substr(0, number.size() < kPad.size() ? kPad.size() - number.size() : 0);
    if (head.size() + pad.size() + number.size() + 2 <= LineText::capacity) {
        head += pad;
        head += number;
        PrintText(head, true);
        return;
    }
    PrintText(head, false);
    PrintText(NumberText(count, 2), true);
}

// Each download the listing counts, in record order, with the name it was
// logged under: `visit(record, entry, name)` until it returns false.
using DownloadVisit = std::function<bool(std::int64_t, Pending*, std::string_view)>;
using ListingDownloads = std::function<void(const DownloadVisit&)>;

// Downloads (record, match) sorted by record, each record once, all within
// [first, end). Where they fill a good part of that span they are placed by
// record, in time linear in the span; a few are sorted.
void PutInRecordOrder(std::vector<std::pair<std::uint32_t, std::uint32_t>>& order, std::uint32_t first,
                      std::uint32_t end) {
    const std::size_t span = end - first;
    if (order.size() < 64 || order.size() * 2 < span) {
        std::sort(order.begin(), order.end());
        return;
    }
    constexpr std::uint32_t kEmpty = UINT32_MAX;
    std::vector<std::uint32_t> byRecord(span, kEmpty);
    for (auto [at, i] : order) byRecord[at - first] = i;
    std::size_t n = 0;
    for (std::size_t k = 0; k < span; ++k)
        if (byRecord[k] != kEmpty) order[n++] = {static_cast<std::uint32_t>(first + k), byRecord[k]};
}

// The listing's downloads from the night held: each matched name's, merged
// into record order once, for both passes of the screen.
ListingDownloads HeldDownloads(const NightNames& night, ListingCounts& pending, std::int64_t from) {
    auto order = std::make_shared<std::vector<std::pair<std::uint32_t, std::uint32_t>>>();
    // Each match's name as held, looked up once rather than per download.
    auto names = std::make_shared<std::vector<std::string_view>>();
    return [&night, &pending, from, order, names, gathered = false](const DownloadVisit& visit) mutable {
        std::deque<Pending>& matched = pending.matched();
        if (!gathered) {
            gathered = true;
            names->reserve(matched.size());
            for (const Pending& m : matched) names->push_back(night.names().NameOf(m.id));
            for (std::size_t i = 0; i < matched.size(); ++i)
                night.ForEachDownload(matched[i].id, from, [&](std::int64_t record) {
                    order->emplace_back(static_cast<std::uint32_t>(record - night.base()),
                                        static_cast<std::uint32_t>(i));
                });
            PutInRecordOrder(*order, static_cast<std::uint32_t>(std::max(from, night.base()) - night.base()),
                             static_cast<std::uint32_t>(night.to() - night.base()));
        }
        std::size_t spelling = NightNames::kNoHint;
        for (auto [at, i] : *order) {
            Pending* e = &matched[i];
            std::int64_t record = night.base() + at;
            if (!visit(record, e, night.LoggedName((*names)[i], record, spelling))) break;
        }
    };
}

// The listing's downloads read from TALM.DAT, for a night past its budget.
ListingDownloads DownloadsInFile(ListingCounts& pending, std::int64_t from, std::int64_t to) {
    return [&pending, from, to](const DownloadVisit& visit) {
        ForEachCountRecord(from, to, [&](std::int64_t index, const CountRecord& r) {
            Pending* e = pending.Matched(pending.names().Find(CountedName(r)));
            return !e || visit(index, e, r.fileName.view());
        });
    };
}

void ShowCounts(std::int64_t from, const ListingDownloads& downloads, ListingCounts& pending, std::int64_t limit,
                bool skipFirst, Shown* first) {
    for (Pending& p : pending.matched()) p.running = p.oldCount;
    std::vector<ShownDownload> batch;  // in batch order
    std::string batchNames;            // the batch's names, one after another
    std::int64_t shown = 0;
    std::int64_t batchAt = -1;
    bool stop = false;
    auto flush = [&] {
        SortByEntry(batch);
        for (const ShownDownload& d : batch) {
            if (shown >= limit) {
                stop = true;
                break;
            }
            Pending* p = d.pending;
            p->running = Raised(p->running, 1);
            std::string_view name = std::string_view(batchNames).substr(d.nameAt, d.nameSize);
            if (first && shown == 0) {
                first->key = std::string(name);
                first->count = p->running;
            }
            if (skipFirst && shown == 0) {
                ++shown;
                continue;
            }
            ReportCountRaised(name, d.record);
            PrintCountRaised(name, p->running);
            ++shown;
        }
        batch.clear();
        batchNames.clear();
    };
    downloads([&](std::int64_t record, Pending* p, std::string_view name) {
        std::int64_t at = (record - from) / kBatchSize;
        if (at != batchAt) {
            flush();
            batchAt = at;
        }
        if (stop) return false;
        name = name.substr(0, LineText::capacity);
        batch.push_back({p->ordinal, p, static_cast<std::uint32_t>(batchNames.size()),
                         static_cast<std::uint32_t>(name.size()), record});
        batchNames.append(name);
        return true;
    });
    if (!stop) flush();
}

// The names of the listing's entry lines, read as `layout` has them, with
// how often each was downloaded in records [from, to): a night whose names
// are past the budget is counted from the listing's side. An entry another
// program appends after this read is carried over uncounted, as one
// appended after the pass is.
void CountFromFile(std::string_view listingPath, const ListingLayout& layout, std::int64_t from, std::int64_t to,
                   NameTable& names, std::vector<std::int64_t>& downloads) {
    LineReader in;
    platform::CheckIo(OpenLines(in, listingPath));
    std::string spill;
    std::string_view line;
    while (NextLine(in, spill, line)) {
        std::string_view d = Decided(line);
        // An empty line names no file.
        if (!layout.isContinuation(d) && !layout.entryName(d).empty()) names.Add(layout.entryName(d));
    }
    CloseLines(in);
    downloads.assign(names.size(), 0);
    ForEachCountRecord(from, to, [&](std::int64_t, const CountRecord& r) {
        std::uint32_t id = names.Find(CountedName(r));
        if (id != NameTable::kNone) ++downloads[id];
        return true;
    });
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

namespace {

// The records of TALM.DAT listing `listingIndex` is still to count, [from,
// to); false when there are none (or no TALM.DAT). TALM.DAT there but held
// by another program ends the night: skipping would archive its downloads
// uncounted.
bool RecordsToCount(int listingIndex, std::int64_t& from, std::int64_t& to) {
    if (!FileExists(kCountFileName)) {
        if (OnDisk(kCountFileName)) {
            if (!platform::IsNoFile(kCountFileName))
                TellSysop("TALM.DAT is held by another program; the night's downloads are kept for the next run");
            platform::RunError(platform::DosError::kAccessDenied);
        }
        return false;
    }
    to = 0;
    if (journal.present) {
        to = journal.records;
    } else {
        platform::RecordFile dat;
        platform::Assign(dat, kCountFileName);
        platform::CheckIo(platform::Reset(dat, kCountRecordBytes));
        platform::CheckIo(platform::FileSize(dat, to));
        platform::CheckIo(platform::Close(dat));
    }
    from = 0;
    if (journal.present && listingIndex >= 1) from = journal.applied[static_cast<std::size_t>(listingIndex - 1)];
    return from < to;
}

// Why the new copy cannot take the listing's place (0: it can): the
// listing is read-only, the copy could not be made, or its drive has no
// room for it.
std::uint16_t ReplacementRefused(std::string_view listingPath, std::uint8_t attr, std::uint16_t scratchError,
                                 std::int64_t copyBytes) {
    if (attr & platform::Attr::kReadOnly) return platform::DosError::kAccessDenied;
    if (scratchError) return scratchError;
    std::int64_t room = platform::DiskFree(DriveOfPath(listingPath));
    if (room < 0 || copyBytes >= room) {
        TellSysop(Concat({"no room for the new ", listingPath,
                          " on its drive; it is unchanged and the night's downloads are kept for the next run"})
                      .view());
        return platform::DosError::kDiskWriteError;
    }
    return 0;
}

// The night stops at a listing it cannot replace. TEMP.FIL holds what the
// listing would have become at the first download shown.
[[noreturn]] void StopAtListing(std::string_view listingPath, const ListingLayout& layout, std::string_view firstKey,
                                std::uint8_t attr, std::uint16_t failure, std::uint16_t scratchError,
                                const platform::FileFailure& scratchFailure) {
    ForgetTempFile();
    NameTable oneName;
    oneName.Add(LogName(firstKey));
    ListingCounts one(oneName, [](std::uint32_t) { return std::int64_t{1}; });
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

// The journal's intent for the replacement about to happen. It also says
// that the listing before was replaced and the import done: one journal
// write for each listing that changes.
void WriteIntent(int listingIndex, std::int64_t to, std::string_view scratch, std::string_view listingPath,
                 platform::FileId read, const ListingPass& pass, std::int64_t copyBytes) {
    SettleIntentInMemory();
    journal.intentListing = listingIndex;
    journal.intentRecords = to;
    journal.intentScratch = platform::FExpand(scratch);
    journal.intentTarget = platform::FExpand(listingPath);
    journal.intentScratchId = platform::MadeIdOf(scratch);
    journal.intentTargetId = read;
    journal.intentRead = pass.in.offset;
    journal.intentCopyBytes = copyBytes;
    SaveJournal();
    if (listingHook) listingHook(ListingMoment::kIntentWritten);
}

// The new copy takes the listing's place, with the lines appended to the
// listing meanwhile carried to its end.
void PutCopyInPlace(ListingPass& pass, std::string_view scratch, std::string_view listingPath, platform::FileId read,
                    const platform::FileState& made) {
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
}

}  // namespace

void AnnotateListing(std::string_view listingPath, int listingIndex, const ListingLayout& layout, NightNames* night) {
    PrintText(Concat({"Checking ", listingPath}), true);
    ReportListingChecked(listingPath);
    if (!FileExists(listingPath)) return;
    std::int64_t from = 0, to = 0;
    if (!RecordsToCount(listingIndex, from, to)) return;

    NightNames ownNight;
    if (!night) night = &ownNight;
    night->Cover(from, to, ReportHeldBytes());

    std::string scratch = ScratchBeside(listingPath, listingIndex);
    // A copy that a stopped run left half written; its intent, if it had
    // one, was settled before the night went on.
    if (OnDisk(scratch)) platform::CheckIo(platform::Erase(scratch));
    LineWriter out;
    std::uint16_t scratchError = CreateLines(out, scratch);
    // Why the copy could not be made is told if the night ends on it, once
    // the listing has been read.
    platform::FileFailure scratchFailure = platform::LastFileFailure();
    NameTable listingNames;
    std::vector<std::int64_t> listingDownloads;
    const bool fromFile = night->overBudget();
    if (fromFile) CountFromFile(listingPath, layout, from, to, listingNames, listingDownloads);
    ListingCounts pending(
        fromFile ? listingNames : night->names(),
        [&](std::uint32_t id) {
            std::int64_t n = fromFile ? listingDownloads[id] : night->DownloadsFrom(id, from);
            return n > 0 ? n : -1;
        },
        fromFile ? nullptr : &night->matchOf());
    ListingDownloads downloads = fromFile ? DownloadsInFile(pending, from, to) : HeldDownloads(*night, pending, from);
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
    ShowCounts(from, downloads, pending, 1, false, &first);

    std::uint8_t attr = 0;
    platform::CheckIo(platform::GetFAttr(listingPath, attr));
    if (std::uint16_t failure = ReplacementRefused(listingPath, attr, scratchError, out.written)) {
        if (!scratchError) platform::CheckIo(platform::Erase(scratch));
        StopAtListing(listingPath, layout, first.key, attr, failure, scratchError, scratchFailure);
    }

    std::uint32_t stamp = StampOf(scratch);
    StampAndCommit(scratch, stamp);
    KeepForTempFile(scratch, listingPath, out.written, stamp);
    if (journal.present && listingIndex >= 1)
        WriteIntent(listingIndex, to, scratch, listingPath, read, pass, out.written);
    PutCopyInPlace(pass, scratch, listingPath, read, made);
    CloseLines(pass.in);

    ShowCounts(from, downloads, pending, INT64_MAX, true, nullptr);
}

std::vector<ForeseenCount> ForeseeListing(std::string_view listingPath,
                                          const std::vector<std::pair<std::string, std::int64_t>>& downloads,
                                          std::string& changed, const ListingLayout& layout) {
    NameTable names;
    std::vector<std::int64_t> totals;
    for (const auto& [name, n] : downloads) {
        std::uint32_t id = name.empty() ? NameTable::kNone : names.Add(name);
        if (id == NameTable::kNone) continue;
        if (id == totals.size()) totals.push_back(0);
        totals[id] += n;
    }
    ListingCounts pending(names, [&](std::uint32_t id) { return totals[id]; });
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
