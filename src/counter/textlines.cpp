#include "counter/textlines.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/dos/durable.h"
#include "platform/process.h"

namespace {

constexpr std::size_t kBlockBytes = std::size_t{256} * 1024;
constexpr char kCtrlZ = 0x1A;

// Refills the block; false at the end of the host file.
bool Fill(LineReader& r) {
    if (r.hitEnd) return false;
    std::size_t got = 0;
    platform::CheckIo(platform::BlockRead(r.file, r.block.data(), r.block.size(), got));
    r.pos = 0;
    r.end = got;
    if (got == 0) r.hitEnd = true;
    std::int64_t to = r.filled + static_cast<std::int64_t>(got);
    if (to > r.furthest) {
        // Bytes read again after ReadLinesFrom went in once already.
        if (r.keepHash) {
            std::size_t fresh = static_cast<std::size_t>(to - r.furthest);
            r.hash.Add(r.block.data() + (got - fresh), fresh);
        }
        r.furthest = to;
    }
    r.filled = to;
    return got > 0;
}

// The length of the run of ordinary characters at `start`: up to the first
// CR, LF or Ctrl-Z.
#if defined(__SSE2__)
// Sixteen bytes at a time: this search over every byte of every listing was
// most of what reading a listing cost.
std::size_t EndOfRun(const char* start, std::size_t avail) {
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), eof = _mm_set1_epi8(kCtrlZ);
    std::size_t i = 0;
    for (; i + 16 <= avail; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start + i));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, eof));
        if (int mask = _mm_movemask_epi8(hit)) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    for (; i < avail; ++i)
        if (start[i] == '\n' || start[i] == '\r' || start[i] == kCtrlZ) return i;
    return avail;
}
#else
// memchr finds each far faster than a loop over the bytes.
std::size_t EndOfRun(const char* start, std::size_t avail) {
    std::size_t n = avail;
    for (char stop : {'\n', '\r', kCtrlZ}) {
        if (const void* at = std::memchr(start, stop, n))
            n = static_cast<std::size_t>(static_cast<const char*>(at) - start);
    }
    return n;
}
#endif

}  // namespace

void RunningHash::Mix(std::uint64_t& lane, std::uint64_t word) {
    lane = (lane ^ word) * 0x9E3779B97F4A7C15ull;
    lane ^= lane >> 29;
}

void RunningHash::Mix(std::uint64_t word) { Mix(lanes_[words_++ % kLanes], word); }

namespace {

// Eight bytes as a little-endian word whatever the host.
std::uint64_t WordAt(const char* at) {
    std::uint64_t w = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(&w, at, 8);
#else
    for (unsigned k = 0; k < 8; ++k) w |= std::uint64_t{static_cast<unsigned char>(at[k])} << (8 * k);
#endif
    return w;
}

}  // namespace

// Every byte of every listing passes here: word i goes to lane i mod 4, so
// four words are mixed at once rather than one after another.
void RunningHash::Add(const char* data, std::size_t size) {
    bytes_ += size;
    std::size_t i = 0;
    for (; wordBytes_ > 0 && i < size; ++i) {
        word_ |= std::uint64_t{static_cast<unsigned char>(data[i])} << (8 * wordBytes_);
        if (++wordBytes_ == 8) {
            Mix(word_);
            word_ = 0;
            wordBytes_ = 0;
        }
    }
    for (; words_ % kLanes != 0 && i + 8 <= size; i += 8) Mix(WordAt(data + i));
    for (; i + 8 * kLanes <= size; i += 8 * kLanes) {
        for (std::size_t k = 0; k < kLanes; ++k) Mix(lanes_[k], WordAt(data + i + 8 * k));
        words_ += kLanes;
    }
    for (; i + 8 <= size; i += 8) Mix(WordAt(data + i));
    for (; i < size; ++i) word_ |= std::uint64_t{static_cast<unsigned char>(data[i])} << (8 * wordBytes_++);
}

