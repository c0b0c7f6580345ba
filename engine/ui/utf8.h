#pragma once
// Small UTF-8 helpers for text fields: code points are what a character limit counts and what a
// backspace removes. Malformed bytes count as one code point each.

#include <cstddef>
#include <string>
#include <string_view>

namespace engine::ui::utf8 {

// The length in bytes of the sequence that starts with byte b (1 for a stray continuation byte).
inline size_t SequenceLength(unsigned char b) {
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    return 1;
}

// Calls f(codePoint, bytes) for each code point.
template <typename F>
void ForEach(std::string_view s, F&& f) {
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        size_t n = SequenceLength(b);
        if (i + n > s.size()) n = 1;
        char32_t cp = n == 1 ? b : static_cast<char32_t>(b & (0xFF >> (n + 1)));
        for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        f(cp, s.substr(i, n));
        i += n;
    }
}

inline size_t CodePointCount(std::string_view s) {
    size_t n = 0;
    ForEach(s, [&](char32_t, std::string_view) { ++n; });
    return n;
}

// The first count code points.
inline std::string_view Prefix(std::string_view s, size_t count) {
    size_t bytes = 0, seen = 0;
    ForEach(s, [&](char32_t, std::string_view cp) {
        if (seen++ < count) bytes += cp.size();
    });
    return s.substr(0, bytes);
}

// Removes the last code point (a whole multi-byte sequence).
inline void PopBack(std::string& s) {
    if (s.empty()) return;
    size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && s.size() - i < 4) --i;
    if (SequenceLength(static_cast<unsigned char>(s[i])) != s.size() - i) i = s.size() - 1;  // malformed: one byte
    s.erase(i);
}

}  // namespace engine::ui::utf8
