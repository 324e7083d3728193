#include "platform/host/console.h"

#include <cerrno>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "base/dos_error.h"

namespace platform::console {
namespace {

struct ConsoleState {
    int fd = 1;
    bool terminal = false;
    std::string pending;
    // The first failed write of the host side. A failure met where nobody
    // looks at the result (a control sequence) is held here, so the next
    // write or flush that is checked reports it.
    std::uint16_t failure = 0;
    std::uint8_t textAttr = 0x07;
    std::uint8_t normAttr = 0x07;
    bool directVideo = true;
    int windowLeft = 1, windowTop = 1, windowRight = 80, windowBottom = 25;
};
ConsoleState state;
bool initialised = false;
std::uint64_t screenOperations = 0;

void EnsureInit() {
    if (!initialised) Init(1);
}

// Output waits in one buffer for both channels so their order is kept. A
// file or a pipe gets it at least at every line end, so a cron log shows how
// far a killed run got.
constexpr std::size_t kFlushAt = 4096;

std::uint16_t Put(std::string_view text) {
    EnsureInit();
    state.pending.append(text);
    if (state.pending.size() >= kFlushAt || text.find('\n') != std::string_view::npos) return Flush();
    return state.failure;
}

// Control sequences only reach a terminal.
void Control(std::string_view sequence) {
    if (state.terminal) Put(sequence);
}

// ANSI colour numbers in the order of the PC's colour bits (blue, green, red).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void EmitAttr(std::uint8_t attr) {
    if (!state.terminal) return;
    // The PC's normal light grey on black is the terminal's own default
    // rendition, so leaving that attribute leaves the terminal as found.
    if (attr == 0x07) {
        Put("\x1b[0m");
        return;
    }
    std::string seq = "\x1b[0";
    int fg = attr & 0x07, bg = (attr >> 4) & 0x07;
    if (attr & 0x08) seq += ";1";
    if (attr & 0x80) seq += ";5";
    seq += ";" + std::to_string(30 + kAnsiColour[fg]);
    seq += ";" + std::to_string(40 + kAnsiColour[bg]);
    seq += "m";
    Put(seq);
}

// The 25 rows of the screen sit at the bottom of a taller terminal, so that
// row 25 is always the terminal's last row; on a shorter one the top rows
// fold onto its first row.
int TerminalRow(int row) {
    winsize size{};
    int rows = 25;
    if (ioctl(state.fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) rows = size.ws_row;
    int mapped = row + rows - 25;
    return mapped < 1 ? 1 : mapped;
}

}  // namespace

void Init(int fd) {
    state = ConsoleState{};
    state.fd = fd;
    state.terminal = isatty(fd) == 1;
    initialised = true;
}

// A terminal shows each write at once, as the screen does, so progress marks
// appear while the run works; a file or a pipe takes the text in blocks.
std::uint16_t Write(std::string_view text) {
    ++screenOperations;
    if (std::uint16_t rc = Put(text)) return rc;
    return state.terminal ? Flush() : 0;
}

std::uint16_t WriteStdout(std::string_view text) { return Write(text); }

std::uint16_t Flush() {
    ++screenOperations;
    EnsureInit();
    std::size_t done = 0;
    while (done < state.pending.size() && state.failure == 0) {
        ssize_t n = ::write(state.fd, state.pending.data() + done, state.pending.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Standard output handed over in non-blocking mode: wait until
            // it takes more, as a blocking one would.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd p{state.fd, POLLOUT, 0};
                if (poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
            }
            state.failure = DosError::kDiskWriteError;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    state.pending.clear();
    return state.failure;
}

std::uint64_t ScreenOperations() { return screenOperations; }

std::uint8_t TextAttr() { return state.textAttr; }
void SetTextAttr(std::uint8_t attr) {
    EnsureInit();
    state.textAttr = attr;
    EmitAttr(attr);
}
std::uint8_t NormAttr() { return state.normAttr; }
bool DirectVideo() { return state.directVideo; }
void SetDirectVideo(bool on) { state.directVideo = on; }

void Window(int left, int top, int right, int bottom) {
    EnsureInit();
    if (left < 1 || top < 1 || right > 80 || bottom > 25 || left > right || top > bottom) return;
    state.windowLeft = left;
    state.windowTop = top;
    state.windowRight = right;
    state.windowBottom = bottom;
    // Scrolling region for the rows; columns cannot be fenced on a terminal.
    // The whole screen is the whole terminal, with no region left behind.
    if (top == 1 && bottom == 25)
        Control("\x1b[r");
    else
        Control("\x1b[" + std::to_string(TerminalRow(top)) + ";" + std::to_string(TerminalRow(bottom)) + "r");
}

void GotoXY(int column, int row) {
    EnsureInit();
    int x = state.windowLeft + column - 1, y = state.windowTop + row - 1;
    if (x > state.windowRight || y > state.windowBottom || column < 1 || row < 1) return;
    Control("\x1b[" + std::to_string(TerminalRow(y)) + ";" + std::to_string(x) + "H");
}

void ClrEol() {
    EnsureInit();
    Control("\x1b[K");
}

void ClrScr() {
    EnsureInit();
    Control("\x1b[2J\x1b[" + std::to_string(TerminalRow(state.windowTop)) + ";" + std::to_string(state.windowLeft) +
            "H");
}

}  // namespace platform::console
