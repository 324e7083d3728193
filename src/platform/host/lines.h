// The caller's lines: the host connections behind the virtual PC's serial
// ports COM1-COM8, which the emulated FOSSIL driver and UARTs sit on.
//
// TALLYMERE_COM1 ... TALLYMERE_COM8 name the line behind each port:
//   fd:N            a socket, pty or serial descriptor the BBS handed over
//   tcp:HOST:PORT   a TCP connection the program makes to the BBS
//   stdio           the program's own standard input and output (the local
//                   screen then moves to standard error)
//   a device path   a serial device or a pty, e.g. /dev/ttyS0
// A port without a setting has no line.
//
// TALLYMERE_COM1_TELNET ... TALLYMERE_COM8_TELNET, yes or no (default no):
// the line behind that port, a socket, carries the telnet protocol
// (telnet.h), because the BBS handed over the client's raw telnet
// connection. It holds for a socket that DOOR32.SYS hands over to that port
// as well. A line that is not a socket cannot carry it: a device path, or a
// descriptor or standard input and output that are no socket, is refused.
//
// Carrier is the line's real state: end of file, a hang-up, a reset or an
// error on the line is a dropped carrier, and it never comes back. On a
// serial device whose driver reports the modem lines, carrier and clear to
// send are DCD and CTS. A line that is a terminal is put in raw mode, so the
// bytes pass unchanged. At every end, a signal that ends the process
// included, the line goes back as it came (handback.h): each terminal gets
// its settings back, once however many descriptors reach it, and each
// descriptor handed over stays open, with its status flags and SIGIO owner.
//
// Bytes the caller sends are read by a watcher thread into a queue per line
// (4096 bytes; more are dropped, as a full receiver drops them; on a telnet
// line only the caller's data, the protocol's bytes taken out), and the
// line's input handler is called from a signal on the main thread, as a
// device would raise its interrupt. Nothing here ever blocks for long:
// waiting for a line to take a byte is a poll with a timeout.
//
// What the emulated devices send goes through a transmit queue per line
// (kTransmitQueue bytes as they go on the wire, so a doubled 255 takes two),
// which the watcher thread hands to the host in as large writes as the line
// takes: at once when the queue is half full or a device waits for room,
// else a moment (kTransmitGatherMs) after the first byte of a block, so a
// screen goes out in blocks and a short text still leaves at once. A line
// that does not block is written to until it refuses more. A line that
// takes nothing costs no CPU: the watcher sleeps in poll until it can
// write, and a device waiting for room sleeps until the watcher makes some.
// Writes never block: a socket is sent to without waiting, a terminal
// handed over is written through a description of its own opened
// non-blocking, and where neither can be had a write is kept to what poll
// promises the line takes (a pipe's atomic size, else one byte).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host/line_ports.h"

namespace platform {

enum class LineKind { kNone, kDescriptor, kTcp, kStdio, kDevice };

// What the bytes on a line are: the caller's own, or wrapped in telnet.
enum class LineProtocol { kRaw, kTelnet };

struct LineSetting {
    LineKind kind = LineKind::kNone;
    std::string text;  // the setting as given, for messages
    LineProtocol protocol = LineProtocol::kRaw;
    std::string protocolText;  // TALLYMERE_COMn_TELNET as given, for messages
    int fd = -1;               // kDescriptor
    std::string host;          // kTcp
    std::string service;
    std::string path;  // kDevice
};

// Reads TALLYMERE_COM1..8; false, with the reason, for a value that means
// nothing.
bool ReadLineSettings(std::array<LineSetting, kLinePorts>& settings, std::string* problem);

// Opens every configured line; false, with the reason, for one that cannot be
// opened or is not what its setting says (nothing is left open then).
bool OpenLines(const std::array<LineSetting, kLinePorts>& settings, std::string* problem);
// Closes every line (a descriptor handed over is not closed, only left) and
// stops the watcher.
void CloseLines();

// Wires port `port` (0-7) to a descriptor pair for reading and writing, as
// a setting would: for a line handed over later (DOOR32.SYS) and for tests.
// The descriptors stay the caller's. A telnet line needs both to be sockets.
bool AttachLine(int port, int inFd, int outFd, std::string* problem = nullptr,
                LineProtocol protocol = LineProtocol::kRaw);
// The protocol TALLYMERE_COMn_TELNET asked for on a port, as the last
// OpenLines found it, whether the port had a line then or not.
LineProtocol ProtocolSetting(int port);

// True when the standard output belongs to a line (stdio), so the local
// screen must go elsewhere.
bool StdoutIsLine();

// False once the line has ended. On a serial device that reports its modem
// lines, DCD.
bool LineCarrier(int port);
// CTS on a serial device that reports it; otherwise true while the carrier
// is present.
bool LineClearToSend(int port);
// Whether the line can take one byte now, written straight to the host,
// waiting up to `timeoutMs` for it (0: no wait). False on a line that has
// ended, while the transmit queue still holds bytes (they go first), and on
// a telnet line while the second half of a doubled 255 still waits to go
// out.
bool LineWritable(int port, int timeoutMs);
// Writes one byte straight to the host if the line can take it now; false
// when it cannot (full, queue not empty, or ended: a write that fails ends
// the line). On a telnet line a 255 goes out twice, and counts as one byte
// taken.
bool LineWrite(int port, std::uint8_t byte);

// The transmit queue's size in wire bytes.
constexpr std::size_t kTransmitQueue = 4096;
// How long the watcher gathers a block below half the queue before sending
// it.
constexpr int kTransmitGatherMs = 2;
// Puts one byte in the line's transmit queue (a 255 twice on a telnet line);
// false when there is no room for it or the line has ended. Never waits.
// Main thread, one caller at a time.
bool LineQueueByte(int port, std::uint8_t byte);
// True when `byte` fits in the queue now, or once the line has taken enough
// within `timeoutMs`; sleeps meanwhile, and a signal ends the wait early.
// False at once on a line that has ended.
bool LineAwaitRoom(int port, std::uint8_t byte, int timeoutMs);
// Free room in the queue, in wire bytes; 0 on a line that has ended.
std::size_t LineTransmitRoom(int port);
// Wire bytes in the queue not yet handed to the host; 0 on a line that has
// ended, whose queue is dropped.
std::size_t LineTransmitQueued(int port);
// At the end: waits until every line's queue is handed to the host, giving
// a line up once it has taken nothing for `quietMs`.
void FlushLines(int quietMs);
// The write system calls made on the line so far, from the queue or
// straight, for tests that check a screen goes out in blocks.
std::uint64_t LineTransmitWrites(int port);

// Received bytes waiting on the line. Safe from a signal handler.
std::size_t LineReceived(int port);
// Takes the oldest received byte; false when none waits. Safe from a signal
// handler.
bool LineTakeByte(int port, std::uint8_t& byte);
// Drops every byte waiting.
void LinePurge(int port);
// Puts bytes on the line's receive side as if the caller had sent them
// (through the telnet filter on a telnet line), and calls the input handler;
// for tests that feed a line by hand.
void FeedLine(int port, const std::string& bytes);

// Called, from a signal handler on the main thread, when bytes arrive on a
// line or it ends. It may only do what an interrupt handler may do
// (interrupts.h).
using LineInputHandler = void (*)(int port);
void SetLineInputHandler(int port, LineInputHandler handler);

}  // namespace platform
