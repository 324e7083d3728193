// Text<N>: the length-prefixed string of the program, with a fixed capacity.
//
// Every field of the program that holds text has a capacity (39 for names, 79
// for paths, 255 for lines), the length the program's files and drop files
// are laid out for. A text is made or assigned only whole: a longer one is a
// programming error (std::length_error), since cutting it would lose what
// the caller meant, a path most of all. Where the program's rules cut a text
// to its field (a line to 255, a drop file's name field), Cut says so, and
// appending (+=, Concat) keeps the first N characters.
// Bytes are characters of the PC character set and are never translated.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

template <std::size_t N>
class Text {
    static_assert(N >= 1 && N <= 255, "a Text holds 1 to 255 characters");

public:
    static constexpr std::size_t capacity = N;

    constexpr Text() = default;
    constexpr Text(std::string_view s) { Assign(s); }
    constexpr Text(const char* s) { Assign(std::string_view(s)); }
    template <std::size_t M>
    constexpr Text(const Text<M>& other) {
        Assign(other.view());
    }

    constexpr Text& operator=(std::string_view s) {
        Assign(s);
        return *this;
    }
    constexpr Text& operator=(const char* s) {
        Assign(std::string_view(s));
        return *this;
    }
    template <std::size_t M>
    constexpr Text& operator=(const Text<M>& other) {
        Assign(other.view());
        return *this;
    }

    // The first N characters of `s`: for the places whose rule is to cut.
    static constexpr Text Cut(std::string_view s) {
        Text t;
        t.Store(s.substr(0, std::min(s.size(), N)));
        return t;
    }

    // Whether `s` fits whole.
    static constexpr bool Fits(std::string_view s) { return s.size() <= N; }

    constexpr void Assign(std::string_view s) {
        if (!Fits(s)) throw std::length_error("a text longer than its field");
        Store(s);
    }

    // Appending keeps the first N characters of the joined text.
    constexpr Text& operator+=(std::string_view s) {
        std::size_t room = N - length_;
        std::size_t take = std::min(room, s.size());
        std::copy_n(s.data(), take, chars_.begin() + length_);
        length_ = static_cast<std::uint8_t>(length_ + take);
        return *this;
    }
    constexpr Text& operator+=(char c) { return *this += std::string_view(&c, 1); }

    constexpr std::size_t size() const { return length_; }
    constexpr bool empty() const { return length_ == 0; }
    constexpr void clear() { length_ = 0; }
    constexpr char operator[](std::size_t i) const { return chars_[i]; }
    constexpr char& operator[](std::size_t i) { return chars_[i]; }
    constexpr std::string_view view() const { return {chars_.data(), length_}; }
    constexpr operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }

    constexpr void Erase(std::size_t pos, std::size_t count) {
        if (pos >= length_) return;
        count = std::min(count, length_ - pos);
        std::copy(chars_.begin() + pos + count, chars_.begin() + length_, chars_.begin() + pos);
        length_ = static_cast<std::uint8_t>(length_ - count);
    }

    friend constexpr bool operator==(const Text& a, std::string_view b) { return a.view() == b; }

private:
    constexpr void Store(std::string_view s) {
        length_ = static_cast<std::uint8_t>(s.size());
        std::copy_n(s.data(), length_, chars_.begin());
    }

    std::uint8_t length_ = 0;
    std::array<char, N> chars_{};
};

using LineText = Text<255>;
using PathText = Text<79>;
using NameText = Text<39>;

// Joins texts into one line of the program: the result keeps 255 characters,
// the most a line holds.
inline LineText Concat(std::initializer_list<std::string_view> parts) {
    LineText t;
    for (auto p : parts) t += p;
    return t;
}

// Upper case for a to z only; every other byte, those above 127 included,
// stays: DOS names and the program's keywords are compared this way, whatever
// the host's locale.
constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline std::string AsciiUpper(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = AsciiUpper(c);
    return r;
}

// The value of a hexadecimal digit (either case), or -1 for any other byte.
constexpr int AsciiHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
