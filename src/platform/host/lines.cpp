#include "platform/host/lines.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/text.h"
#include "platform/host/environment.h"
#include "platform/host/handback.h"
#include "platform/host/telnet.h"

namespace platform {
namespace {

constexpr std::size_t kReceiveQueue = 4096;
// The signal that tells the main thread bytes have arrived on a line.
constexpr int kLineSignal = SIGIO;
// How long the program waits for a TCP connection to the BBS.
constexpr int kConnectTimeoutMs = 10000;

struct Line {
    std::atomic<bool> open{false};
    std::atomic<bool> ended{false};
    int inFd = -1;
    int outFd = -1;
    bool ownsFd = false;
    bool socket = false;
    // The driver reports DCD and CTS (a real serial device; a pty does not).
    bool modemLines = false;
    bool telnet = false;
    TelnetReceiver receiver;  // the watcher's, or a test feeding the line
    // The second IAC of a doubled 255 that the line did not take with the
    // first; it goes out before anything else. Main thread only.
    bool iacPending = false;
    // Single producer (the watcher thread, or a test feeding the line),
    // single consumer (the device on the main thread).
    std::array<std::uint8_t, kReceiveQueue> queue{};
    std::atomic<std::size_t> head{0};  // next byte written
    std::atomic<std::size_t> tail{0};  // next byte read
    std::atomic<LineInputHandler> handler{nullptr};
    std::atomic<bool> notify{false};

