#pragma once
// Byte arrays of the socket library: shared and mutable, so that views (offset, size) over them stay
// views, as they do for the scripts that build payloads and read received bytes.

#include <cstdint>
#include <memory>
#include <vector>

namespace Talvern::Net {

using ByteArray = std::shared_ptr<std::vector<std::uint8_t>>;

inline ByteArray MakeByteArray(std::size_t size) { return std::make_shared<std::vector<std::uint8_t>>(size); }
inline ByteArray MakeByteArray(std::vector<std::uint8_t> bytes) {
    return std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
}

}  // namespace Talvern::Net
