#include "counter/annotate.h"

#include <array>
#include <climits>

#include "counter/files.h"
#include "counter/import.h"
#include "counter/report.h"
#include "platform/files.h"
#include "platform/process.h"
#include "terminal/output.h"
#include "terminal/shared_files.h"

namespace {

constexpr int kBatchSize = 20;
constexpr std::size_t kNameColumns = 12;

struct AnnotateState {
    std::array<CountRecord, kBatchSize> recordBatch{};
    std::int16_t batchCount = 0;
    // Wider than the original's 16 bits, so long files and big count files
    // are handled whole.
    std::int32_t recordIndex = 0;
    std::int32_t lineNumber = 0;
};

bool IsContinuation(std::string_view line) { return !line.empty() && line[0] == ' '; }

bool MentionsCount(std::string_view line) {
    return line.find("Downloaded") != std::string_view::npos || line.find("Times") != std::string_view::npos;
}

bool Matches(const CountRecord& r, std::string_view line) {
    return line.size() >= kNameColumns && line.substr(0, kNameColumns) == r.fileName.view();
}

bool AtEnd(platform::TextFile& f) {
    bool atEnd;
    platform::CheckIo(platform::EofText(f, atEnd));
    return atEnd;
}

LineText Next(platform::TextFile& f) {
    LineText line;
    platform::CheckIo(platform::ReadLine(f, line));
    return line;
}

void OpenListing(platform::TextFile& f, std::string_view path) {
    platform::Assign(f, path);
    platform::CheckIo(platform::ResetText(f));
}

}  // namespace

LineText PadRight(std::string_view text, std::size_t length) {
    LineText t = text;
    while (t.size() < length && t.size() < LineText::capacity) t += ' ';
    return t;
}

std::int32_t CountOfLine(std::string_view line) {
    if (line.size() <= kCountLinePrefix.size()) return 0;
    std::string_view s = line.substr(kCountLinePrefix.size());
    std::size_t i = 0;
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

void AnnotateListing(std::string_view listingPath) {
    PrintText(Concat({"Checking ", listingPath}), true);
    ReportListingChecked(listingPath);
    if (!FileExists(listingPath)) return;
    if (!FileExists("TALM.DAT")) return;

    AnnotateState s;
    platform::RecordFile dat;
    platform::Assign(dat, "TALM.DAT");
    platform::CheckIo(platform::Reset(dat, kCountRecordBytes));
    for (;;) {
        std::int64_t records = 0;
        platform::CheckIo(platform::FileSize(dat, records));
        if (s.recordIndex >= records) break;

        s.batchCount = 0;
        while (s.batchCount < kBatchSize && s.recordIndex < records) {
            std::array<std::uint8_t, kCountRecordBytes> bytes{};
            std::size_t done = 0;
            platform::CheckIo(platform::Seek(dat, s.recordIndex));
            platform::CheckIo(platform::BlockRead(dat, bytes.data(), 1, done));
            if (done != 1) platform::RunError(platform::DosError::kDiskReadError);
            s.recordBatch[static_cast<std::size_t>(s.batchCount)] = DecodeCountRecord(bytes.data());
            ++s.batchCount;
            ++s.recordIndex;
        }
        for (int k = 0; k < s.batchCount; ++k) {
            CountRecord& r = s.recordBatch[static_cast<std::size_t>(k)];
            r.fileName = Text<12>(PadRight(r.fileName, kNameColumns));
        }

        platform::TextFile listing;
        OpenListing(listing, listingPath);
        s.lineNumber = 0;
        while (!AtEnd(listing)) {
            LineText line = Next(listing);
            ++s.lineNumber;
            if (IsContinuation(line)) continue;
            int k = 0;
            while (k < s.batchCount) {
                if (!Matches(s.recordBatch[static_cast<std::size_t>(k)], line)) {
                    ++k;
                    continue;
                }
                PrintText(Concat({PadRight(s.recordBatch[static_cast<std::size_t>(k)].fileName, 13), ":  "}), false);
                ReportCountRaised(s.recordBatch[static_cast<std::size_t>(k)].fileName);
                for (int j = k; j + 1 < s.batchCount; ++j)
                    s.recordBatch[static_cast<std::size_t>(j)] = s.recordBatch[static_cast<std::size_t>(j + 1)];
                --s.batchCount;
                platform::CheckIo(platform::CloseText(listing));
                UpdateListingEntry(listingPath, s.lineNumber);
                // Back to just after the matched entry line in the new listing.
                OpenListing(listing, listingPath);
                for (std::int32_t n = 0; n < s.lineNumber && !AtEnd(listing); ++n) Next(listing);
            }
        }
        platform::CheckIo(platform::CloseText(listing));
    }
    platform::CheckIo(platform::Close(dat));
}

void UpdateListingEntry(std::string_view listingPath, std::int32_t lineNumber) {
    platform::TextFile listing, temp;
    OpenListing(listing, listingPath);
    platform::Assign(temp, kTempFileName);
    platform::CheckIo(platform::RewriteText(temp));

    for (std::int32_t n = 0; n < lineNumber && !AtEnd(listing); ++n)
        platform::CheckIo(platform::WriteLine(temp, Next(listing)));

    bool held = false;
    LineText heldLine;
    while (!AtEnd(listing)) {
        LineText line = Next(listing);
        if (IsContinuation(line) && !MentionsCount(line)) {
            platform::CheckIo(platform::WriteLine(temp, line));
            continue;
        }
        held = true;
        heldLine = line;
        break;
    }

    if (held && IsContinuation(heldLine)) {
        std::int32_t count = CountOfLine(heldLine);
        std::int32_t newCount = count == INT_MAX ? count : count + 1;
        platform::CheckIo(platform::WriteLine(temp, Concat({kCountLinePrefix, NumberText(newCount, 1)})));
        PrintText(NumberText(newCount, 2), true);
    } else {
        platform::CheckIo(platform::WriteLine(temp, Concat({kCountLinePrefix, "1"})));
        if (held) platform::CheckIo(platform::WriteLine(temp, heldLine));
        PrintText(" 1", true);
    }

    while (!AtEnd(listing)) platform::CheckIo(platform::WriteLine(temp, Next(listing)));
    platform::CheckIo(platform::CloseText(listing));
    platform::CheckIo(platform::CloseText(temp));
    ReplaceListing(listingPath);
}