    // The transmit queue, wire bytes. Single producer (the device on the
    // main thread), single consumer (the watcher).
    std::array<std::uint8_t, kTransmitQueue> out{};
    std::atomic<std::size_t> outHead{0};  // next byte put
    std::atomic<std::size_t> outTail{0};  // next byte sent
    // Send now rather than gather more: the queue is half full, or a device
    // waits for room.
    std::atomic<bool> outDue{false};
    // The main thread waits for room and wants to hear of every write.
    std::atomic<bool> roomWanted{false};
    // Write system calls made on the line, queued or straight.
    std::atomic<std::uint64_t> transmitWrites{0};
    // Where the watcher writes, and how much one write may carry so that
    // it never blocks (SIZE_MAX: a non-blocking description).
    int writeFd = -1;
    bool ownsWriteFd = false;
    std::size_t writeLimit = SIZE_MAX;
};

std::array<Line, kLinePorts> lines;
// TALLYMERE_COMn_TELNET as OpenLines found it, for a line handed over later.
std::array<LineProtocol, kLinePorts> protocolSettings{};
std::array<std::string, kLinePorts> protocolTexts;
bool stdoutIsLine = false;
pthread_t mainThread{};
std::thread watcher;
int wakePipe[2] = {-1, -1};
// The watcher tells the main thread here that a queue has made room.
int roomPipe[2] = {-1, -1};
std::atomic<bool> stopping{false};
bool signalInstalled = false;
struct sigaction previousAction {};

Line* At(int port) {
    if (port < 0 || port >= kLinePorts || !lines[static_cast<std::size_t>(port)].open.load()) return nullptr;
    return &lines[static_cast<std::size_t>(port)];
}

void OnLineSignal(int) {
    int savedErrno = errno;
    for (int port = 0; port < kLinePorts; ++port) {
        Line& l = lines[static_cast<std::size_t>(port)];
        if (!l.notify.exchange(false)) continue;
        if (LineInputHandler h = l.handler.load()) h(port);
    }
    errno = savedErrno;
}

void Notify(Line& l) {
    l.notify.store(true);
    if (signalInstalled) pthread_kill(mainThread, kLineSignal);
}

void Push(Line& l, const std::uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t h = l.head.load(), t = l.tail.load();
        if (h - t >= kReceiveQueue) return;  // full: the rest is lost, as on a receiver overrun
        l.queue[h % kReceiveQueue] = bytes[i];
        l.head.store(h + 1);
    }
}

void End(Line& l) {
    if (!l.ended.exchange(true)) Notify(l);
}

// What the caller sent, less the telnet protocol on a telnet line, into the
// queue. `bytes` is the caller's scratch and is changed.
bool Receive(Line& l, std::uint8_t* bytes, std::size_t n) {
    if (l.telnet) n = l.receiver.Filter(bytes, n, bytes);
    Push(l, bytes, n);
    return n > 0;
}

void Wake() {
    if (wakePipe[1] >= 0) (void)!write(wakePipe[1], "w", 1);
}

void TellRoom(Line& l) {
    if (l.roomWanted.load() && roomPipe[1] >= 0) (void)!write(roomPipe[1], "r", 1);
}

bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

// Hands the host what the queue holds, in one write (two pieces when it
// wraps), as much as the line takes; false when the line took less than it
// was offered, being full. Watcher only.
bool Transmit(Line& l) {
    std::size_t tail = l.outTail.load();
    std::size_t queued = std::min(l.outHead.load() - tail, l.writeLimit);
    if (queued == 0) return true;
    std::size_t at = tail % kTransmitQueue;
    std::size_t first = std::min(queued, kTransmitQueue - at);
    iovec pieces[2] = {{&l.out[at], first}, {l.out.data(), queued - first}};
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = queued > first ? 2 : 1;
    l.transmitWrites.fetch_add(1);
    ssize_t n;
    if (l.socket) {
        n = sendmsg(l.writeFd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else {
        // Every signal is blocked here: a pipe whose reader is gone leaves
        // its SIGPIPE pending, and it is taken off again.
        n = writev(l.writeFd, pieces, static_cast<int>(message.msg_iovlen));
        if (n < 0 && errno == EPIPE) {
            int savedErrno = errno;
            sigset_t pipeSet;
            sigemptyset(&pipeSet);
            sigaddset(&pipeSet, SIGPIPE);
            timespec none{};
            sigtimedwait(&pipeSet, nullptr, &none);
            errno = savedErrno;
        }
    }
    if (n > 0) {
        l.outTail.store(tail + static_cast<std::size_t>(n));
        // Below half full it gathers again: a device waiting for room has
        // it now, and its next bytes go in a block, not one by one.
        if (l.outHead.load() - l.outTail.load() < kTransmitQueue / 2) l.outDue.store(false);
        TellRoom(l);
        return static_cast<std::size_t>(n) == queued;
    }
    if (n == 0 || !WouldBlock()) {
        End(l);
        TellRoom(l);
    }
    return false;
}

using WatchClock = std::chrono::steady_clock;

// What the watcher keeps of each line between two polls.
struct WatchState {
    // Since when a queue below half full has been gathering.
    std::array<WatchClock::time_point, kLinePorts> gathering{};
    std::array<bool, kLinePorts> isGathering{};
    // The line refused part of the last write: wait for poll to say it
    // takes more.
    std::array<bool, kLinePorts> lineFull{};
};

// What one poll waits for: the wake pipe, then each line's input and, where
// its queue is due, its output (`which` is the port, or kLinePorts + the
// port for output; -1 for the pipe).
struct PollSet {
    pollfd fds[2 * kLinePorts + 1];
    int which[2 * kLinePorts + 1];
    nfds_t n = 0;
    int timeoutMs = -1;

    void Add(int fd, short events, int what) {
        fds[n] = {fd, events, 0};
        which[n++] = what;
    }
    void WakeWithin(int ms) { timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms); }
};

// Adds what the poll waits for on line `port`, sending its queue at once
// where the line never blocks.
void PlanLine(int port, WatchState& w, WatchClock::time_point now, PollSet& set) {
    Line& l = lines[static_cast<std::size_t>(port)];
    std::size_t p = static_cast<std::size_t>(port);
    if (!l.open.load() || l.ended.load()) {
        w.isGathering[p] = w.lineFull[p] = false;
        return;
    }
    if (l.inFd >= 0) set.Add(l.inFd, POLLIN, port);
    if (l.outHead.load() == l.outTail.load()) {
        w.isGathering[p] = false;
        return;
    }
    if (!l.outDue.load()) {
        if (!w.isGathering[p]) {
            w.isGathering[p] = true;
            w.gathering[p] = now;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        w.gathering[p] + std::chrono::milliseconds(kTransmitGatherMs) - now)
                        .count();
        if (left > 0) {
            set.WakeWithin(static_cast<int>(left));
            return;
        }
        l.outDue.store(true);
    }
    w.isGathering[p] = false;
    // A description that never blocks is written to until it refuses: poll
    // calls a socket writable only once it is three quarters empty, and a
    // caller reading in large pieces would find it half empty.
    if (l.writeLimit == SIZE_MAX && !w.lineFull[p]) {
        w.lineFull[p] = !Transmit(l);
        if (!w.lineFull[p]) {
            set.WakeWithin(0);  // more may have come meanwhile
            return;
        }
    }
    set.Add(l.writeFd, POLLOUT, kLinePorts + port);
}

// Acts on what the poll found: input read, queues sent, lines ended.
void ServeLines(const PollSet& set, WatchState& w) {
    std::uint8_t buffer[512];
    for (nfds_t i = 1; i < set.n; ++i) {
        if (set.fds[i].revents == 0) continue;
        if (set.which[i] >= kLinePorts) {
            Line& l = lines[static_cast<std::size_t>(set.which[i] - kLinePorts)];
            if (set.fds[i].revents & POLLOUT) {
                w.lineFull[static_cast<std::size_t>(set.which[i] - kLinePorts)] = !Transmit(l);
            } else {
                // An error or a hang-up on the way out.
                End(l);
                TellRoom(l);
            }
            continue;
        }
        Line& l = lines[static_cast<std::size_t>(set.which[i])];
        ssize_t got = read(l.inFd, buffer, sizeof buffer);
        if (got > 0) {
            if (Receive(l, buffer, static_cast<std::size_t>(got))) Notify(l);
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            // End of file, a hang-up (a pty answers EIO), a reset.
            End(l);
            TellRoom(l);
        }
    }
}

// Reads whatever the caller sent, notices the end of the line, and sends
// what the transmit queues hold; runs on its own thread with every signal
// blocked, so the main thread's signals stay the main thread's.
void Watch() {
    WatchState w;
    while (!stopping.load()) {
        PollSet set;
        set.Add(wakePipe[0], POLLIN, -1);
        WatchClock::time_point now = WatchClock::now();
        for (int port = 0; port < kLinePorts; ++port) PlanLine(port, w, now, set);
        if (poll(set.fds, set.n, set.timeoutMs) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (set.fds[0].revents) {
            char drain[64];
            (void)!read(wakePipe[0], drain, sizeof drain);
        }
        ServeLines(set, w);
    }
}

void StopWatcher() {
    if (!watcher.joinable()) return;
    stopping.store(true);
    Wake();
    watcher.join();
}

bool StartWatcher(std::string* problem) {
    if (watcher.joinable()) {
        Wake();
        return true;
    }
    if ((wakePipe[0] < 0 && pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) ||
        (roomPipe[0] < 0 && pipe2(roomPipe, O_CLOEXEC | O_NONBLOCK) != 0)) {
        if (problem) *problem = std::string("no pipe for the line watcher: ") + std::strerror(errno);
        return false;
    }
    mainThread = pthread_self();
    if (!signalInstalled) {
        struct sigaction action {};
        action.sa_handler = OnLineSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(kLineSignal, &action, &previousAction);
        signalInstalled = true;
    }
    stopping.store(false);
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    watcher = std::thread(Watch);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return true;
}

// Notes the descriptor for the hand-back, then puts a terminal in raw mode:
// bytes pass unchanged both ways; speed and character format stay as the
// BBS set them. A terminal another descriptor already reaches is raw
// already, and its settings as found are the ones noted.
void TakeOver(int fd) {
    if (!handback::Keep(fd)) return;
    termios raw{};
    if (tcgetattr(fd, &raw) != 0) return;
    raw.c_iflag &= static_cast<tcflag_t>(~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON));
    raw.c_oflag &= static_cast<tcflag_t>(~OPOST);
    raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | ISIG | IEXTEN));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &raw);
}

