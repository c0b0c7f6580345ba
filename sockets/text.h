#pragma once
// UTF-8 decoding for received bytes: valid sequences are kept, each maximal invalid subsequence
// becomes one U+FFFD, so a character split across two receives reads as replacement characters.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Talvern::Net {

std::string DecodeUtf8(const std::uint8_t* data, std::size_t size);

// The text encodings a caller can name. Texts are held as UTF-8; Encode gives their bytes in another
// encoding (invalid UTF-8 reads as U+FFFD; ASCII writes '?' for anything beyond U+007F).
enum class Encoding { UTF8, ASCII, Unicode /* UTF-16 little-endian */, BigEndianUnicode, UTF32 /* little-endian */ };
std::string Encode(std::string_view utf8, Encoding encoding);

}  // namespace Talvern::Net