std::uint64_t RunningHash::Value() const {
    std::uint64_t value = lanes_[0];
    for (std::size_t k = 1; k < kLanes; ++k) Mix(value, lanes_[k]);
    Mix(value, word_ ^ (std::uint64_t{wordBytes_} << 56));
    Mix(value, bytes_);
    return value;
}

std::uint16_t OpenLines(LineReader& r, std::string_view path, std::int64_t from) {
    r = LineReader{};
    platform::Assign(r.file, path);
    // Read access that lets other programs go on reading and writing.
    std::uint16_t rc = platform::ResetIn(r.file, 1, {platform::Access::kRead, platform::Sharing::kDenyNone});
    if (rc) return rc;
    if (from > 0) platform::CheckIo(platform::Seek(r.file, from));
    r.offset = from;
    r.filled = from;
    r.furthest = from;
    r.block.resize(kBlockBytes);
    return 0;
}

void ReadLinesFrom(LineReader& r, std::int64_t at) {
    platform::CheckIo(platform::Seek(r.file, at));
    r.pos = 0;
    r.end = 0;
    r.hitEnd = false;
    r.lastLineOpen = false;
    r.offset = at;
    r.filled = at;
}

constexpr std::string_view kCrLf = "\r\n", kLf = "\n", kCr = "\r", kNoEnd = "";

bool NextLineInBlock(LineReader& r, std::string_view& line) {
    if (r.pos >= r.end) return false;
    const char* start = r.block.data() + r.pos;
    std::size_t avail = r.end - r.pos;
    std::size_t n = EndOfRun(start, avail);
    if (n == avail || start[n] == kCtrlZ) return false;
    std::size_t next = n + 1;
    std::string_view end = start[n] == '\n' ? kLf : kCr;
    if (start[n] == '\r') {
        // Its LF, if it has one, is not read yet.
        if (next == avail) return false;
        if (start[next] == '\n') {
            ++next;
            end = kCrLf;
        }
    }
    line = std::string_view(start, n);
    r.lineEnd = end;
    r.lastLineOpen = false;
    r.pos += next;
    r.offset += static_cast<std::int64_t>(next);
    return true;
}

bool NextLine(LineReader& r, std::string& line) {
    line.clear();
    r.lastLineOpen = false;
    r.lineEnd = kNoEnd;
    if (AtEndOfLines(r)) return false;
    for (;;) {
        const char* start = r.block.data() + r.pos;
        std::size_t n = EndOfRun(start, r.end - r.pos);
        line.append(start, n);
        r.pos += n;
        r.offset += static_cast<std::int64_t>(n);
        if (r.pos == r.end) {
            if (!Fill(r)) {
                r.lastLineOpen = true;
                return true;
            }
            continue;
        }
        char c = r.block[r.pos];
        if (c == kCtrlZ) return true;  // the Ctrl-Z stays unread: the text ends there
        ++r.pos;
        ++r.offset;
        r.lineEnd = c == '\n' ? kLf : kCr;
        if (c == '\r') {
            if (r.pos == r.end && !Fill(r)) {
                r.lastLineOpen = true;
                return true;
            }
            if (r.block[r.pos] == '\n') {
                ++r.pos;
                ++r.offset;
                r.lineEnd = kCrLf;
            }
        }
        return true;
    }
}

bool NextLine(LineReader& r, std::string& spill, std::string_view& line) {
    r.lastLineOpen = false;
    if (AtEndOfLines(r)) return false;
    // Most lines end inside the block: they are handed out where they lie.
    // One that runs to the block's end (or whose CR is its last byte, so the
    // LF after it is not known yet) is gathered by the copying reader.
    const char* start = r.block.data() + r.pos;
    std::size_t n = EndOfRun(start, r.end - r.pos);
    std::size_t stop = r.pos + n;
    std::size_t next = stop;
    bool inBlock = stop < r.end;
    r.lineEnd = kNoEnd;
    if (inBlock && r.block[stop] != kCtrlZ) {
        next = stop + 1;
        r.lineEnd = r.block[stop] == '\n' ? kLf : kCr;
        if (r.block[stop] == '\r') {
            if (next == r.end) {
                inBlock = false;
            } else if (r.block[next] == '\n') {
                ++next;
                r.lineEnd = kCrLf;
            }
        }
    }
    if (!inBlock) {
        NextLine(r, spill);
        line = spill;
        return true;
    }
    line = std::string_view(start, n);
    r.offset += static_cast<std::int64_t>(next - r.pos);
    r.pos = next;
    return true;
}

