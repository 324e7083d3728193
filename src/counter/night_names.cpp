/*
 * Reads the night's count records in blocks, gives each name a dense id through an open-addressed
 * hash table, and groups the record numbers by id with a counting sort, so that one name's
 * downloads can be counted or walked from any record. Cover has to run before the queries, which
 * work on record numbers relative to base_. Spellings that differ from a name's first one are kept
 * aside in record order for LoggedName. Past the budget the names and records are dropped, so a
 * caller checks overBudget after Cover before it asks for anything.
 */
#include "counter/night_names.h"

#include <algorithm>
#include <cstring>

#include "counter/journal.h"
#include "counter/listing_entries.h"
#include "platform/dos/files.h"
#include "platform/process.h"

namespace {

// Records taken from TALM.DAT in one read.
constexpr std::size_t kRecordsPerRead = 2048;

// Zero makes Cover use kBudgetBytes.
std::size_t budgetForTests = 0;

// Equal for names that differ only in case: letters are hashed with their
// case bit cleared (which also merges some other bytes, harmlessly).
std::uint64_t NameHash(std::string_view name) {
    // The length goes into the seed because the mask turns a blank (0x20) into 0: without it "A"
    // and "A " would feed the same word to the hash.
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ name.size();
    std::size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, name.data() + i, 8);
        h = (h ^ (w & 0xDFDFDFDFDFDFDFDFull)) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    std::uint64_t w = 0;
    // The last zero to seven bytes are packed into one word, padded with zeros, so nothing is read
    // past the name's end.
    for (std::size_t k = 0; i < name.size(); ++i, ++k)
        w |= std::uint64_t{static_cast<unsigned char>(name[i]) & 0xDFu} << (8 * k);
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 31);
}

// The bytes a vector has written: room it has reserved but not used is not
// in memory yet.
template <typename T>
std::size_t HeldBytes(const std::vector<T>& v) {
    return v.size() * sizeof(T);
}

// The length byte is read as unsigned, so lengths of 128 to 255 come out right. The view points
// into the arena and goes stale when a later append moves it.
std::string_view TextAt(const std::vector<char>& arena, std::uint32_t at) {
    return {arena.data() + at + 1, static_cast<unsigned char>(arena[at])};
}

// One byte holds the length, so a text may have 255 bytes at most; NameTable::Add turns longer
// names away first.
void AppendText(std::vector<char>& arena, std::string_view text) {
    arena.push_back(static_cast<char>(static_cast<unsigned char>(text.size())));
    arena.insert(arena.end(), text.begin(), text.end());
}

}  // namespace

void ForEachCountRecord(std::int64_t from, std::int64_t to,
                        const std::function<bool(std::int64_t, const CountRecord&)>& each) {
    platform::RecordFile dat;
    platform::Assign(dat, kCountFileName);
    platform::CheckIo(platform::Reset(dat, kCountRecordBytes));
    platform::CheckIo(platform::Seek(dat, from));
    std::vector<std::uint8_t> block(kRecordsPerRead * kCountRecordBytes);
    bool more = true;
    for (std::int64_t at = from; at < to && more;) {
        // The last block may be shorter: 5000 records are read as 2048, 2048 and 904.
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(to - at, kRecordsPerRead));
        std::size_t done = 0;
        platform::CheckIo(platform::BlockRead(dat, block.data(), want, done));
        // A range that reaches past the file's end comes back short, and is treated as a disk read
        // error instead of being counted in part.
        if (done != want) platform::RunError(platform::DosError::kDiskReadError);
        // `at` moves with each record handed over, so the next block goes on where this one ended.
        // A false from `each` ends both loops, and the file is still closed.
        for (std::size_t k = 0; k < done && more; ++k, ++at)
            more = each(at, DecodeCountRecord(&block[k * kCountRecordBytes]));
    }
    platform::CheckIo(platform::Close(dat));
}

std::string_view CountedName(const CountRecord& r) {
    return r.nameCut ? std::string_view() : LogName(r.fileName.view());
}

std::uint32_t NameTable::Probe(std::string_view name, std::uint64_t hash, std::size_t& slot) const {
    std::size_t mask = slots_.size() - 1;
    auto tag = static_cast<std::uint32_t>(hash >> 32);
    // Linear probing, which ends because Add keeps at least a quarter of the slots free. When the
    // name is not found, `slot` is left at the free slot where Add then puts it. The tag is
    // compared first to spare most text comparisons.
    for (slot = static_cast<std::size_t>(hash) & mask;; slot = (slot + 1) & mask) {
        const Slot& s = slots_[slot];
        if (s.id == kNone) return kNone;
        if (s.tag == tag && (caseMatters_ ? NameOf(s.id) == name : SameName(NameOf(s.id), name))) return s.id;
    }
}

