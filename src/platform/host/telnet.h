// The telnet protocol on a caller's line that carries it (lines.h): the BBS
// handed over the client's raw telnet connection, so the line must keep the
// protocol's bytes apart from the caller's.
//
// Received: IAC IAC is one data byte 255; every other command (two bytes),
// WILL/WONT/DO/DONT with their option, and a subnegotiation SB ... IAC SE
// are taken out; a CR NUL or CR LF from the client is one CR. The state is
// kept from one piece of input to the next, so a sequence split over two
// reads comes out the same.
//
// The line answers no negotiation and starts none. The BBS negotiated the
// session before the door ran and gets the connection back after it; the
// door cannot know what it asked for, so an answer might take back an
// option the BBS and the client agreed on. Staying silent leaves every
// option as they left it: a request the client makes meanwhile stays
// unanswered, which the protocol allows it to live with.
//
// Sent: a data byte 255 goes out as IAC IAC.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

namespace telnet {
constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kSe = 240;
}  // namespace telnet

class TelnetReceiver {
public:
    // Copies the caller's data bytes among `in` to `out` (room for `n`: the
    // data is never longer than the input) and returns how many there are.
    // `in` and `out` may be the same buffer.
    std::size_t Filter(const std::uint8_t* in, std::size_t n, std::uint8_t* out);

private:
    enum class State : std::uint8_t {
        kData,
        kCommand,            // after IAC
        kOption,             // after IAC WILL, WONT, DO or DONT
        kSubnegotiation,     // after IAC SB, up to IAC SE
        kSubnegotiationIac,  // IAC inside a subnegotiation
    };
    State state_ = State::kData;
    // The last data byte was a CR: a NUL or LF right after it is part of it.
    bool afterCr_ = false;
};

}  // namespace platform
