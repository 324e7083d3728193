// The night's names: the downloads of TALM.DAT read once a night and held
// compactly, so that every listing of the night is counted from them without
// reading the file again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "counter/import.h"

// Names held in one arena, compared without ASCII case unless `caseMatters`:
// a name costs its bytes and a dozen more, not a string of its own. Ids
// are given in the order the names were first added.
class NameTable {
public:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    // Longer names match no entry: an entry is decided on its first 255
    // characters, and so is a log line.
    static constexpr std::size_t kLongestName = 255;

    explicit NameTable(bool caseMatters = false) : caseMatters_(caseMatters) {}

    // The name's id, kNone when it is not held.
    std::uint32_t Find(std::string_view name) const;
    // The name's id, made when it is new; kNone for a name too long. An
    // empty name is a name like any other here: where it names no file,
    // it is not added.
    std::uint32_t Add(std::string_view name);
    // As the name was first added.
    std::string_view NameOf(std::uint32_t id) const;
    std::size_t size() const { return at_.size(); }
    // What the table holds in memory, in bytes.
    std::size_t Bytes() const;

private:
    struct Slot {
        std::uint32_t id = kNone;
        std::uint32_t tag = 0;  // the high half of the name's hash
    };
    std::uint32_t Probe(std::string_view name, std::uint64_t hash, std::size_t& slot) const;
    void Grow();

    bool caseMatters_ = false;
    std::vector<Slot> slots_;
    std::vector<char> arena_;        // each name: its length in one byte, then its bytes
    std::vector<std::uint32_t> at_;  // where each name starts in the arena
};

// Calls `each(index, record)` for records [from, to) of TALM.DAT, in order,
// until it returns false.
void ForEachCountRecord(std::int64_t from, std::int64_t to,
                        const std::function<bool(std::int64_t, const CountRecord&)>& each);

// The name a record is counted under; empty, matching nothing, for a name
// too long for the record to hold whole.
std::string_view CountedName(const CountRecord& r);

// Records [base, to) of TALM.DAT as the listings need them: each name's
// downloads in record order, and the name each download was logged under,
// as the screen shows it. Held within a fixed budget; a night past it
// (`overBudget`) is counted listing by listing from the file instead.
class NightNames {
public:
    // The budget for what is held, in bytes.
    static constexpr std::size_t kBudgetBytes = std::size_t{48} * 1024 * 1024;
    // For tests: a smaller budget (0 puts back the usual one).
    static void SetBudgetForTests(std::size_t bytes);

    // Makes sure records [from, to) are held: reads [from, to) of TALM.DAT
    // when they are not (a night reads it once), within what is left of the
    // budget beside the `heldElsewhere` bytes the run holds for other ends.
    void Cover(std::int64_t from, std::int64_t to, std::size_t heldElsewhere = 0);
    bool overBudget() const { return overBudget_; }
    std::int64_t base() const { return base_; }

    const NameTable& names() const { return names_; }
    // Downloads of name `id` among records [from, to) (within those held).
    std::int64_t DownloadsFrom(std::uint32_t id, std::int64_t from) const;
    // Calls `each(record)` for each download of name `id` from record `from`
    // on, in order.
    template <typename Each>
    void ForEachDownload(std::uint32_t id, std::int64_t from, Each each) const {
        const std::uint32_t* p = FirstFrom(id, from);
        const std::uint32_t* end = records_.data() + start_[id + 1];
        for (; p < end; ++p) each(base_ + *p);
    }
    // The name record `record` was logged under, byte for byte.
    std::string_view LoggedName(std::uint32_t id, std::int64_t record) const;
    // The same for a walk in rising record order: `hint` (kNoHint at the
    // start) keeps the walk's place among the other spellings, so a record
    // costs a look unless other spellings lie between it and the last.
    static constexpr std::size_t kNoHint = SIZE_MAX;
    std::string_view LoggedName(std::uint32_t id, std::int64_t record, std::size_t& hint) const;
    // The same with the name of `id` (NameOf) at hand.
    std::string_view LoggedName(std::string_view name, std::int64_t record, std::size_t& hint) const;
    // One past the last record held.
    std::int64_t to() const { return to_; }

    // Room for a listing's matches by name id, kept from one listing to the
    // next.
    std::vector<std::uint32_t>& matchOf() { return matchOf_; }

private:
    const std::uint32_t* FirstFrom(std::uint32_t id, std::int64_t from) const;
    std::size_t Bytes() const;
    void Clear();

    bool held_ = false;
    bool overBudget_ = false;
    std::int64_t base_ = 0, to_ = 0;
    NameTable names_;
    // Name `id`'s downloads are records_[start_[id], start_[id + 1]), each
    // its number from base_.
    std::vector<std::uint32_t> start_;
    std::vector<std::uint32_t> records_;
    // Downloads logged under another spelling than the name's first (case,
    // trailing blanks): by record, in order, each with its spelling.
    struct Spelling {
        std::uint32_t record = 0;
        std::uint32_t at = 0;  // in spellings_: length byte, then bytes
    };
    std::vector<Spelling> otherSpellings_;
    std::vector<char> spellings_;
    std::vector<std::uint32_t> matchOf_;
};
