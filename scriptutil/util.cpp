#include "scriptutil/util.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace scriptutil {

std::array<uint8_t, 16> Util::NewGuidBytes() {
    std::array<uint8_t, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) throw std::runtime_error("no random bytes available");
    // Byte 7 is the high byte of the little-endian time-high-and-version field: version 4.
    b[7] = static_cast<uint8_t>((b[7] & 0x0F) | 0x40);
    // RFC 4122 variant: top bits 1, 0.
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
    return b;
}

int64_t Util::IdFromGuidBytes(const std::array<uint8_t, 16>& bytes) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[static_cast<size_t>(i)];
    return static_cast<int64_t>(v);
}

int64_t Util::GenerateId() { return IdFromGuidBytes(NewGuidBytes()); }

}  // namespace scriptutil
