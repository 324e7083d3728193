/*
 * Runs a counting night by going back to the files at each step instead of carrying their contents
 * along. Import turns the log's downloads into TALM.DAT records, Annotate matches these against
 * one listing at a time, and UpdateEntry raises the count of one entry per match. Each raise goes
 * out to TEMP.FIL and back over the listing through CopyOneFile, so the lines held by Annotate are
 * stale after it and are read again. Rotate comes last, since it removes the log and the records
 * that the earlier steps read. Paths and the current listing are shared through the globals config
 * and driver.
 */
#include "counter/stepwise_reference.h"

#include <climits>
#include <string>
#include <vector>

#include "counter/annotate.h"
#include "counter/config.h"
#include "counter/driver.h"
#include "counter/files.h"
#include "counter/import.h"
#include "counter/listing_entries.h"
#include "platform/dos/files.h"
#include "platform/process.h"
#include "terminal/output.h"
#include "terminal/shared_files.h"

namespace {

const std::string kPrefix(kCountLinePrefix);

// The copy back over the listing as the stepwise run made it: beside the
// listing first, then in its place, with TEMP.FIL's stamp, only when the
// drive has more room than the copy needs.
constexpr std::size_t kCopyBlock = 5120;
// Returns false only when the free space is refused, and the destination is then untouched; failed
// file calls go to CheckIo instead. The source's attributes are cleared for the copy and put back
// on both outcomes.
bool CopyOneFile(std::string_view source, std::string_view destination) {
    std::uint8_t attr = 0;
    platform::CheckIo(platform::GetFAttr(source, attr));
    platform::CheckIo(platform::SetFAttr(source, 0));

    platform::RecordFile src;
    platform::Assign(src, source);
    // A record size of 1 makes FileSize and BlockRead count in bytes, so the size can be compared
    // with the free space below.
    platform::CheckIo(platform::Reset(src, 1));
    std::uint32_t stamp = 0;
    platform::CheckIo(platform::GetFTime(src, stamp));
    std::int64_t size = 0;
    platform::CheckIo(platform::FileSize(src, size));

    bool copied = false;
    // Asks about the destination's drive, where the scratch file will be written. A 5120-byte
    // source needs at least 5121 free bytes.
    std::int64_t room = platform::DiskFree(DriveOfPath(destination));
    // Strictly smaller: an exact fit is refused, as is a drive that cannot
    // tell its free space.
    if (room >= 0 && size < room) {
        // The bytes go beside the destination first and take its place in one
        // rename, so a failed or refused copy never leaves it half written.
        std::string dir, name, ext;
        platform::FSplit(platform::FExpand(destination), dir, name, ext);
        // Placed in the destination's own directory so that the final rename stays on one drive.
        std::string scratch = dir + std::string("TALMCOPY.$$$");
        platform::RecordFile dst;
        platform::Assign(dst, scratch);
        platform::CheckIo(platform::Rewrite(dst, 1));
        // A copy that fails part-way ends the run; the scratch goes with it.
        struct ScratchRemover {
            platform::RecordFile& file;
            bool keep = false;
            ~ScratchRemover() {
                if (keep) return;
                // Taken before the assignment below, which replaces file.name along with the rest
                // of the record.
                std::string name = file.name;
                file = platform::RecordFile{};
                (void)platform::Erase(name);  // the run is already ending with the copy's error
            }
        } remover{dst};
        std::vector<char> block(kCopyBlock);
        for (;;) {
            std::size_t got = 0, put = 0;
            platform::CheckIo(platform::BlockRead(src, block.data(), kCopyBlock, got));
            platform::CheckIo(platform::BlockWrite(dst, block.data(), got, put));
            // A short block marks the end. A source of exactly 10240 bytes takes a third round
            // that reads and writes nothing.
            if (got < kCopyBlock) break;
        }
        // Set after the last block, because a later write would move the file's time on again.
        platform::CheckIo(platform::SetFTime(dst, stamp));
        platform::CheckIo(platform::Close(dst));
        platform::CheckIo(platform::ReplaceFile(scratch, destination));
        // Set only after the rename has succeeded, so a failed replacement still removes the
        // scratch file.
        remover.keep = true;
        copied = true;
    }
    platform::CheckIo(platform::Close(src));
    platform::CheckIo(platform::SetFAttr(source, attr));
    return copied;
}

// The file by DOS text rules, read afresh at every step: its lines whole,
// each with its own end, and the bytes from a Ctrl-Z on.
struct Line {
    std::string text;
    // CR LF, CR or LF as found, or empty for a last line that has none.
    std::string end;
};
struct Listing {
    std::vector<Line> lines;
    // Starts with the Ctrl-Z itself; empty when the file has none.
    std::string tail;
};

// WriteListing puts text, ends and tail together again, so an unchanged Listing gives back the
// same bytes.
Listing ReadListing(const std::string& path) {
    platform::RecordFile f;
    platform::Assign(f, path);
    // Must come before Reset, which opens the file with the mode set here.
    platform::FileMode() = {platform::Access::kRead, platform::Sharing::kDenyNone};
    platform::CheckIo(platform::Reset(f, 1));
    std::string bytes;
    for (;;) {
        char block[4096];
        std::size_t got = 0;
        platform::CheckIo(platform::BlockRead(f, block, sizeof block, got));
        if (got == 0) break;
        bytes.append(block, got);
    }
    platform::CheckIo(platform::Close(f));
    Listing l;
    // Without a Ctrl-Z, find gives npos, the largest value, and min falls back to the file's size.
    std::size_t stop = std::min(bytes.find('\x1A'), bytes.size());
    l.tail = bytes.substr(stop);
    for (std::size_t i = 0; i < stop;) {
        Line line;
        while (i < stop && bytes[i] != '\r' && bytes[i] != '\n') line.text += bytes[i++];
        // Testing CR before LF takes CR LF as one end but LF CR as two: "a\n\rb" gives "a", an
        // empty line and "b". Each round uses up at least one byte, so the loop ends.
        if (i < stop && bytes[i] == '\r') line.end += bytes[i++];
        if (i < stop && bytes[i] == '\n') line.end += bytes[i++];
        l.lines.push_back(line);
    }
    return l;
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    for (const Line& l : ReadListing(path).lines) lines.push_back(l.text);
    return lines;
}

void WriteListing(const std::string& path, const Listing& l) {
    std::string bytes;
    for (const Line& line : l.lines) bytes += line.text + line.end;
    bytes += l.tail;
    platform::RecordFile f;
    platform::Assign(f, path);
    platform::CheckIo(platform::Rewrite(f, 1));
    std::size_t done = 0;
    platform::CheckIo(platform::BlockWrite(f, bytes.data(), bytes.size(), done));
    platform::CheckIo(platform::Close(f));
}

// Matching and parsing see only these first 255 characters, while rewriting works on the whole
// line. Being a prefix, the cut line has the same offsets as the full one.
std::string Cut(const std::string& line) { return line.substr(0, 255); }
bool Continuation(const std::string& line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }
// The phrase must lie wholly within the first 255 characters, on a line that starts with a blank
// or TAB.
bool CountLine(const std::string& line) {
    return Continuation(Cut(line)) && Cut(line).find("Times Downloaded") != std::string::npos;
}
// Empty for a line that starts with a blank or TAB; the whole line when it has neither.
std::string FirstWord(const std::string& line) { return line.substr(0, line.find_first_of(" \t")); }
// Changes ASCII a to z only; other bytes, such as accented letters of a DOS code page, must match
// exactly.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}
// The name a record counts under: the log's name without its filling
// blanks, in upper case; empty (matching nothing) for one cut short.
std::string KeyOf(const CountRecord& r) {
    if (r.nameCut) return "";
    std::string name = r.fileName.str();
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return Upper(name);
}

// An entry's bracket counter, "[" blanks digits "]" after the name and
// blanks or TABs: where its digits stand and the count they hold.
struct Bracket {
    bool found = false;
    // Offsets of the two brackets themselves, valid only when found is true.
    std::size_t open = 0, close = 0;
    long long count = 0;
};
Bracket BracketOf(const std::string& line) {
    Bracket b;
    std::size_t i = FirstWord(line).size();
    std::size_t afterName = i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Refuses a line without a name at its start, and a "[" that touches the name.
    if (afterName == 0 || i == afterName || i >= line.size() || line[i] != '[') return b;
    std::size_t close = line.find(']', i);
    if (close == std::string::npos) return b;
    std::string inside = line.substr(i + 1, close - i - 1);
    std::size_t k = inside.find_first_not_of(' ');
    // Blanks may only lead: "[ 12]" is a counter, while "[12 ]", "[]" and "[  ]" are not.
    if (k == std::string::npos || inside.find_first_not_of("0123456789", k) != std::string::npos) return b;
    b.found = true;
    b.open = i;
    b.close = close;
    // The cap keeps the next multiplication by ten from overflowing, yet lies far above INT_MAX,
    // so an overlong number still reads as being at the limit.
    for (char c : inside.substr(k)) b.count = std::min<long long>(b.count * 10 + (c - '0'), LLONG_MAX / 20);
    return b;
}

// One download more in the brackets.
std::string RaiseBracket(const std::string& line, const Bracket& b) {
    // A count at the limit stays as written.
    if (b.count >= INT_MAX) return line;
    std::string inside = line.substr(b.open + 1, b.close - b.open - 1);
    std::string digits = inside.substr(inside.find_first_not_of(' '));
    std::string number = std::to_string(b.count + 1);
    // Zero filling is kept, and otherwise blanks fill the old width: "[007]" becomes "[008]" and
    // "[  9]" becomes "[ 10]". A lone "0" is no filling and becomes "1".
    bool zeros = digits.size() > 1 && digits[0] == '0';
    while (zeros && number.size() < digits.size()) number = "0" + number;
    while (number.size() < inside.size()) number = " " + number;
    std::string rest = line.substr(b.close + 1);
    // A number that outgrows its brackets takes one of the blanks after them, if at least one is
    // left: "[9]  x" becomes "[10] x" and the text stays in its column.
    if (number.size() > inside.size() && rest.size() >= 2 && rest[0] == ' ' && rest[1] == ' ') rest.erase(0, 1);
    return line.substr(0, b.open + 1) + number + "]" + rest;
}

// The line must contain the phrase, as UpdateEntry makes sure through CountLine; the 16 is the
// phrase's length. Anything but an optional colon, blanks, a sign and digits up to the end gives
// 0, so "Times Downloaded: 12 x" counts as 0.
std::int32_t CountOf(const std::string& full) {
    std::string line = Cut(full);
    std::size_t at = line.find("Times Downloaded");
    std::string s = line.substr(at + 16);
    std::size_t i = 0;
    if (i < s.size() && s[i] == ':') ++i;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) return 0;
    long long v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return 0;
        // Growth stops at INT_MAX, so v cannot overflow, but the loop goes on because a later
        // non-digit must still turn the result into 0.
        if (v < INT_MAX) v = v * 10 + (s[i] - '0');
    }
    if (v > INT_MAX) v = INT_MAX;
    return static_cast<std::int32_t>(negative ? -v : v);
}

