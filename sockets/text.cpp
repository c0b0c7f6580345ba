#include "sockets/text.h"

namespace Talvern::Net {

std::string DecodeUtf8(const std::uint8_t* data, std::size_t size) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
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

}  // namespace Talvern::Net
