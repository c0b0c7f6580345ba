#pragma once
// Big-endian (network order) integer reading and writing. Reading past the end of the array is an
// index error (std::out_of_range).

#include <cstdint>
#include <span>

#include "sockets/byte_array.h"

namespace Talvern::Net::ByteExtension {

std::uint16_t ToUInt16(std::span<const std::uint8_t> array, std::int64_t offset);
std::uint32_t ToUInt32(std::span<const std::uint8_t> array, std::int64_t offset);
std::uint64_t ToUInt64(std::span<const std::uint8_t> array, std::int64_t offset);

ByteArray ToBytes(std::uint16_t value);
ByteArray ToBytes(std::uint32_t value);
ByteArray ToBytes(std::uint64_t value);

}  // namespace Talvern::Net::ByteExtension
