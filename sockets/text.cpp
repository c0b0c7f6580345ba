/*
 * Repairs byte sequences into valid UTF-8 and re-encodes text for other encodings. Encode runs its
 * input through DecodeUtf8 first, so its own loop can rely on lead bytes without bounds checks. A
 * UTF-8 target skips that step and gets the input back unchanged, malformed bytes included. No
 * byte order mark is written.
 */
#include "sockets/text.h"

namespace Talvern::Net {

std::string DecodeUtf8(const std::uint8_t* data, std::size_t size) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    // Only a first estimate: a replacement takes three bytes and may stand for a single bad one.
    out.reserve(size);
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t b = data[i];
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        // Lead byte: length and the allowed range of the first continuation byte (no overlongs,
        // no surrogates, nothing beyond U+10FFFF).
        int need = 0;
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        // j stops at the first byte that does not fit, and decoding resumes there, so no valid
        // character is swallowed. E2 82 41 gives one replacement, then 'A'; ED A0 80 gives three,
        // as A0 exceeds hi and each byte then fails alone. Input ending inside a sequence also
        // gives one replacement.
        std::size_t j = i + 1;
        int got = 0;
        while (got < need && j < size) {
            const std::uint8_t c = data[j];
            const std::uint8_t min = got == 0 ? lo : 0x80, max = got == 0 ? hi : 0xBF;
            if (c < min || c > max) break;
            ++j;
            ++got;
        }
        if (got == need) {
            out.append(reinterpret_cast<const char*>(data + i), j - i);
        } else {
            out += kReplacement;  // the lead byte and the continuation bytes that fitted it
        }
        i = j;
    }
    return out;
}

std::string Encode(std::string_view utf8, Encoding encoding) {
    if (encoding == Encoding::UTF8) return std::string(utf8);
    const std::string clean = DecodeUtf8(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size());
    std::string out;
    auto unit16 = [&](std::uint32_t u) {
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        if (encoding == Encoding::BigEndianUnicode) out += {hi, lo};
        else out += {lo, hi};
    };
    for (std::size_t i = 0; i < clean.size();) {
        // The text is valid UTF-8 now: the lead byte gives the length.
        const auto b = static_cast<std::uint8_t>(clean[i]);
        const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        std::uint32_t cp = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
        for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<std::uint8_t>(clean[i + k]) & 0x3F);
        i += static_cast<std::size_t>(length);
        switch (encoding) {
            // One '?' per code point, not per byte: C3 A9 becomes a single '?', and so does each
            // replacement character.
            case Encoding::ASCII: out.push_back(cp < 0x80 ? static_cast<char>(cp) : '?'); break;
            case Encoding::UTF32:
                // Least significant byte first, so UTF-32 output is little-endian.
                for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((cp >> (8 * k)) & 0xFF));
                break;
            default:
                if (cp < 0x10000) {
                    unit16(cp);
                } else {
                    // Surrogate pair: U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and
                    // lower ten bits 0x200 give DE00.
                    cp -= 0x10000;
                    unit16(0xD800 + (cp >> 10));
                    unit16(0xDC00 + (cp & 0x3FF));
                }
        }
    }
    return out;
}

}  // namespace Talvern::Net
