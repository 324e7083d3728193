// What a telnet client sends, as the line's filter takes it apart: however
// the network cuts the stream, the caller's bytes come out the same, and
// data sent by the protocol's rules comes back unchanged.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/host/telnet.h"

namespace {

std::vector<std::uint8_t> Filtered(const std::vector<std::vector<std::uint8_t>>& pieces) {
    platform::TelnetReceiver receiver;
    std::vector<std::uint8_t> kept;
    for (const auto& piece : pieces) {
        std::vector<std::uint8_t> out(piece.size());
        std::size_t n = receiver.Filter(piece.data(), piece.size(), out.data());
        if (n > piece.size()) std::abort();
        kept.insert(kept.end(), out.begin(), out.begin() + static_cast<long>(n));
    }
    return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte says where the stream is cut; the rest is the stream.
    std::vector<std::uint8_t> stream(data + 1, data + size);
    std::size_t cut = stream.empty() ? 0 : data[0] % (stream.size() + 1);
    std::vector<std::uint8_t> whole = Filtered({stream});
    std::vector<std::uint8_t> head(stream.begin(), stream.begin() + static_cast<long>(cut));
    std::vector<std::uint8_t> tail(stream.begin() + static_cast<long>(cut), stream.end());
    if (Filtered({head, tail}) != whole) std::abort();
    std::vector<std::vector<std::uint8_t>> bytes;
    for (std::uint8_t b : stream) bytes.push_back({b});
    if (Filtered(bytes) != whole) std::abort();

    // The stream as data, sent as a client must send it: 255 doubled, a CR
    // followed by NUL. The filter gives back exactly the data.
    std::vector<std::uint8_t> sent;
    for (std::uint8_t b : stream) {
        sent.push_back(b);
        if (b == platform::telnet::kIac) sent.push_back(b);
        if (b == '\r') sent.push_back(0);
    }
    if (Filtered({sent}) != stream) std::abort();
    return 0;
}