bool NextLine(platform::TextFile& f, LineText& line) {
    bool atEnd = false;
    platform::CheckIo(platform::EofText(f, atEnd));
    if (atEnd) return false;
    platform::CheckIo(platform::ReadLine(f, line));
    return true;
}

bool AtEndOfLines(LineReader& r) {
    if (r.pos == r.end && !Fill(r)) return true;
    return r.block[r.pos] == kCtrlZ;
}

bool AtEndOfText(LineReader& r) {
    (void)AtEndOfLines(r);  // refills the block when it is used up
    return r.pos < r.end && r.block[r.pos] == kCtrlZ;
}

bool NextBytes(LineReader& r, std::string_view& bytes) {
    if (r.pos == r.end && !Fill(r)) return false;
    bytes = std::string_view(r.block.data() + r.pos, r.end - r.pos);
    r.offset += static_cast<std::int64_t>(bytes.size());
    r.pos = r.end;
    return true;
}

void CloseLines(LineReader& r) {
    if (r.file.fd.IsOpen()) platform::CheckIo(platform::Close(r.file));
}

std::uint16_t CreateLines(LineWriter& w, std::string_view path) {
    w = LineWriter{};
    platform::Assign(w.file, path);
    return platform::Rewrite(w.file, 1);
}

std::uint16_t ReopenLinesAt(LineWriter& w, std::string_view path, std::int64_t at) {
    w = LineWriter{};
    platform::Assign(w.file, path);
    std::uint16_t rc = platform::ResetIn(w.file, 1, {platform::Access::kReadWrite, platform::Sharing::kCompatibility});
    if (rc) return rc;
    std::int64_t size = 0;
    platform::CheckIo(platform::FileSize(w.file, size));
    platform::CheckIo(platform::Seek(w.file, at));
    // Cut only when there is something to cut: a file left alone keeps its
    // time stamp.
    if (size > at) platform::CheckIo(platform::TruncateFile(w.file));
    w.written = at;
    return 0;
}

namespace {

void Flush(LineWriter& w) {
    if (w.used == 0) return;
    std::size_t done = 0;
    platform::CheckIo(platform::BlockWrite(w.file, w.buffer.data(), w.used, done));
    w.used = 0;
    if (w.writeBehind) platform::StartWriteOut(w.file);
}

}  // namespace

// The buffer is filled in place, a line and its end in one step: a line
// put was one of the most frequent things a night did.
void PutLine(LineWriter& w, std::string_view text, std::string_view end) {
    std::size_t n = text.size();
    std::size_t e = end.size();
    w.written += static_cast<std::int64_t>(n + e);
    if (w.buffer.empty()) w.buffer.resize(kBlockBytes);
    if (w.used + n + e > w.buffer.size()) {
        Flush(w);
        if (n + e > w.buffer.size()) {
            // Longer than a block: the line goes out on its own.
            std::size_t done = 0;
            platform::CheckIo(platform::BlockWrite(w.file, text.data(), n, done));
            n = 0;
        }
    }
    if (n > 0) std::memcpy(w.buffer.data() + w.used, text.data(), n);
    for (std::size_t i = 0; i < e; ++i) w.buffer[w.used + n + i] = end[i];
    w.used += n + e;
}

void PutBytes(LineWriter& w, std::string_view bytes) { PutLine(w, bytes, kNoEnd); }

void FinishLines(LineWriter& w, bool commit) {
    Flush(w);
    if (commit) platform::CheckIo(platform::CommitFile(w.file));
    platform::CheckIo(platform::Close(w.file));
}
