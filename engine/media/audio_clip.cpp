/*
 * Describes a sound by its channel count, sample rate and length in frames, and can take these
 * from the bytes of a WAV file. FromWav walks the chunks, remembers the format chunk and stops at
 * the first data chunk, whose size gives the frame count. The sound data itself is neither decoded
 * nor kept.
 */
#include "engine/media/audio_clip.h"

#include <cstring>

namespace engine {

ENGINE_DEFINE_TYPE(AudioClip, "AudioClip", [](TypeBuilder<AudioClip>& t) {
    t.Property<float>("length", &AudioClip::length);
    t.Property<int32_t>("channels", &AudioClip::channels);
    t.Property<int32_t>("frequency", &AudioClip::frequency);
    t.Property<int32_t>("samples", [](const AudioClip& c) { return static_cast<int32_t>(c.samples()); });
})

AudioClip::AudioClip(int channels, int frequency, int64_t samples)
    : channels_(channels), frequency_(frequency), samples_(samples) {}

namespace {

// Assembles little-endian bytes one at a time, so neither the host's byte order nor alignment
// matters. The top byte is widened to unsigned first, since shifting 0x80 or more by 24 would not
// fit a signed int.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

std::unique_ptr<AudioClip> AudioClip::FromWav(std::span<const uint8_t> wav, std::string* error) {
    auto fail = [&](const char* why) -> std::unique_ptr<AudioClip> {
        if (error) *error = why;
        return nullptr;
    };
    // The 12 bytes are "RIFF", a size and "WAVE". The size is not consulted; the span's own length
    // sets the limit.
    if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0 || std::memcmp(wav.data() + 8, "WAVE", 4) != 0)
        return fail("not a WAV file");
    int channels = 0, frequency = 0, bits = 0;
    bool haveFormat = false;
    size_t pos = 12;
    while (pos + 8 <= wav.size()) {
        const uint8_t* chunk = wav.data() + pos;
        uint64_t size = Le32(chunk + 4);
        size_t body = pos + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // Ensures that the 16 bytes read below lie within the file.
            if (size < 16 || body + 16 > wav.size()) return fail("WAV format chunk is cut short");
            uint16_t tag = Le16(wav.data() + body);
            if (tag != 1 && tag != 3 && tag != 0xFFFE) return fail("WAV data is not PCM or float");
            channels = Le16(wav.data() + body + 2);
            frequency = static_cast<int>(Le32(wav.data() + body + 4));
            bits = Le16(wav.data() + body + 14);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return fail("WAV data comes before its format");
            // Keeps the divisor below from being zero. A rate too large for an int turns negative
            // in the cast and is refused here too.
            if (channels <= 0 || frequency <= 0 || bits <= 0 || bits % 8 != 0) return fail("WAV format is invalid");
            // A data chunk that claims more than the file holds counts what is there.
            uint64_t bytes = std::min<uint64_t>(size, wav.size() - body);
            // One frame holds a sample for each channel: 16-bit stereo takes 4 bytes, so 176400
            // bytes make 44100 frames. An incomplete last frame is dropped by the division.
            auto frame = static_cast<uint64_t>(channels) * static_cast<uint64_t>(bits / 8);
            return std::make_unique<AudioClip>(channels, frequency, static_cast<int64_t>(bytes / frame));
        }
        // Chunks are padded to an even length, so a body of 5 bytes moves the position by 8 + 5 +
        // 1 = 14.
        pos = body + size + (size & 1);
    }
    return fail("WAV file has no data");
}

}  // namespace engine
