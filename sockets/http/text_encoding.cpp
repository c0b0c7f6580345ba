/*
 * Converts text between UTF-8, the program's internal form, and the bytes of a chosen encoding,
 * and recognises an encoding by its name or its byte order mark. Encoding first cleans the input
 * through DecodeUtf8 and then, for targets other than UTF-8, goes through a list of code points.
 * Decoding appends each character to a UTF-8 string as it is read. Malformed or unrepresentable
 * characters are replaced instead of raising an error; only an unknown encoding name throws.
 */
#include "sockets/http/text_encoding.h"

#include <stdexcept>

#include "sockets/text.h"

namespace Talvern::Net::Http {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Code points of UTF-8 text already cleaned by DecodeUtf8 (so every sequence is valid).
std::u32string CodePoints(std::string_view utf8) {
    // The cleaning comes first because the loop below trusts each lead byte for the sequence
    // length and reads that many bytes without a bounds check.
    const std::string clean = DecodeUtf8(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size());
    std::u32string out;
    out.reserve(clean.size());
    for (std::size_t i = 0; i < clean.size();) {
        const auto b = static_cast<std::uint8_t>(clean[i]);
        int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // The lead byte gives its low 5, 4 or 3 bits and each following byte 6 more. For E2 82 AC:
        // 0x2, then 0x82, then 0x20AC.
        char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<std::uint8_t>(clean[i + static_cast<std::size_t>(k)]) & 0x3F);
        out.push_back(cp);
        i += static_cast<std::size_t>(n);
    }
    return out;
}

