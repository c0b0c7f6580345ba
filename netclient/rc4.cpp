#include "netclient/rc4.h"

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
    uint8_t w[256];
    std::memcpy(w, S, sizeof w);
    // The textbook generator, with S[i + 1] loaded before this step's swap so that the next step need
    // not wait for the stores; the swap changes that cell only when j lands on i + 1.
    uint32_t i = 1, j = 0;
    uint32_t si = w[1];
    uint64_t keystream = 0;
    auto step = [&](int byte) {
        j = (j + si) & 0xFF;
        const uint32_t sj = w[j];
        const uint32_t next = (i + 1) & 0xFF;
        uint32_t nextSi = w[next];
        w[i] = static_cast<uint8_t>(sj);
        w[j] = static_cast<uint8_t>(si);
        nextSi = next == j ? si : nextSi;
        keystream |= uint64_t{w[(si + sj) & 0xFF]} << (8 * byte);
        i = next;
        si = nextSi;
    };
    uint8_t* p = data.data();
    const size_t n = data.size();
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        keystream = 0;
        step(0), step(1), step(2), step(3), step(4), step(5), step(6), step(7);
        uint64_t word;
        std::memcpy(&word, p + k, 8);
        word ^= keystream;
        std::memcpy(p + k, &word, 8);
    }
    for (; k < n; ++k) {
        keystream = 0;
        step(0);
        p[k] ^= static_cast<uint8_t>(keystream);
    }
}

}  // namespace netclient
