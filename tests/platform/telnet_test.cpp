// The telnet filter on its own: what a client sends against what the caller
// typed, however the reads cut the stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/telnet.h"

using platform::TelnetReceiver;

namespace {

// The data bytes of `pieces` fed one after another to one receiver.
std::string Filtered(const std::vector<std::string>& pieces) {
    // One receiver takes all the pieces, because a sequence cut between two of them can be
    // finished only from what it remembers of the earlier one.
    TelnetReceiver receiver;
    std::string kept;
    for (const std::string& piece : pieces) {
        // A cut at 0 or at the end makes an empty piece; the spare byte keeps the buffer from
        // being empty and its pointer from being null.
        std::vector<std::uint8_t> out(piece.size() + 1);
        std::size_t n = receiver.Filter(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size(), out.data());
        kept.append(reinterpret_cast<const char*>(out.data()), n);
    }
    return kept;
}

// The codes are strings so that the table can join them with +. Joining also ends each hex escape:
// in a single literal, a b after \xff would be read as a further hex digit. They must stay above
// kCases, which is built from them in order of definition.
const std::string IAC = "\xff";
const std::string WILL = "\xfb", WONT = "\xfc", DO = "\xfd", DONT = "\xfe";
const std::string SB = "\xfa", SE = "\xf0", NOP = "\xf1", AYT = "\xf6", GA = "\xf9";
// Built by count, since a string made from the literal would stop at the zero and be empty.
const std::string NUL(1, '\0');

struct Case {
    const char* what;
    std::string sent;
    std::string typed;
};

// A command does not come between a CR and its LF, but a data byte does. CR IAC NOP LF gives CR
// alone; CR IAC IAC LF gives CR, 255, LF, as the 255 stands between them.
const std::vector<Case> kCases = {
    {"plain keys", "dir\x1b[A", "dir\x1b[A"},
    {"IAC IAC is a data 255", "a" + IAC + IAC + "b", "a\377b"},
    {"two data 255s", IAC + IAC + IAC + IAC, "\xff\xff"},
    {"two-byte commands", "a" + IAC + NOP + "b" + IAC + AYT + IAC + GA + "c" + IAC + SE, "abc"},
    {"negotiation with its option",
     IAC + WILL + "\x01" + "x" + IAC + WONT + "\x03" + IAC + DO + "\x18" + IAC + DONT + "\x1f" + "y", "xy"},
    {"the option byte may be 255 or 13", IAC + DO + IAC + "a" + IAC + WILL + "\r" + "b", "ab"},
    {"window size subnegotiation", "k" + IAC + SB + "\x1f" + NUL + "\x50" + NUL + "\x18" + IAC + SE + "j", "kj"},
    {"IAC IAC inside a subnegotiation", IAC + SB + "\x1f" + NUL + IAC + IAC + NUL + "\x18" + IAC + SE + "q", "q"},
    {"SE alone inside a subnegotiation is its data", IAC + SB + "\x18" + SE + "vt100" + IAC + SE + "z", "z"},
    {"a subnegotiation cut short by another command", IAC + SB + "\x18" + "x" + IAC + WILL + "\x01" + "k", "k"},
    {"CR NUL is one CR", "y\r" + NUL + "n", "y\rn"},
    {"CR LF is one CR", "y\r\nn", "y\rn"},
    {"CR CR LF", "\r\r\n", "\r\r"},
    {"LF and NUL on their own stay", "\n" + NUL + "a" + NUL, "\n" + NUL + "a" + NUL},
    {"CR then a key", "\rx", "\rx"},
    {"a command between CR and its LF", "\r" + IAC + NOP + "\n" + "a", "\ra"},
    {"CR then a data 255", "\r" + IAC + IAC + "\n", "\r\xff\n"},
    {"negotiation mixed with keys",
     "h" + IAC + DO + "\x01" + "i" + IAC + SB + "\x18" + NUL + "ANSI" + IAC + SE + "\r" + NUL + IAC + IAC, "hi\r\xff"},
};

}  // namespace

TEST(TelnetReceiver, KeepsOnlyTheCallersBytes) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Filtered({c.sent}), c.typed);
    }
}

TEST(TelnetReceiver, SequenceSplitOverReadsComesOutTheSame) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        for (std::size_t cut = 0; cut <= c.sent.size(); ++cut) {
            SCOPED_TRACE("cut after " + std::to_string(cut));
            EXPECT_EQ(Filtered({c.sent.substr(0, cut), c.sent.substr(cut)}), c.typed);
        }
        std::vector<std::string> bytes;
        for (char ch : c.sent) bytes.emplace_back(1, ch);
        EXPECT_EQ(Filtered(bytes), c.typed) << "one byte per read";
    }
}

TEST(TelnetReceiver, FiltersInPlace) {
    // Nine bytes go in and four come out: a, b, one 255 and the CR. Only those four are compared;
    // what the buffer holds after them does not matter.
    std::string sent = "a" + IAC + DO + "\x01" + "b" + IAC + IAC + "\r\n";
    std::vector<std::uint8_t> buffer(sent.begin(), sent.end());
    TelnetReceiver receiver;
    std::size_t n = receiver.Filter(buffer.data(), buffer.size(), buffer.data());
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(n)), "ab\xff\r");
}
