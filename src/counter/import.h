// The download log's import: every download line of DOWNLOAD.TXT becomes one
// 106-byte CountRecord appended to TALM.DAT.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/text.h"

constexpr std::size_t kCountRecordBytes = 106;

struct CountRecord {
    Text<12> fileName;
    Text<10> logText;
    // reservedText is always empty and reservedWord always 0.
};

std::array<std::uint8_t, kCountRecordBytes> EncodeCountRecord(const CountRecord& r);
CountRecord DecodeCountRecord(const std::uint8_t* bytes);

// Builds the record of a download line (one whose second character is "D").
CountRecord RecordOfLogLine(std::string_view line);

void ImportDownloadLog();
