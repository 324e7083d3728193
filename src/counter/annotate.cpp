#include "counter/annotate.h"

#include <algorithm>
#include <climits>
#include <unordered_map>
#include <vector>

#include "counter/files.h"
#include "counter/import.h"
#include "counter/journal.h"
#include "counter/report.h"
#include "counter/textlines.h"
#include "platform/durable.h"
#include "platform/files.h"
#include "platform/process.h"
#include "terminal/output.h"
#include "terminal/shared_files.h"

namespace {

constexpr std::int64_t kBatchSize = 20;
constexpr std::size_t kNameColumns = 12;
constexpr std::string_view kCountWords = "Times Downloaded";
// Records taken from TALM.DAT in one read.
constexpr std::size_t kRecordsPerRead = 2048;

// What the night does to one name of TALM.DAT in this listing: `total`
// downloads, counted at the first entry line that carries the name (entry
// number `ordinal` of the listing), whose count line held `oldCount`.
struct Pending {
    std::int64_t total = 0;
    std::int64_t ordinal = -1;
    std::int32_t oldCount = 0;
};
using PendingMap = std::unordered_map<std::string, Pending>;

bool IsContinuation(std::string_view line) { return !line.empty() && line[0] == ' '; }

bool IsCountLine(std::string_view line) {
    return IsContinuation(line) && line.find(kCountWords) != std::string_view::npos;
}

// A count that stays at the largest one rather than wrapping.
std::int32_t Raised(std::int32_t count, std::int64_t by) {
    if (count == INT_MAX) return count;
    std::int64_t r = static_cast<std::int64_t>(count) + by;
    return r > INT_MAX ? INT_MAX : static_cast<std::int32_t>(r);
}

std::string MatchKey(const CountRecord& r) { return PadRight(r.fileName, kNameColumns).str(); }

// Calls `each(index, key)` for records [from, to) of TALM.DAT, in order.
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
        for (std::size_t k = 0; k < done; ++k, ++at)
            each(at, MatchKey(DecodeCountRecord(&block[k * kCountRecordBytes])));
    }
    platform::CheckIo(platform::Close(dat));
}

// The listing rewritten with every pending name counted at its first entry
// line; into `out` when it is open. Returns whether any entry matched.
bool RewriteListing(std::string_view listingPath, LineWriter* out, PendingMap& pending) {
    LineReader in;
    platform::CheckIo(OpenLines(in, listingPath));
    auto put = [&](std::string_view text) {
        if (out) PutLine(*out, text);
    };
    auto countLine = [&](std::int32_t count) { put(Concat({kCountLinePrefix, NumberText(count, 1)})); };

    bool matched = false;
    Pending* open = nullptr;  // the matched entry whose count line is still to come
    std::int64_t ordinal = 0;
    std::string line;
    while (NextLine(in, line)) {
        std::string_view d = Decided(line);
        if (IsContinuation(d)) {
            if (open && IsCountLine(d)) {
                open->oldCount = CountOfLine(d);
                countLine(Raised(open->oldCount, open->total));
                open = nullptr;
            } else {
                put(line);
            }
            continue;
        }
        if (open) {
            countLine(Raised(0, open->total));
            open = nullptr;
        }
        if (d.size() >= kNameColumns) {
            auto it = pending.find(std::string(d.substr(0, kNameColumns)));
            if (it != pending.end() && it->second.ordinal < 0) {
                it->second.ordinal = ordinal;
                it->second.oldCount = 0;
                open = &it->second;
                matched = true;
            }
        }
        put(line);
        ++ordinal;
    }
    if (open) countLine(Raised(0, open->total));
    CloseLines(in);
    return matched;
}

// The screen of the records [from, to): batch by batch, the batch's
// downloads in the order of their entries in the listing, each with its
// count as it rises. Stops after `limit` downloads; `skipFirst` leaves out
// the first one, already shown.
struct Shown {
    std::string key;
    std::int32_t count = 0;
};

