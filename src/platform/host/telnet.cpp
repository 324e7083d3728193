#include "platform/host/telnet.h"

namespace platform {

std::size_t TelnetReceiver::Filter(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    using namespace telnet;
    std::size_t kept = 0;
    auto data = [&](std::uint8_t byte) {
        bool follows = afterCr_ && (byte == 0 || byte == '\n');
        afterCr_ = byte == '\r';
        if (!follows) out[kept++] = byte;
    };
    // The byte after IAC, in the data or ending a subnegotiation.
    auto command = [&](std::uint8_t byte) {
        if (byte == kSb) {
            state_ = State::kSubnegotiation;
        } else if (byte >= kWill && byte != kIac) {
            state_ = State::kOption;
        } else {
            // IAC IAC is a data 255; anything else is a two-byte command
            // (NOP, GA, AYT, ...).
            state_ = State::kData;
            if (byte == kIac) data(byte);
        }
    };
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t byte = in[i];
        switch (state_) {
            case State::kData:
                if (byte == kIac)
                    state_ = State::kCommand;
                else
                    data(byte);
                break;
            case State::kCommand: command(byte); break;
            case State::kOption: state_ = State::kData; break;
            case State::kSubnegotiation:
                if (byte == kIac) state_ = State::kSubnegotiationIac;
                break;
            case State::kSubnegotiationIac:
                if (byte == kSe)
                    state_ = State::kData;
                else if (byte == kIac)
                    state_ = State::kSubnegotiation;  // a 255 inside it
                else
                    // A client that never sent IAC SE: the subnegotiation
                    // ends here rather than swallow every key after it.
                    command(byte);
                break;
        }
    }
    return kept;
}

}  // namespace platform