// A line of the comma log, by the comma steps of its format: a download
// when its second character is "D"; the date after the second comma (or
// the line's start without its first comma), the name between the fourth
// and the fifth.
LogLine StepwiseCommaLine(std::string_view line) {
    LogLine l;
    if (line.size() < 2 || line[1] != 'D') return l;
    l.kind = LogLineKind::kDownload;
    constexpr std::size_t npos = std::string_view::npos;
    std::size_t first = line.find(',');
    std::size_t second = first == npos ? npos : line.find(',', first + 1);
    // With fewer than two commas the text comes from the line's start: "(D),08-14-2026" loses its
    // comma and gives "(D)08-14-2", with no name.
    if (second == npos) {
        std::string s(line);
        if (first != npos) s.erase(first, 1);
        l.logText = std::string_view(s).substr(0, 10);
        return l;
    }
    l.logText = line.substr(second + 1, 10);
    std::size_t third = line.find(',', second + 1);
    std::size_t fourth = third == npos ? npos : line.find(',', third + 1);
    std::size_t fifth = fourth == npos ? npos : line.find(',', fourth + 1);
    // For "(D),ANN,08-14-2026,21:05,B.ZIP,Z" the text is "08-14-2026" and the name "B.ZIP".
    // Without a fifth comma the line is still a download, but its name is not set.
    if (fifth != npos) l.name = line.substr(fourth + 1, fifth - fourth - 1);
    return l;
}

