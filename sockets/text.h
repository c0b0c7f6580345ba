#pragma once
// UTF-8 decoding for received bytes: valid sequences are kept, each maximal invalid subsequence
// becomes one U+FFFD, so a character split across two receives reads as replacement characters.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Talvern::Net {

std::string DecodeUtf8(const std::uint8_t* data, std::size_t size);

}  // namespace Talvern::Net
