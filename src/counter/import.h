// The download log's import: every download line of DOWNLOAD.TXT, as its
// format's reader finds it, becomes one 106-byte CountRecord appended to
// TALM.DAT.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "counter/log_reader.h"

constexpr std::size_t kCountRecordBytes = 106;

// A name of up to 12 characters (any DOS 8.3 name) sits in the record's
// name field. A longer one (listings on Linux hosts name files
// freely) keeps its first 12 characters there and the rest in the reserved
// field, so a reader that knows only the name field still sees its start.
constexpr std::size_t kNameFieldChars = 12;
constexpr std::size_t kRecordNameChars = 91;

struct CountRecord {
    Text<kRecordNameChars> fileName;
    Text<10> logText;
    // The log named a file longer than kRecordNameChars: the record keeps
    // its start and matches no entry.
    bool nameCut = false;
    // Otherwise reservedText holds only a long name's rest and reservedWord
    // is 0.
};

std::array<std::uint8_t, kCountRecordBytes> EncodeCountRecord(const CountRecord& r);
CountRecord DecodeCountRecord(const std::uint8_t* bytes);

// The record of a download its log's reader found.
CountRecord RecordOfDownload(const LogLine& download);

// The record of a download line of the comma log.
CountRecord RecordOfLogLine(std::string_view line);

// The same as RecordOfDownload, straight into the record's 106 bytes at
// `bytes`; the name the line gives, whole, and whether it is too long for
// the record.
struct LoggedName {
    std::string_view name;
    bool cut = false;
};
LoggedName EncodeDownload(const LogLine& download, std::uint8_t* bytes);

// Whether a download the log gives by `path` (LogLine::path) is counted:
// a DOS path or a bare name counts by its last part; a host path (one that
// starts with "/") only when it lies under a mapped drive. The disk is not
// consulted.
bool LoggedPathCounts(std::string_view path);

// Imports the log DLST names, read as `format`.
void ImportDownloadLog(const LogFormat& format = CommaLog());