const LogFormat kStepwiseCommaLog{.name = "comma", .read = StepwiseCommaLine};

void Import(const LogFormat& format) {
    std::vector<std::string> log = ReadLines(config.downloadLogPath.str());
    PrintText("Reading from DOWNLOAD.TXT file and converting to DATA files", true);
    PrintText("", true);
    PrintText("Working", false);
    int step = 0;
    for (const auto& full : log) {
        ++step;
        if (step == 1 || step == 3 || step == 6 || step == 9) PrintText(".", false);
        if (step == 10 || step == 13 || step == 16 || step == 19) PrintText("\b \b", false);
        if (step == 20) step = 0;
        std::string line = Cut(full);
        LogLine download = format.read(line);
        if (download.kind != LogLineKind::kDownload) continue;
        CountRecord r;
        r.fileName = download.name.substr(0, kRecordNameChars);
        // Remembers that the name was longer than the record holds, so that KeyOf matches nothing
        // instead of an entry that equals the shortened name.
        r.nameCut = download.name.size() > kRecordNameChars;
        r.logText = download.logText;
        auto bytes = EncodeCountRecord(r);
        platform::RecordFile dat;
        platform::Assign(dat, "TALM.DAT");
        // A TALM.DAT that is already there is added to, so its earlier records are counted as
        // well.
        OpenAction action = FileExists("TALM.DAT") ? OpenAction::kOpen : OpenAction::kCreate;
        (void)OpenShared(dat, kCountRecordBytes, {platform::Access::kWrite, platform::Sharing::kDenyAll}, action);
        std::int64_t records = 0;
        platform::CheckIo(platform::FileSize(dat, records));
        // The file size is in records here, and seeking to it puts the new record after the last
        // one.
        platform::CheckIo(platform::Seek(dat, records));
        std::size_t done = 0;
        platform::CheckIo(platform::BlockWrite(dat, bytes.data(), 1, done));
        platform::CheckIo(platform::Close(dat));
    }
}

