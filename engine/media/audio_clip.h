#pragma once
// A sound, decoded from a WAV file: its length, channels and sample rate. Nothing is played on this
// host; audio sources time themselves by the clip's length. Main thread only.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "engine/object.h"
#include "engine/type_registry.h"

namespace engine {

class AudioClip : public Object {
    ENGINE_TYPE(AudioClip, Object)
public:
    AudioClip() = default;
    AudioClip(int channels, int frequency, int64_t samples);

    // PCM or IEEE-float WAV; nullptr (and error, when given) for anything else.
    static std::unique_ptr<AudioClip> FromWav(std::span<const uint8_t> wav, std::string* error = nullptr);

    int channels() const { return channels_; }
    int frequency() const { return frequency_; }
    int64_t samples() const { return samples_; }  // per channel
    float length() const { return frequency_ > 0 ? static_cast<float>(samples_) / frequency_ : 0.0f; }

private:
    int channels_ = 0;
    int frequency_ = 0;
    int64_t samples_ = 0;
};

}  // namespace engine