void ShowCounts(std::int64_t from, std::int64_t to, PendingMap& pending, std::int64_t limit, bool skipFirst,
                Shown* first) {
    std::unordered_map<std::string, std::int32_t> running;
    std::vector<std::pair<std::int64_t, std::string>> batch;  // (entry, key) in batch order
    std::int64_t shown = 0;
    bool stop = false;
    auto flush = [&] {
        std::stable_sort(batch.begin(), batch.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [entry, key] : batch) {
            if (shown >= limit) {
                stop = true;
                break;
            }
            auto [it, fresh] = running.try_emplace(key, pending[key].oldCount);
            it->second = Raised(it->second, 1);
            if (first && shown == 0) {
                first->key = key;
                first->count = it->second;
            }
            if (skipFirst && shown == 0) {
                ++shown;
                continue;
            }
            PrintText(Concat({PadRight(key, 13), ":  "}), false);
            ReportCountRaised(key);
            PrintText(NumberText(it->second, 2), true);
            ++shown;
        }
        batch.clear();
    };
    ForEachRecord(from, to, [&](std::int64_t index, const std::string& key) {
        if (stop) return;
        auto it = pending.find(key);
        if (it != pending.end() && it->second.ordinal >= 0) batch.emplace_back(it->second.ordinal, key);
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

LineText PadRight(std::string_view text, std::size_t length) {
    LineText t = text;
    while (t.size() < length && t.size() < LineText::capacity) t += ' ';
    return t;
}

std::int32_t CountOfLine(std::string_view line) {
    std::size_t at = line.find(kCountWords);
    if (at == std::string_view::npos) return 0;
    std::string_view s = line.substr(at + kCountWords.size());
    std::size_t i = 0;
    if (i < s.size() && s[i] == ':') ++i;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) return 0;
    long long value = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return 0;
        // A count past what 32 bits hold stays at the largest one.
        if (value < INT_MAX) value = value * 10 + (s[i] - '0');
    }
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<std::int32_t>(negative ? -value : value);
}

void AnnotateListing(std::string_view listingPath, int listingIndex) {
    PrintText(Concat({"Checking ", listingPath}), true);
    ReportListingChecked(listingPath);
    if (!FileExists(listingPath)) return;
    if (!FileExists(kCountFileName)) {
        if (OnDisk(kCountFileName)) {
            // Skipping would archive the night's downloads uncounted.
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
    ForEachRecord(from, to, [&](std::int64_t, const std::string& key) { ++pending[key].total; });

    std::string scratch = ScratchBeside(listingPath, listingIndex);
    // A copy that a stopped run left half written; its intent, if it had
    // one, was settled before the night went on.
    if (OnDisk(scratch)) platform::CheckIo(platform::Erase(scratch));
    LineWriter out;
    std::uint16_t scratchError = CreateLines(out, scratch);
    bool matched = RewriteListing(listingPath, scratchError ? nullptr : &out, pending);
    if (!scratchError) FinishLines(out, false);
    if (!matched) {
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
        PendingMap one;
        one[first.key].total = 1;
        LineWriter temp;
        platform::CheckIo(CreateLines(temp, kTempFileName));
        RewriteListing(listingPath, &temp, one);
        FinishLines(temp, false);
        platform::RunError(failure);
    }

    CopyBytes(scratch, kTempFileName);
    StampAndCommit(scratch, StampOf(kTempFileName));
    if (journal.present && listingIndex >= 1) {
        // The intent also says that the listing before was replaced and the
        // import done: one journal write for each listing that changes.
        SettleIntentInMemory();
        journal.intentListing = listingIndex;
        journal.intentRecords = to;
        journal.intentScratch = platform::FExpand(scratch);
        journal.intentTarget = platform::FExpand(listingPath);
        SaveJournal();
    }
    ReplaceListing(scratch, listingPath);

    ShowCounts(from, to, pending, INT64_MAX, true, nullptr);
}
