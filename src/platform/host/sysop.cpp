#include "platform/host/sysop.h"

#include <cerrno>
#include <string>
#include <unistd.h>

#include "platform/host/console.h"

namespace platform {

void WriteStandardError(std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(2, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void TellSysop(std::string_view text) {
    // The screen is written in blocks: what it showed before this line goes
    // out first, for a log that takes standard output and error together.
    console::FlushUnchecked();
    std::string line = "tallymere: ";
    line += text;
    line += '\n';
    WriteStandardError(line);
}

}  // namespace platform
