#include "netclient/rc4.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace netclient {

RC4::RC4(std::span<const uint8_t> key) {
    if (key.empty()) throw std::invalid_argument("RC4 key is empty");
    for (int i = 0; i < 256; ++i) S[i] = static_cast<uint8_t>(i);
    uint8_t j = 0;
    for (size_t i = 0; i < 256; ++i) {
        j = static_cast<uint8_t>(j + S[i] + key[i % key.size()]);
        std::swap(S[i], S[j]);
    }
}

void RC4::Crypt(std::span<uint8_t> data) const {
    if (data.empty()) return;
    // The textbook generator on 32-bit cells: whole-word loads and stores keep the swaps cheap, and
    // eight keystream bytes are combined with the data in one word.
    uint32_t w[256];
    for (int k = 0; k < 256; ++k) w[k] = S[k];
    uint8_t i = 0, j = 0;
    auto next = [&]() -> uint32_t {
        ++i;
        const uint32_t si = w[i];
        j = static_cast<uint8_t>(j + si);
        const uint32_t sj = w[j];
        w[i] = sj;
        w[j] = si;
        return w[static_cast<uint8_t>(si + sj)];
    };
    static_assert(std::endian::native == std::endian::little, "keystream bytes are packed low byte first");
    uint8_t* p = data.data();
    const size_t n = data.size();
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        uint64_t keystream = 0;
#pragma GCC unroll 8
        for (int b = 0; b < 8; ++b) keystream |= uint64_t{next()} << (8 * b);
        uint64_t word;
        std::memcpy(&word, p + k, 8);
        word ^= keystream;
        std::memcpy(p + k, &word, 8);
    }
    for (; k < n; ++k) p[k] ^= static_cast<uint8_t>(next());
}

}  // namespace netclient