// Where the watcher writes the transmit queue without ever blocking. A
// blocking description handed over is not made non-blocking: the BBS shares
// it. A terminal gets a description of its own, opened through the
// process's own descriptor and checked to be the same device.
void ChooseWriteFd(Line& l, const struct stat& st) {
    l.writeFd = l.outFd;
    l.ownsWriteFd = false;
    l.writeLimit = SIZE_MAX;
    int flags = fcntl(l.outFd, F_GETFL);
    if (l.socket || S_ISREG(st.st_mode) || (flags >= 0 && (flags & O_NONBLOCK))) return;
    if (S_ISFIFO(st.st_mode)) {
        // Up to PIPE_BUF goes in whole once poll says there is room.
        l.writeLimit = PIPE_BUF;
        return;
    }
    l.writeLimit = 1;  // what poll promises a terminal takes
    if (!S_ISCHR(st.st_mode)) return;
    std::string self = "/proc/self/fd/" + std::to_string(l.outFd);
    int fd = open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat own {};
    if (fstat(fd, &own) != 0 || !S_ISCHR(own.st_mode) || own.st_rdev != st.st_rdev) {
        close(fd);
        return;
    }
    l.writeFd = fd;
    l.ownsWriteFd = true;
    l.writeLimit = SIZE_MAX;
}

