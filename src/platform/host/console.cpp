#include "platform/host/console.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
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
    // When the oldest byte of `pending` came, on the monotonic clock.
    std::int64_t oldestAtNs = 0;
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
// file or a pipe gets it in blocks: one write for every 64 KiB, cut after
// the last line end in it so a killed run leaves whole lines, and the rest
// once its oldest byte has waited 100 ms, so a cron log or a pipe follows
// the run closely without a write for every line.
constexpr std::size_t kBlockSize = std::size_t{64} * 1024;
constexpr std::int64_t kHoldNs = 100'000'000;

// Only the main thread writes the screen, but the clock tick and the signals
// that end the run interrupt it anywhere: a handler touches the buffer only
// while no console operation is under way, and otherwise leaves the block
// that fell due to the operation it interrupted.
std::atomic<bool> busy{false};
std::atomic<bool> tickWhileBusy{false};

// The handlers run on the same thread as the operations they interrupt, so
// the main line needs no more than a compiler fence: a handler runs either
// before the flag is set or after, never half-way (the import's marks make
// millions of writes, where a locked exchange each would show).
class BusyGuard {
public:
    BusyGuard() : was_(busy.load(std::memory_order_relaxed)) {
        busy.store(true, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    ~BusyGuard() {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        busy.store(was_, std::memory_order_relaxed);
    }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    bool was_;
};

// clock_gettime is safe in a signal handler, which the tick's check runs in.
std::int64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Hands the first `count` bytes waiting to the host. A failure drops all
// that waits: text after a lost piece would only mislead.
void WriteOut(std::size_t count) {
    std::size_t done = 0;
    while (done < count && state.failure == 0) {
        ssize_t n = ::write(state.fd, state.pending.data() + done, count - done);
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
    if (state.failure != 0)
        state.pending.clear();
    else
        state.pending.erase(0, count);
    if (!state.pending.empty()) state.oldestAtNs = NowNs();
}

bool HeldTooLong() { return !state.pending.empty() && NowNs() - state.oldestAtNs >= kHoldNs; }

std::uint16_t Put(std::string_view text) {
    EnsureInit();
    BusyGuard guard;
    if (state.pending.empty()) state.oldestAtNs = NowNs();
    state.pending.append(text);
    if (state.pending.size() >= kBlockSize) {
        std::size_t lineEnd = state.pending.rfind('\n');
        WriteOut(lineEnd == std::string::npos ? state.pending.size() : lineEnd + 1);
    }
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
    BusyGuard guard;
    state = ConsoleState{};
    tickWhileBusy.store(false);
    state.fd = fd;
    state.terminal = isatty(fd) == 1;
    initialised = true;
}

// A terminal shows each write at once, as the screen does, so progress marks
// appear while the run works; a file or a pipe takes the text in blocks.
std::uint16_t Write(std::string_view text) {
    ++screenOperations;
    if (std::uint16_t rc = Put(text)) return rc;
    if (state.terminal) return Flush();
    // A tick that found the buffer in use has left its check to this write.
    if (!tickWhileBusy.load(std::memory_order_relaxed)) return state.failure;
    tickWhileBusy.store(false, std::memory_order_relaxed);
    if (HeldTooLong()) {
        BusyGuard guard;
        WriteOut(state.pending.size());
    }
    return state.failure;
}

std::uint16_t WriteStdout(std::string_view text) { return Write(text); }

std::uint16_t Flush() {
    ++screenOperations;
    EnsureInit();
    BusyGuard guard;
    WriteOut(state.pending.size());
    return state.failure;
}

void FlushUnchecked() {
    if (!initialised) return;
    BusyGuard guard;
    WriteOut(state.pending.size());
}

// The handlers take the buffer as an operation does, so a signal that ends
// the run in the middle of the tick's write does not write the same text
// again.
void FlushHeldTooLong() {
    if (!initialised) return;
    if (busy.exchange(true)) {
        tickWhileBusy.store(true);
        return;
    }
    if (HeldTooLong()) WriteOut(state.pending.size());
    busy.store(false);
}

void FlushBeforeSignalEnd() {
    if (!initialised || busy.exchange(true)) return;
    if (!state.pending.empty()) WriteOut(state.pending.size());
    busy.store(false);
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
