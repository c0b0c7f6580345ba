#include "scriptutil/util.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace scriptutil {

std::array<uint8_t, 16> Util::NewGuidBytes() {
    std::array<uint8_t, 16> b{};
    // The system's generator: the library's own would be set up on first use, which costs start-up more
    // than half a millisecond for sixteen bytes.
    ssize_t got = -1;
    do got = getrandom(b.data(), b.size(), 0);
    while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(b.size())) throw std::runtime_error("no random bytes available");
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
