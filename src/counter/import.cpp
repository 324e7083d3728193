#include "counter/import.h"

#include <algorithm>

#include "counter/config.h"
#include "counter/report.h"
#include "platform/files.h"
#include "platform/process.h"
#include "terminal/output.h"
#include "terminal/shared_files.h"

namespace {

constexpr std::size_t kFileNameAt = 0, kLogTextAt = 13, kReservedTextAt = 24, kReservedWordAt = 104;

void PutText(std::uint8_t* at, std::string_view text) {
    at[0] = static_cast<std::uint8_t>(text.size());
    std::copy(text.begin(), text.end(), at + 1);
}

void ShowProgress(int step) {
    switch (step) {
        case 1: case 3: case 6: case 9: PrintText(".", false); break;
        case 10: case 13: case 16: case 19: PrintText("\b \b", false); break;
        default: break;
    }
}

}  // namespace

std::array<std::uint8_t, kCountRecordBytes> EncodeCountRecord(const CountRecord& r) {
    std::array<std::uint8_t, kCountRecordBytes> bytes{};
    PutText(bytes.data() + kFileNameAt, r.fileName);
    PutText(bytes.data() + kLogTextAt, r.logText);
    bytes[kReservedTextAt] = 0;
    bytes[kReservedWordAt] = 0;
    bytes[kReservedWordAt + 1] = 0;
    return bytes;
}

CountRecord DecodeCountRecord(const std::uint8_t* bytes) {
    CountRecord r;
    auto text = [&](std::size_t at, std::size_t capacity) {
        std::size_t n = std::min<std::size_t>(bytes[at], capacity);
        return std::string_view(reinterpret_cast<const char*>(bytes + at + 1), n);
    };
    r.fileName = text(kFileNameAt, 12);
    r.logText = text(kLogTextAt, 10);
    return r;
}

CountRecord RecordOfLogLine(std::string_view line) {
    // The fields are found as the log's own format puts them: the ten
    // characters after the second comma, and the fifth comma-separated field.
    std::size_t commas[5];
    int found = 0;
    for (std::size_t i = 0; i < line.size() && found < 5; ++i)
        if (line[i] == ',') commas[found++] = i;

    CountRecord r;
    if (found >= 2) {
        r.logText = line.substr(commas[1] + 1, 10);
    } else {
        std::string withoutComma(line);
        if (found == 1) withoutComma.erase(commas[0], 1);
        r.logText = std::string_view(withoutComma).substr(0, 10);
    }
    if (found >= 5) r.fileName = line.substr(commas[3] + 1, commas[4] - commas[3] - 1);
    return r;
}

void ImportDownloadLog() {
    platform::TextFile log;
    platform::Assign(log, config.downloadLogPath);
    platform::CheckIo(platform::ResetText(log));

    PrintText("Reading from DOWNLOAD.TXT file and converting to DATA files", true);
    PrintText("", true);
    PrintText("Working", false);
    int step = 0;
    for (;;) {
        bool atEnd;
        platform::CheckIo(platform::EofText(log, atEnd));
        if (atEnd) break;
        ++step;
        ShowProgress(step);
        if (step == 20) step = 0;

        LineText line;
        platform::CheckIo(platform::ReadLine(log, line));
        ReportLogLineRead();
        if (line.size() < 2 || line[1] != 'D') continue;

        CountRecord record = RecordOfLogLine(line);
        ReportDownloadRecorded(record.fileName);
        auto bytes = EncodeCountRecord(record);
        // One open, write and close per download, so each record is on disk
        // as soon as its line has been read.
        platform::RecordFile dat;
        platform::Assign(dat, "TALM.DAT");
        std::uint8_t action = FileExists("TALM.DAT") ? OpenAction::kOpen : OpenAction::kCreate;
        // Not checked here: a count file that cannot be opened ends the run
        // at its first use, as "file not open".
        (void)OpenShared(dat, kCountRecordBytes, {platform::Access::kWrite, platform::Sharing::kDenyAll}, action);
        std::int64_t records = 0;
        platform::CheckIo(platform::FileSize(dat, records));
        platform::CheckIo(platform::Seek(dat, records));
        std::size_t done = 0;
        platform::CheckIo(platform::BlockWrite(dat, bytes.data(), 1, done));
        platform::CheckIo(platform::Close(dat));
    }
    platform::CheckIo(platform::CloseText(log));
}
