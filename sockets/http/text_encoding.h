#pragma once
// The text encodings that the gzip helpers name: UTF-8, UTF-16 and UTF-32 (little- and big-endian),
// US-ASCII and ISO-8859-1. Names are matched without regard to case; an unknown name raises
// std::invalid_argument. Texts on our side are UTF-8.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Talvern::Net::Http {

enum class TextEncoding { Utf8, Utf16LE, Utf16BE, Utf32LE, Utf32BE, Ascii, Latin1 };

TextEncoding EncodingByName(std::string_view name);

// No byte-order mark is written. Characters the encoding cannot hold become "?"; invalid UTF-8 in the
// text becomes U+FFFD first.
std::vector<std::uint8_t> EncodeText(std::string_view utf8, TextEncoding encoding);
// Invalid sequences become U+FFFD ("?" for US-ASCII bytes above 0x7F).
std::string DecodeText(const std::uint8_t* data, std::size_t size, TextEncoding encoding);

// The encoding announced by a byte-order mark at the start of the bytes, and the mark's length
// (0 without one).
std::size_t DetectByteOrderMark(const std::uint8_t* data, std::size_t size, TextEncoding& encoding);

}  // namespace Talvern::Net::Http
