// One log reader on any line: it never fails, and what it says holds.
// Built once for every format, named by TALLYMERE_LOG_FORMAT.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "counter/log_reader.h"

namespace {

bool Inside(std::string_view part, std::string_view line) {
    return part.empty() || (part.data() >= line.data() && part.data() + part.size() <= line.data() + line.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const LogFormat* format = FindLogFormat(TALLYMERE_LOG_FORMAT);
    if (!format) std::abort();
    // The night hands a reader one line of at most 255 characters.
    if (size > 255) size = 255;
    std::string_view line(reinterpret_cast<const char*>(data), size);
    LogLine l = format->read(line);
    if (!Inside(l.name, line) || !Inside(l.path, line)) std::abort();
    if ((l.kind == LogLineKind::kMalformed) != !l.problem.empty()) std::abort();
    if (l.kind != LogLineKind::kDownload && (!l.name.empty() || !l.path.empty())) std::abort();
    if (!l.path.empty() && LeafOfPath(l.path) != l.name) std::abort();
    return 0;
}