// lineNumber counts from 1 and must name an existing line. Copying up to and including it leaves
// the entry as the last line of out, where the bracket is looked for and changed.
void UpdateEntry(const std::string& listing, std::size_t lineNumber) {
    Listing in = ReadListing(listing), out;
    out.tail = in.tail;
    std::size_t i = 0;
    for (; i < lineNumber && i < in.lines.size(); ++i) out.lines.push_back(in.lines[i]);
    Bracket b = BracketOf(Cut(out.lines.back().text));
    // A bracket counter wins: the lines below it are then copied as they are, including a count
    // line.
    if (b.found) {
        out.lines.back().text = RaiseBracket(out.lines.back().text, b);
        std::int32_t n = b.count >= INT_MAX ? INT_MAX : static_cast<std::int32_t>(b.count + 1);
        PrintText(NumberText(n, 2), true);
        for (; i < in.lines.size(); ++i) out.lines.push_back(in.lines[i]);
    } else {
        // Passes over the entry's description. The search stops at the count line or at the next
        // line that is no continuation, so another entry's count is not touched.
        while (i < in.lines.size() && Continuation(Cut(in.lines[i].text)) && !CountLine(in.lines[i].text))
            out.lines.push_back(in.lines[i++]);
        // Still being on a continuation means that the loop above stopped at a count line.
        if (i < in.lines.size() && Continuation(Cut(in.lines[i].text))) {
            std::int32_t c = CountOf(in.lines[i].text);
            std::int32_t n = c == INT_MAX ? c : c + 1;
            // The count line is built anew and keeps only its line end; other text on the old line
            // is dropped.
            out.lines.push_back({kPrefix + NumberText(n, 1).str(), in.lines[i++].end});
            PrintText(NumberText(n, 2), true);
        } else {
            // The new line takes the end of the one before it; one that had
            // none (the last) gets the file's first.
            Line& before = out.lines.back();
            // Saved before it is changed. If the entry ends the file without a line end, it gets
            // one and the new count line has none, so the file still ends without one. CR LF
            // serves when no line has an end.
            std::string end = before.end;
            if (end.empty()) {
                before.end = "\r\n";
                for (const Line& l : in.lines)
                    if (!l.end.empty()) {
                        before.end = l.end;
                        break;
                    }
            }
            out.lines.push_back({kPrefix + "1", end});
            PrintText(" 1", true);
        }
        for (; i < in.lines.size(); ++i) out.lines.push_back(in.lines[i]);
    }
    WriteListing("TEMP.FIL", out);

    std::uint8_t attr = 0;
    platform::CheckIo(platform::GetFAttr(listing, attr));
    // Checked here because CopyOneFile looks only at the attributes of its source, TEMP.FIL.
    if (attr & platform::Attr::kReadOnly) platform::RunError(platform::DosError::kAccessDenied);
    if (!CopyOneFile("TEMP.FIL", listing)) platform::RunError(platform::DosError::kDiskWriteError);
}