void Setup(Line& l, int inFd, int outFd, bool owns, LineProtocol protocol) {
    l.inFd = inFd;
    l.outFd = outFd;
    l.ownsFd = owns;
    l.telnet = protocol == LineProtocol::kTelnet;
    l.receiver = TelnetReceiver{};
    l.iacPending = false;
    struct stat st {};
    bool known = fstat(outFd, &st) == 0;
    l.socket = known && S_ISSOCK(st.st_mode);
    ChooseWriteFd(l, st);
    l.outHead.store(0);
    l.outTail.store(0);
    l.outDue.store(false);
    l.roomWanted.store(false);
    l.transmitWrites.store(0);
    int status = 0;
    l.modemLines = isatty(outFd) == 1 && ioctl(outFd, TIOCMGET, &status) == 0;
    TakeOver(inFd);
    if (outFd != inFd) TakeOver(outFd);
    l.head.store(0);
    l.tail.store(0);
    l.ended.store(false);
    l.notify.store(false);
    l.open.store(true);
}

// The line goes back as it came: a descriptor handed over stays open, with
// its terminal and its open file description as the program found them.
void Release(Line& l) {
    l.open.store(false);
    if (l.ownsWriteFd) close(l.writeFd);
    l.writeFd = -1;
    l.ownsWriteFd = false;
    handback::GiveBack(l.inFd);
    if (l.outFd != l.inFd) handback::GiveBack(l.outFd);
    if (l.ownsFd) {
        close(l.inFd);
        if (l.outFd != l.inFd) close(l.outFd);
    }
    l.inFd = l.outFd = -1;
    l.handler.store(nullptr);
}

bool Fail(std::string* problem, const std::string& text) {
    if (problem) *problem = text;
    return false;
}

std::string Name(int port) { return "TALLYMERE_COM" + std::to_string(port + 1); }

bool IsOpenFd(int fd) { return fcntl(fd, F_GETFL) >= 0; }