// Writes the shortest form for the value. It does not check for surrogates or values above
// 0x10FFFF, so callers replace those before calling.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Writes the high byte first when big is set, whatever the byte order of the machine; Get16 is its
// inverse.
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v, bool big) {
    out.push_back(static_cast<std::uint8_t>(big ? v >> 8 : v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(big ? v & 0xFF : v >> 8));
}

std::uint16_t Get16(const std::uint8_t* p, bool big) {
    return static_cast<std::uint16_t>(big ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
}

}  // namespace

// Case is ignored, but the rest must match exactly: spaces around a name make it unknown. Names
// without a stated byte order, such as "utf-16" and "utf-32", mean little-endian.
TextEncoding EncodingByName(std::string_view name) {
    const std::string n = Lower(name);
    if (n == "utf-8" || n == "utf8") return TextEncoding::Utf8;
    if (n == "utf-16" || n == "utf-16le" || n == "unicode") return TextEncoding::Utf16LE;
    if (n == "utf-16be" || n == "unicodefffe") return TextEncoding::Utf16BE;
    if (n == "utf-32" || n == "utf-32le") return TextEncoding::Utf32LE;
    if (n == "utf-32be") return TextEncoding::Utf32BE;
    if (n == "us-ascii" || n == "ascii") return TextEncoding::Ascii;
    if (n == "iso-8859-1" || n == "latin1") return TextEncoding::Latin1;
    throw std::invalid_argument("unknown text encoding \"" + std::string(name) + "\"");
}

// No byte order mark is written for any encoding; a caller that wants one has to add it.
std::vector<std::uint8_t> EncodeText(std::string_view utf8, TextEncoding encoding) {
    if (encoding == TextEncoding::Utf8) {
        const std::string clean = DecodeUtf8(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size());
        return {clean.begin(), clean.end()};
    }
    std::vector<std::uint8_t> out;
    for (char32_t cp : CodePoints(utf8)) {
        switch (encoding) {
            case TextEncoding::Utf16LE:
            case TextEncoding::Utf16BE: {
                const bool big = encoding == TextEncoding::Utf16BE;
                if (cp < 0x10000) {
                    Put16(out, static_cast<std::uint16_t>(cp), big);
                } else {
                    // Above 0xFFFF a code point becomes a surrogate pair holding 10 bits in each
                    // half. For 0x1F600, v is 0xF600, which gives 0xD83D and then 0xDE00.
                    const char32_t v = cp - 0x10000;
                    Put16(out, static_cast<std::uint16_t>(0xD800 | (v >> 10)), big);
                    Put16(out, static_cast<std::uint16_t>(0xDC00 | (v & 0x3FF)), big);
                }
                break;
            }
            case TextEncoding::Utf32LE:
            case TextEncoding::Utf32BE:
                for (int k = 0; k < 4; ++k) {
                    // Big-endian shifts run 24, 16, 8, 0 and little-endian ones 0, 8, 16, 24.
                    const int shift = encoding == TextEncoding::Utf32BE ? (3 - k) * 8 : k * 8;
                    out.push_back(static_cast<std::uint8_t>((cp >> shift) & 0xFF));
                }
                break;
            case TextEncoding::Ascii:
                // One "?" stands for a whole code point, not for each of its UTF-8 bytes.
                out.push_back(cp < 0x80 ? static_cast<std::uint8_t>(cp) : '?');
                break;
            case TextEncoding::Latin1:
                out.push_back(cp < 0x100 ? static_cast<std::uint8_t>(cp) : '?');
                break;
            // Already returned at the top; the case only completes the switch.
            case TextEncoding::Utf8:
                break;
        }
    }
    return out;
}

// A byte order mark is not skipped here: the caller passes data beyond the length that
// DetectByteOrderMark returned.
std::string DecodeText(const std::uint8_t* data, std::size_t size, TextEncoding encoding) {
    std::string out;
    switch (encoding) {
        case TextEncoding::Utf8:
            return DecodeUtf8(data, size);
        case TextEncoding::Utf16LE:
        case TextEncoding::Utf16BE: {
            const bool big = encoding == TextEncoding::Utf16BE;
            std::size_t i = 0;
            for (; i + 1 < size; i += 2) {
                const std::uint16_t u = Get16(data + i, big);
                // A high surrogate needs two more bytes after its own. If they are missing or are
                // not a low surrogate, only this unit is replaced, and the following one is read
                // again on its own.
                if (u >= 0xD800 && u < 0xDC00 && i + 3 < size) {
                    const std::uint16_t low = Get16(data + i + 2, big);
                    if (low >= 0xDC00 && low < 0xE000) {
                        AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
                        // Steps over the low half; the loop's own step covers the high one.
                        i += 2;
                        continue;
                    }
                }
                AppendUtf8(out, u >= 0xD800 && u < 0xE000 ? kReplacement : u);
            }
            if (i < size) AppendUtf8(out, kReplacement);  // an odd byte at the end
            return out;
        }
        case TextEncoding::Utf32LE:
        case TextEncoding::Utf32BE: {
            std::size_t i = 0;
            for (; i + 3 < size; i += 4) {
                char32_t cp = 0;
                for (int k = 0; k < 4; ++k) {
                    const int shift = encoding == TextEncoding::Utf32BE ? (3 - k) * 8 : k * 8;
                    // Widening before the shift matters: a byte of 0x80 or more shifted by 24 as
                    // an int would run into the sign bit.
                    cp |= static_cast<char32_t>(data[i + static_cast<std::size_t>(k)]) << shift;
                }
                AppendUtf8(out, cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000) ? kReplacement : cp);
            }
            // One to three leftover bytes give a single replacement character.
            if (i < size) AppendUtf8(out, kReplacement);
            return out;
        }
        case TextEncoding::Ascii:
            for (std::size_t i = 0; i < size; ++i) out.push_back(data[i] < 0x80 ? static_cast<char>(data[i]) : '?');
            return out;
        case TextEncoding::Latin1:
            // Each byte is its own code point, so 0xE9 becomes the two bytes C3 A9.
            for (std::size_t i = 0; i < size; ++i) AppendUtf8(out, data[i]);
            return out;
    }
    return out;
}

// Returns the length of the mark and sets encoding to match. With no mark it returns 0 and leaves
// encoding as the caller set it, so a default can be passed in. Each size test comes before the
// bytes it guards.
std::size_t DetectByteOrderMark(const std::uint8_t* d, std::size_t n, TextEncoding& encoding) {
    // UTF-32LE's mark begins like UTF-16LE's, so it is looked for first.
    if (n >= 4 && d[0] == 0xFF && d[1] == 0xFE && d[2] == 0 && d[3] == 0) return encoding = TextEncoding::Utf32LE, 4;
    if (n >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 0xFE && d[3] == 0xFF) return encoding = TextEncoding::Utf32BE, 4;
    if (n >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) return encoding = TextEncoding::Utf8, 3;
    if (n >= 2 && d[0] == 0xFF && d[1] == 0xFE) return encoding = TextEncoding::Utf16LE, 2;
    if (n >= 2 && d[0] == 0xFE && d[1] == 0xFF) return encoding = TextEncoding::Utf16BE, 2;
    return 0;
}

}  // namespace Talvern::Net::Http
