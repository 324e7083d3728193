#include "terminal/output.h"

#include <string>

#include "platform/host/console.h"
#include "platform/process.h"
#include "serial/link.h"
#include "session/session.h"
#include "terminal/console.h"

OutputUnit output;

namespace {

// Handed down when the program loads, before any text can go to the caller.
const bool deadLineExitHandedDown = (SetDeadLineExit(TimeoutExit), true);

}  // namespace

void PrintText(std::string_view text, bool newLine) {
    LineText copy = LineText::Cut(text);
    if (newLine) copy += "\r\n";
    if (!session.localMode) SendRemoteText(copy);
    if (session.localMode || session.localEcho) {
        if (session.quietLocal) {
            for (std::size_t i = copy.size(); i-- > 0;)
                if (copy[i] == '\a') copy.Erase(i, 1);
        }
        WriteLocalText(copy);
    }
}

void SendRemoteText(std::string_view text) {
    for (char c : text) SendChar(c);
}

void WriteLocalText(std::string_view text) {
    std::uint16_t rc = output.localDisplay == LocalDisplay::kStandardOutput ? platform::console::WriteStdout(text)
                                                                            : platform::console::Write(text);
    platform::CheckIo(rc);
}

void SetLocalDisplay(LocalDisplay mode) {
    output.localDisplay = mode;
    platform::console::SetDirectVideo(false);
    // What the console showed goes out before anything of the new channel.
    platform::CheckIo(platform::console::Flush());
}

std::uint16_t MinWord(std::uint16_t a, std::uint16_t b) { return a < b ? a : b; }

std::uint8_t HexDigitValue(char c) {
    const auto low = static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) & 0x0F);
    return c >= '0' && c <= '9' ? low : static_cast<std::uint8_t>(low + 9);
}

LineText NumberText(std::int32_t value, std::uint8_t width) {
    std::string digits = std::to_string(value);
    if (digits.size() < width) digits.insert(0, width - digits.size(), ' ');
    return LineText(digits);
}