bool IsSocket(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// The message for telnet asked of a line that is no socket.
std::string NoSocketForTelnet(int port, const std::string& what) {
    std::string given = protocolTexts[static_cast<std::size_t>(port)];
    return Name(port) + "_TELNET is \"" + (given.empty() ? "yes" : given) + "\", but " + what + " not a socket";
}

bool OpenDescriptor(int port, const LineSetting& s, std::string* problem) {
    std::string head = Name(port) + " is \"" + s.text + "\", but ";
    int flags = fcntl(s.fd, F_GETFL);
    if (flags < 0) return Fail(problem, head + "descriptor " + std::to_string(s.fd) + " is not open");
    struct stat st {};
    if (fstat(s.fd, &st) != 0 || !(S_ISSOCK(st.st_mode) || isatty(s.fd) == 1))
        return Fail(problem, head + "descriptor " + std::to_string(s.fd) + " is neither a socket nor a terminal");
    if ((flags & O_ACCMODE) != O_RDWR)
        return Fail(problem, head + "descriptor " + std::to_string(s.fd) + " is not open for reading and writing");
    if (s.protocol == LineProtocol::kTelnet && !IsSocket(s.fd))
        return Fail(problem, NoSocketForTelnet(port, "descriptor " + std::to_string(s.fd) + " is"));
    Setup(lines[static_cast<std::size_t>(port)], s.fd, s.fd, false, s.protocol);
    return true;
}

bool OpenTcp(int port, const LineSetting& s, std::string* problem) {
    std::string head = Name(port) + " is \"" + s.text + "\", but ";
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(s.host.c_str(), s.service.c_str(), &hints, &found);
    if (rc != 0) return Fail(problem, head + s.host + " port " + s.service + " cannot be found: " + gai_strerror(rc));
    std::string reason = "no address";
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        int c = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (c < 0) {
            reason = std::strerror(errno);
            continue;
        }
        int err = 0;
        if (connect(c, a->ai_addr, a->ai_addrlen) != 0) {
            err = errno;
            if (err == EINPROGRESS) {
                pollfd p{c, POLLOUT, 0};
                int r;
                while ((r = poll(&p, 1, kConnectTimeoutMs)) < 0 && errno == EINTR) {
                }
                socklen_t len = sizeof err;
                if (r == 0)
                    err = ETIMEDOUT;
                else if (getsockopt(c, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                    err = errno;
            }
        }
        if (err != 0) {
            reason = std::strerror(err);
            close(c);
            continue;
        }
        fd = c;
    }
    freeaddrinfo(found);
    if (fd < 0) return Fail(problem, head + "no connection to " + s.host + " port " + s.service + ": " + reason);
    Setup(lines[static_cast<std::size_t>(port)], fd, fd, true, s.protocol);
    return true;
}

bool OpenStdio(int port, const LineSetting& s, std::string* problem) {
    std::string head = Name(port) + " is \"" + s.text + "\", but ";
    if (!IsOpenFd(0) || !IsOpenFd(1)) return Fail(problem, head + "standard input or output is not open");
    if (stdoutIsLine) return Fail(problem, head + "standard input and output already serve another port");
    if (s.protocol == LineProtocol::kTelnet && !(IsSocket(0) && IsSocket(1)))
        return Fail(problem, NoSocketForTelnet(port, "standard input or output is"));
    Setup(lines[static_cast<std::size_t>(port)], 0, 1, false, s.protocol);
    stdoutIsLine = true;
    return true;
}

bool OpenDevice(int port, const LineSetting& s, std::string* problem) {
    std::string head = Name(port) + " is \"" + s.text + "\", but ";
    int fd = open(s.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail(problem, head + "it cannot be opened: " + std::strerror(errno));
    if (isatty(fd) != 1) {
        close(fd);
        return Fail(problem, head + "it is not a serial device or terminal");
    }
    Setup(lines[static_cast<std::size_t>(port)], fd, fd, true, s.protocol);
    return true;
}

// Writes with SIGPIPE held back, so a pipe or pty whose reader is gone ends
// the line instead of the process.
ssize_t WriteQuietly(Line& l, const std::uint8_t* bytes, std::size_t n) {
    l.transmitWrites.fetch_add(1);
    if (l.socket) return send(l.outFd, bytes, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    ssize_t written = write(l.outFd, bytes, n);
    int savedErrno = errno;
    if (written < 0 && errno == EPIPE) {
        timespec none{};
        sigtimedwait(&pipeSet, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = savedErrno;
    return written;
}

}  // namespace

bool ReadLineSettings(std::array<LineSetting, kLinePorts>& settings, std::string* problem) {
    std::array<LineSetting, kLinePorts> result;
    for (int port = 0; port < kLinePorts; ++port) {
        std::string value = GetEnv(Name(port));
        LineSetting& s = result[static_cast<std::size_t>(port)];
        s.text = value;
        if (value.empty()) continue;
        std::string bad = Name(port) + " is \"" + value + "\"; ";
        if (value.rfind("fd:", 0) == 0) {
            std::string digits = value.substr(3);
            if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos)
                return Fail(problem, bad + "give fd: and a descriptor number, e.g. fd:3");
            s.kind = LineKind::kDescriptor;
            s.fd = std::stoi(digits);
        } else if (value.rfind("tcp:", 0) == 0) {
            std::string rest = value.substr(4);
            std::size_t colon = rest.rfind(':');
            if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size())
                return Fail(problem, bad + "give tcp:HOST:PORT, e.g. tcp:127.0.0.1:2323");
            s.kind = LineKind::kTcp;
            s.host = rest.substr(0, colon);
            // [::1]:2323 names an IPv6 address.
            if (s.host.size() > 2 && s.host.front() == '[' && s.host.back() == ']')
                s.host = s.host.substr(1, s.host.size() - 2);
            s.service = rest.substr(colon + 1);
        } else if (value == "stdio") {
            s.kind = LineKind::kStdio;
        } else if (value[0] == '/') {
            s.kind = LineKind::kDevice;
            s.path = value;
        } else {
            return Fail(problem, bad + "give fd:N, tcp:HOST:PORT, stdio or a device path such as /dev/ttyS0");
        }
    }
    for (int port = 0; port < kLinePorts; ++port) {
        LineSetting& s = result[static_cast<std::size_t>(port)];
        std::string name = Name(port) + "_TELNET";
        s.protocolText = GetEnv(name);
        std::string word = AsciiUpper(s.protocolText);
        if (word == "YES")
            s.protocol = LineProtocol::kTelnet;
        else if (!word.empty() && word != "NO")
            return Fail(problem, name + " is \"" + s.protocolText + "\"; give yes or no");
        // Known without opening anything: a serial device is no socket.
        if (s.protocol == LineProtocol::kTelnet && s.kind == LineKind::kDevice)
            return Fail(problem, name + " is \"" + s.protocolText + "\", but " + Name(port) + " is the device " +
                                     s.path + ", not a socket");
    }
    settings = result;
    return true;
}

bool OpenLines(const std::array<LineSetting, kLinePorts>& settings, std::string* problem) {
    for (int port = 0; port < kLinePorts; ++port) {
        protocolSettings[static_cast<std::size_t>(port)] = settings[static_cast<std::size_t>(port)].protocol;
        protocolTexts[static_cast<std::size_t>(port)] = settings[static_cast<std::size_t>(port)].protocolText;
    }
    bool any = false;
    for (int port = 0; port < kLinePorts; ++port) {
        const LineSetting& s = settings[static_cast<std::size_t>(port)];
        bool ok = true;
        switch (s.kind) {
            case LineKind::kNone: continue;
            case LineKind::kDescriptor: ok = OpenDescriptor(port, s, problem); break;
            case LineKind::kTcp: ok = OpenTcp(port, s, problem); break;
            case LineKind::kStdio: ok = OpenStdio(port, s, problem); break;
            case LineKind::kDevice: ok = OpenDevice(port, s, problem); break;
        }
        if (!ok) {
            CloseLines();
            return false;
        }
        any = true;
    }
    if (any && !StartWatcher(problem)) {
        CloseLines();
        return false;
    }
    return true;
}

bool AttachLine(int port, int inFd, int outFd, std::string* problem, LineProtocol protocol) {
    if (port < 0 || port >= kLinePorts) return Fail(problem, "no such port");
    if (!IsOpenFd(inFd) || !IsOpenFd(outFd)) return Fail(problem, "descriptor not open");
    if (protocol == LineProtocol::kTelnet && !(IsSocket(inFd) && IsSocket(outFd)))
        return Fail(problem,
                    NoSocketForTelnet(port, "descriptor " + std::to_string(IsSocket(inFd) ? outFd : inFd) + " is"));
    Line& l = lines[static_cast<std::size_t>(port)];
    if (l.open.load()) {
        // The watcher may be waiting on the old descriptor: stop it first,
        // so it never reads one that is closed or given out again.
        StopWatcher();
        Release(l);
    }
    Setup(l, inFd, outFd, false, protocol);
    return StartWatcher(problem);
}

LineProtocol ProtocolSetting(int port) {
    if (port < 0 || port >= kLinePorts) return LineProtocol::kRaw;
    return protocolSettings[static_cast<std::size_t>(port)];
}

void CloseLines() {
    StopWatcher();
    for (Line& l : lines)
        if (l.open.load()) Release(l);
    for (int* pipeEnds : {wakePipe, roomPipe})
        for (int i = 0; i < 2; ++i) {
            if (pipeEnds[i] >= 0) close(pipeEnds[i]);
            pipeEnds[i] = -1;
        }
    if (signalInstalled) {
        sigaction(kLineSignal, &previousAction, nullptr);
        signalInstalled = false;
    }
    stdoutIsLine = false;
    protocolSettings.fill(LineProtocol::kRaw);
    protocolTexts.fill(std::string());
}

bool StdoutIsLine() { return stdoutIsLine; }

DescriptorKind KindOfDescriptor(int fd) {
    if (fd < 0 || !IsOpenFd(fd)) return DescriptorKind::kNotOpen;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) return DescriptorKind::kSocket;
    if (isatty(fd) == 1) return DescriptorKind::kTerminal;
    return DescriptorKind::kOther;
}

bool LinePresent(int port) { return At(port) != nullptr; }

namespace {

// A modem status line (TIOCM_CAR, TIOCM_CTS) of a live line; one without
// modem lines, or whose status cannot be read, has it up.
bool ModemLineUp(int port, int line) {
    Line* l = At(port);
    if (!l || l->ended.load()) return false;
    if (l->modemLines) {
        int status = 0;
        if (ioctl(l->outFd, TIOCMGET, &status) == 0) return (status & line) != 0;
    }
    return true;
}

}  // namespace

bool LineCarrier(int port) { return ModemLineUp(port, TIOCM_CAR); }

bool LineClearToSend(int port) { return ModemLineUp(port, TIOCM_CTS); }

namespace {

bool WaitWritable(Line& l, int timeoutMs) {
    pollfd p{l.outFd, POLLOUT, 0};
    int r = poll(&p, 1, timeoutMs);
    if (r <= 0) return false;  // not yet, or a signal cut the wait short
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
        End(l);
        return false;
    }
    return (p.revents & POLLOUT) != 0;
}

}  // namespace

bool LineWritable(int port, int timeoutMs) {
    Line* l = At(port);
    if (!l || l->ended.load() || l->outHead.load() != l->outTail.load()) return false;
    if (l->iacPending) {
        // The byte already taken is not out whole until its second half is.
        if (!WaitWritable(*l, timeoutMs)) return false;
        ssize_t n = WriteQuietly(*l, &telnet::kIac, 1);
        if (n != 1) {
            if (n == 0 || !WouldBlock()) End(*l);
            return false;
        }
        l->iacPending = false;
        timeoutMs = 0;
    }
    return WaitWritable(*l, timeoutMs);
}

bool LineWrite(int port, std::uint8_t byte) {
    Line* l = At(port);
    if (!l || !LineWritable(port, 0)) return false;
    const std::uint8_t twice[2] = {byte, byte};
    std::size_t size = l->telnet && byte == telnet::kIac ? 2 : 1;
    ssize_t n = WriteQuietly(*l, twice, size);
    if (n == static_cast<ssize_t>(size)) return true;
    if (n == 1) {
        // Half of a doubled 255: taken, the rest follows.
        l->iacPending = true;
        return true;
    }
    if (n < 0 && WouldBlock()) return false;
    End(*l);
    return false;
}

namespace {

std::size_t WireSize(const Line& l, std::uint8_t byte) { return l.telnet && byte == telnet::kIac ? 2 : 1; }

std::size_t Room(const Line& l) {
    if (l.ended.load()) return 0;
    return kTransmitQueue - (l.outHead.load() - l.outTail.load());
}

// Empties the room pipe, so the next wait hears only of new room.
void DrainRoomPipe() {
    char drain[64];
    while (roomPipe[0] >= 0 && read(roomPipe[0], drain, sizeof drain) > 0) {
    }
}

// Sleeps until the watcher tells of a write, or `timeoutMs`; false when
// the time ran out or a signal cut the wait short.
bool WaitForRoomNews(int timeoutMs) {
    if (roomPipe[0] < 0) return false;
    pollfd p{roomPipe[0], POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0;
}

// Asks the watcher to send now and to say whenever it has written. A
// watcher already told to send needs no second word: a door retrying on a
// full line must not wake it each time.
void Hurry(Line& l) {
    l.roomWanted.store(true);
    if (!l.outDue.exchange(true)) Wake();
}

}  // namespace

bool LineQueueByte(int port, std::uint8_t byte) {
    Line* l = At(port);
    if (!l) return false;
    std::size_t size = WireSize(*l, byte);
    if (Room(*l) < size) return false;
    std::size_t head = l->outHead.load();
    for (std::size_t i = 0; i < size; ++i) l->out[(head + i) % kTransmitQueue] = byte;
    l->outHead.store(head + size);
    // Checked after the byte is in: the watcher either sees it or has
    // emptied the queue before it, and then hears of it here.
    std::size_t tail = l->outTail.load();
    // A new block starts gathering, or half the queue is full and goes now.
    bool startsBlock = tail == head;
    bool halfFull = head + size - tail >= kTransmitQueue / 2 && !l->outDue.load() && !l->outDue.exchange(true);
    if (startsBlock || halfFull) Wake();
    return true;
}

bool LineAwaitRoom(int port, std::uint8_t byte, int timeoutMs) {
    Line* l = At(port);
    if (!l || l->ended.load()) return false;
    std::size_t size = WireSize(*l, byte);
    if (Room(*l) >= size) return true;
    if (timeoutMs <= 0) {
        if (!l->outDue.exchange(true)) Wake();
        return false;
    }
    DrainRoomPipe();
    Hurry(*l);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool fits = false;
    for (;;) {
        fits = Room(*l) >= size;
        if (fits || l->ended.load()) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (!WaitForRoomNews(static_cast<int>(left.count()) + 1)) {
            fits = Room(*l) >= size;
            break;
        }
        DrainRoomPipe();
    }
    l->roomWanted.store(false);
    return fits;
}

std::size_t LineTransmitRoom(int port) {
    Line* l = At(port);
    return l ? Room(*l) : 0;
}

std::size_t LineTransmitQueued(int port) {
    Line* l = At(port);
    if (!l || l->ended.load()) return 0;
    return l->outHead.load() - l->outTail.load();
}

void FlushLines(int quietMs) {
    // However slow the caller, the end waits no longer than the one-minute
    // guard would have.
    constexpr auto kLongest = std::chrono::seconds(60);
    auto start = std::chrono::steady_clock::now();
    for (int port = 0; port < kLinePorts; ++port) {
        Line* l = At(port);
        if (!l) continue;
        std::size_t lastTail = l->outTail.load();
        auto quietUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(quietMs);
        DrainRoomPipe();
        Hurry(*l);
        while (!l->ended.load() && l->outHead.load() != l->outTail.load()) {
            auto now = std::chrono::steady_clock::now();
            if (l->outTail.load() != lastTail) {
                lastTail = l->outTail.load();
                quietUntil = now + std::chrono::milliseconds(quietMs);
            }
            if (now >= quietUntil || now - start >= kLongest) break;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(quietUntil - now);
            if (WaitForRoomNews(static_cast<int>(left.count()) + 1)) DrainRoomPipe();
        }
        l->roomWanted.store(false);
    }
}

std::uint64_t LineTransmitWrites(int port) {
    Line* l = At(port);
    return l ? l->transmitWrites.load() : 0;
}

std::size_t LineReceived(int port) {
    Line* l = At(port);
    return l ? l->head.load() - l->tail.load() : 0;
}

bool LineTakeByte(int port, std::uint8_t& byte) {
    Line* l = At(port);
    if (!l) return false;
    std::size_t t = l->tail.load();
    if (l->head.load() == t) return false;
    byte = l->queue[t % kReceiveQueue];
    l->tail.store(t + 1);
    return true;
}

void LinePurge(int port) {
    if (Line* l = At(port)) l->tail.store(l->head.load());
}

void FeedLine(int port, const std::string& bytes) {
    Line* l = At(port);
    if (!l) return;
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    Receive(*l, copy.data(), copy.size());
    l->notify.store(true);
    OnLineSignal(0);
}

void SetLineInputHandler(int port, LineInputHandler handler) {
    if (Line* l = At(port)) l->handler.store(handler);
}

}  // namespace platform
