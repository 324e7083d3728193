#include "counter/log_reader.h"

#include <iterator>

// Each reader is defined in its format's own file.
LogLine ReadCommaLogLine(std::string_view line);

namespace {

constexpr LogFormat kLogFormats[] = {
    {.name = "comma", .read = ReadCommaLogLine},
};

}  // namespace

const LogFormat& CommaLog() { return kLogFormats[0]; }

const LogFormat* FindLogFormat(std::string_view name) {
    for (const LogFormat& f : kLogFormats)
        if (AsciiUpper(f.name) == AsciiUpper(name)) return &f;
    return nullptr;
}