void Annotate(const std::string& listing) {
    PrintText(Concat({"Checking ", listing}), true);
    if (!FileExists(listing) || !FileExists("TALM.DAT")) return;
    // The index runs on across batches: 45 records are taken as 20, 20 and 5, with a scan of the
    // listing for each batch.
    for (std::int64_t index = 0;;) {
        platform::RecordFile dat;
        platform::Assign(dat, "TALM.DAT");
        platform::FileMode() = {platform::Access::kRead, platform::Sharing::kDenyNone};
        platform::CheckIo(platform::Reset(dat, kCountRecordBytes));
        std::int64_t records = 0;
        platform::CheckIo(platform::FileSize(dat, records));
        if (index >= records) {
            // TALM.DAT is closed on this way out too; otherwise it is closed before the listing is
            // touched.
            platform::CheckIo(platform::Close(dat));
            break;
        }
        std::vector<CountRecord> batch;
        while (batch.size() < 20 && index < records) {
            std::uint8_t bytes[kCountRecordBytes];
            std::size_t done = 0;
            platform::CheckIo(platform::Seek(dat, index++));
            platform::CheckIo(platform::BlockRead(dat, bytes, 1, done));
            batch.push_back(DecodeCountRecord(bytes));
        }
        platform::CheckIo(platform::Close(dat));

        std::vector<std::string> lines = ReadLines(listing);
        for (std::size_t n = 0; n < lines.size(); ++n) {
            std::string line = Cut(lines[n]);
            // Only entry lines are matched. An empty line gets through but matches nothing, since
            // records with an empty key are passed over.
            if (Continuation(line)) continue;
            std::string name = Upper(FirstWord(line));
            for (std::size_t k = 0; k < batch.size();) {
                std::string key = KeyOf(batch[k]);
                if (key.empty() || key != name) {
                    ++k;
                    continue;
                }
                PrintText(Concat({PadRight(batch[k].fileName, 13), ":  "}), false);
                // The next record moves into place k, so k stays and several downloads of one file
                // are all counted here. A later entry of the same name in this listing finds none
                // left in the batch. Other listings read TALM.DAT afresh and can count the same
                // records.
                batch.erase(batch.begin() + static_cast<std::ptrdiff_t>(k));
                UpdateEntry(listing, n + 1);
                // A new count line goes in below the entry, so n still points at the entry while
                // the lines after it may have moved.
                lines = ReadLines(listing);
            }
        }
    }
}

void Rotate() {
    std::vector<std::string> log = ReadLines(config.downloadLogPath.str());
    platform::TextFile archive;
    platform::Assign(archive, "OLDDLS.TXT");
    // AppendText needs an existing file, so a missing archive is first created empty.
    if (!FileExists("OLDDLS.TXT")) {
        platform::CheckIo(platform::RewriteText(archive));
        platform::CheckIo(platform::CloseText(archive));
    }
    platform::CheckIo(platform::AppendText(archive));
    for (const auto& l : log) platform::CheckIo(platform::WriteLine(archive, l));
    platform::CheckIo(platform::CloseText(archive));
    // The log goes only after the archive holding its lines has been closed.
    platform::CheckIo(platform::Erase(config.downloadLogPath));
    // Left in place, the records would be counted again on the next night. A night without
    // downloads may have no such file.
    if (FileExists("TALM.DAT")) platform::CheckIo(platform::Erase("TALM.DAT"));
}

}  // namespace

const LogFormat& StepwiseCommaLog() { return kStepwiseCommaLog; }

void StepwiseNight(const LogFormat& log) {
    // Must come first: Import takes the log's path from config, and the loop takes the listings
    // from it.
    ReadConfiguration();
    Import(log);
    PrintText("", true);
    for (driver.listingIndex = 1; driver.listingIndex <= config.listingCount; ++driver.listingIndex) {
        driver.listingPath = config.listingPaths[static_cast<std::size_t>(driver.listingIndex - 1)];
        // The path is tested again after the search, so a listing that is still missing is skipped
        // and the night goes on with the next.
        if (!FileExists(driver.listingPath)) SearchDisk(driver.listingPath);
        if (FileExists(driver.listingPath)) Annotate(driver.listingPath.str());
    }
    Rotate();
}
