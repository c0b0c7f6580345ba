/*
 * Assembles a WAV file in memory: a 44-byte header, then two zero bytes per sample.
 */
#include "tests/support/wav.h"

#include <cstdint>

namespace testsupport {

std::string SilentWav(int samples, int rate) {
    auto le = [](std::string& s, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    uint32_t data = static_cast<uint32_t>(samples) * 2;
    std::string w = "RIFF";
    // The RIFF size leaves out its own first 8 bytes, so 44 - 8 = 36 is added; 8000 samples give
    // 16000 + 36 = 16036.
    le(w, 36 + data, 4);
    w += "WAVEfmt ";
    le(w, 16, 4);
    le(w, 1, 2);  // PCM
    le(w, 1, 2);  // channels
    le(w, static_cast<uint32_t>(rate), 4);
    le(w, static_cast<uint32_t>(rate) * 2, 4);
    le(w, 2, 2);
    le(w, 16, 2);
    w += "data";
    le(w, data, 4);
    w.append(data, '\0');
    return w;
}

}  // namespace testsupport