std::uint32_t NameTable::Find(std::string_view name) const {
    // A table with no names may have no slots either, and Probe's mask would then wrap around.
    if (at_.empty() || name.size() > kLongestName) return kNone;
    std::size_t slot = 0;
    return Probe(name, NameHash(name), slot);
}

std::uint32_t NameTable::Add(std::string_view name) {
    if (name.size() > kLongestName) return kNone;
    // At most three slots in four taken: probes stay short.
    if ((at_.size() + 1) * 4 > slots_.size() * 3) Grow();
    // Probing comes after Grow, which moves the names to other slots and would make an earlier
    // `slot` wrong. With 64 slots, 48 names fit and adding a 49th doubles the table.
    std::uint64_t hash = NameHash(name);
    std::size_t slot = 0;
    std::uint32_t id = Probe(name, hash, slot);
    if (id != kNone) return id;
    id = static_cast<std::uint32_t>(at_.size());
    at_.push_back(static_cast<std::uint32_t>(arena_.size()));
    AppendText(arena_, name);
    slots_[slot] = {id, static_cast<std::uint32_t>(hash >> 32)};
    return id;
}

std::string_view NameTable::NameOf(std::uint32_t id) const { return TextAt(arena_, at_[id]); }

std::size_t NameTable::Bytes() const { return HeldBytes(slots_) + HeldBytes(arena_) + HeldBytes(at_); }

void NameTable::Grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    old = {};
    // A slot keeps only the high half of the hash, so it is worked out again from the arena. Ids
    // stay as they are, and since the names held all differ, the first free slot will do.
    for (std::uint32_t id = 0; id < at_.size(); ++id) {
        std::uint64_t hash = NameHash(NameOf(id));
        std::size_t mask = slots_.size() - 1;
        std::size_t slot = static_cast<std::size_t>(hash) & mask;
        while (slots_[slot].id != kNone) slot = (slot + 1) & mask;
        slots_[slot] = {id, static_cast<std::uint32_t>(hash >> 32)};
    }
}

void NightNames::SetBudgetForTests(std::size_t bytes) { budgetForTests = bytes; }

std::size_t NightNames::Bytes() const {
    // A listing's matches by name come on top.
    return names_.Bytes() + HeldBytes(start_) + HeldBytes(records_) + HeldBytes(otherSpellings_) +
           HeldBytes(spellings_) + names_.size() * sizeof(std::uint32_t);
}

// base_ and to_ keep their old values: Cover looks at them only while held_ is set.
void NightNames::Clear() {
    held_ = false;
    overBudget_ = false;
    names_ = NameTable{};
    start_ = {};
    records_ = {};
    otherSpellings_ = {};
    spellings_ = {};
    matchOf_ = {};
}

void NightNames::Cover(std::int64_t from, std::int64_t to, std::size_t heldElsewhere) {
    // A range that starts later but ends at the same record is served from what is held, as
    // FirstFrom skips the earlier records. A night over budget leaves here too, so its file is not
    // read again for each listing.
    if (held_ && from >= base_ && to == to_) return;
    Clear();
    held_ = true;
    base_ = from;
    to_ = to;
    const std::size_t whole = budgetForTests ? budgetForTests : kBudgetBytes;
    // Compared before subtracting, since the unsigned difference would wrap to a huge budget.
    const std::size_t budget = heldElsewhere < whole ? whole - heldElsewhere : 0;
    const std::int64_t count = to - from;
    // Each download costs two numbers while the night is read, whatever its
    // name.
    if (count > INT32_MAX || static_cast<std::size_t>(count) * 2 * sizeof(std::uint32_t) > budget) {
        overBudget_ = true;
        return;
    }
    std::vector<std::uint32_t> nameOf;
    nameOf.reserve(static_cast<std::size_t>(count));
    std::vector<std::uint32_t>& downloads = start_;  // each name's, until they are placed
    std::size_t held = 0;
    ForEachCountRecord(from, to, [&](std::int64_t index, const CountRecord& r) {
        std::string_view name = CountedName(r);
        std::uint32_t id = name.empty() ? NameTable::kNone : names_.Add(name);
        nameOf.push_back(id);
        if (id == NameTable::kNone) return true;
        // Ids are given in rising order without gaps, so a new name's id is just the current size
        // and one push keeps the counts in step.
        if (id == downloads.size()) downloads.push_back(0);
        ++downloads[id];
        ++held;
        std::string_view logged = r.fileName.view();
        // Compared byte for byte, unlike in the table: "game.zip" after "GAME.ZIP" shares its id
        // but gets a spelling of its own. Records come in rising order, which leaves
        // otherSpellings_ sorted for the binary searches.
        if (logged != names_.NameOf(id)) {
            otherSpellings_.push_back(
                {static_cast<std::uint32_t>(index - from), static_cast<std::uint32_t>(spellings_.size())});
            AppendText(spellings_, logged);
        }
        // At every record: the table grows by doubling, and the first
        // doubling past the budget ends the read.
        overBudget_ = Bytes() + HeldBytes(nameOf) + held * sizeof(std::uint32_t) > budget;
        return !overBudget_;
    });
    if (overBudget_) {
        nameOf = {};
        // Clear resets both flags, so they are set again below to mark the range as tried and too
        // large.
        Clear();
        held_ = true;
        overBudget_ = true;
        return;
    }
    // Each name's downloads placed together, in record order.
    std::uint32_t sum = 0;
    // Turns counts into starting places: 2, 1, 3 become 0, 2, 3, and the sum 6, pushed below,
    // closes the last name's range.
    for (std::uint32_t& n : start_) {
        std::uint32_t c = n;
        n = sum;
        sum += c;
    }
    start_.push_back(sum);
    records_.resize(sum);
    // start_ serves as the write position here, so each entry ends up at its name's end, which is
    // the next name's start: 0, 2, 3, 6 become 2, 3, 6, 6.
    for (std::size_t i = 0; i < nameOf.size(); ++i)
        if (nameOf[i] != NameTable::kNone) records_[start_[nameOf[i]]++] = static_cast<std::uint32_t>(i);
    // Shifting by one place restores the starts, 0, 2, 3, 6. It runs from the back so that no
    // value is overwritten before it is copied.
    for (std::size_t i = start_.size() - 1; i > 0; --i) start_[i] = start_[i - 1];
    start_[0] = 0;
}

