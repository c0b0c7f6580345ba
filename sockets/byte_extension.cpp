/*
 * Reads and writes unsigned integers of 2, 4 and 8 bytes, most significant byte first. The work is
 * done by shifting, so the machine's own byte order plays no part. One helper reads and one writes
 * any of these widths; the public functions fix the width and the type.
 */
#include "sockets/byte_extension.h"

#include <stdexcept>
#include <string>

namespace Talvern::Net::ByteExtension {
namespace {

std::uint64_t ReadBigEndian(std::span<const std::uint8_t> array, std::int64_t offset, int width) {
    // offset is signed so that a negative one is caught here and not turned into a huge index. Two
    // bytes of a four-byte array can be read up to offset 2.
    if (offset < 0 || offset + width > static_cast<std::int64_t>(array.size()))
        throw std::out_of_range("reading " + std::to_string(width) + " bytes at " + std::to_string(offset) +
                                " of an array of " + std::to_string(array.size()));
    std::uint64_t value = 0;
    // The bytes 0x01 0x02 give 1, then (1 << 8) | 2 = 258.
    for (int i = 0; i < width; ++i) value = (value << 8) | array[static_cast<std::size_t>(offset + i)];
    return value;
}

ByteArray WriteBigEndian(std::uint64_t value, int width) {
    auto bytes = MakeByteArray(static_cast<std::size_t>(width));
    // Filled from the last index because the lowest byte comes off first: 258 in two bytes puts 2
    // at index 1, then 1 at index 0.
    for (int i = width - 1; i >= 0; --i) {
        (*bytes)[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
    return bytes;
}

}  // namespace

std::uint16_t ToUInt16(std::span<const std::uint8_t> array, std::int64_t offset) {
    return static_cast<std::uint16_t>(ReadBigEndian(array, offset, 2));
}
std::uint32_t ToUInt32(std::span<const std::uint8_t> array, std::int64_t offset) {
    return static_cast<std::uint32_t>(ReadBigEndian(array, offset, 4));
}
std::uint64_t ToUInt64(std::span<const std::uint8_t> array, std::int64_t offset) {
    return ReadBigEndian(array, offset, 8);
}

ByteArray ToBytes(std::uint16_t value) { return WriteBigEndian(value, 2); }
ByteArray ToBytes(std::uint32_t value) { return WriteBigEndian(value, 4); }
ByteArray ToBytes(std::uint64_t value) { return WriteBigEndian(value, 8); }

}  // namespace Talvern::Net::ByteExtension