const std::uint32_t* NightNames::FirstFrom(std::uint32_t id, std::int64_t from) const {
    const std::uint32_t* first = records_.data() + start_[id];
    // Also keeps `from - base_` from going negative before the cast to unsigned below.
    if (from <= base_) return first;
    const std::uint32_t* end = records_.data() + start_[id + 1];
    return std::lower_bound(first, end, static_cast<std::uint32_t>(from - base_));
}

std::int64_t NightNames::DownloadsFrom(std::uint32_t id, std::int64_t from) const {
    // A name's records stand side by side, so the distance is the count; it is 0 when `from` lies
    // past the last one.
    return records_.data() + start_[id + 1] - FirstFrom(id, from);
}

std::string_view NightNames::LoggedName(std::uint32_t id, std::int64_t record) const {
    auto rel = static_cast<std::uint32_t>(record - base_);
    auto it = std::lower_bound(otherSpellings_.begin(), otherSpellings_.end(), rel,
                               [](const Spelling& s, std::uint32_t r) { return s.record < r; });
    if (it != otherSpellings_.end() && it->record == rel) return TextAt(spellings_, it->at);
    // Cover stores only spellings that differ, so a record not found there was logged as the name
    // was first added.
    return names_.NameOf(id);
}

std::string_view NightNames::LoggedName(std::uint32_t id, std::int64_t record, std::size_t& hint) const {
    return LoggedName(names_.NameOf(id), record, hint);
}

std::string_view NightNames::LoggedName(std::string_view name, std::int64_t record, std::size_t& hint) const {
    auto rel = static_cast<std::uint32_t>(record - base_);
    const std::size_t n = otherSpellings_.size();
    // `hint` is the index of the first other spelling at or after the record. It is looked up
    // afresh when it is unset, out of range, or when the walk has gone back, which shows in the
    // spelling before it being at or past this record.
    if (hint == kNoHint || hint > n || (hint > 0 && otherSpellings_[hint - 1].record >= rel)) {
        hint =
            static_cast<std::size_t>(std::lower_bound(otherSpellings_.begin(), otherSpellings_.end(), rel,
                                                      [](const Spelling& s, std::uint32_t r) { return s.record < r; }) -
                                     otherSpellings_.begin());
    } else {
        // Most often the next other spelling is the record's or a few on:
        // stepped over, then looked for by halves when it is further.
        for (int step = 0; hint < n && otherSpellings_[hint].record < rel; ++hint, ++step) {
            if (step == 8) {
                hint = static_cast<std::size_t>(
                    std::lower_bound(otherSpellings_.begin() + static_cast<std::ptrdiff_t>(hint), otherSpellings_.end(),
                                     rel, [](const Spelling& s, std::uint32_t r) { return s.record < r; }) -
                    otherSpellings_.begin());
                break;
            }
        }
    }
    // `hint` stays on the match and not past it, so asking for the same record again still finds
    // it.
    if (hint < n && otherSpellings_[hint].record == rel) return TextAt(spellings_, otherSpellings_[hint].at);
    return name;
}
