/*
 * Keeps a playback clock for each source: Play() restarts it, Update() adds the frame's game time,
 * and reaching the clip's length either wraps it or stops and rewinds it.
 */
#include "engine/media/audio_source.h"

#include "engine/time.h"
#include "engine/engine.h"

namespace engine {

ENGINE_DEFINE_TYPE(AudioSource, "AudioSource", [](TypeBuilder<AudioSource>& t) {
    t.Field("clip", &AudioSource::clip)
        .Field("volume", &AudioSource::volume)
        .Field("loop", &AudioSource::loop)
        .Field("mute", &AudioSource::mute)
        .Field("playOnAwake", &AudioSource::playOnAwake);
    t.Property<bool>("isPlaying", &AudioSource::isPlaying);
    t.Property<float>("time", &AudioSource::time);
})

void AudioSource::Awake() {
    if (playOnAwake) Play();
}

void AudioSource::Play() {
    time_ = 0;
    playing_ = clip && (loop || clip->length() > 0);
}

void AudioSource::Stop() {
    playing_ = false;
    time_ = 0;
}

void AudioSource::Update() {
    if (!playing_) return;
    if (!clip) {
        playing_ = false;
        return;
    }
    time_ += GetTime().deltaTime();
    float length = clip->length();
    if (time_ < length) return;
    // Subtracting whole lengths keeps the overshoot: 2.3 s in a 1 s clip wraps to 0.3 s. The
    // length check matters because subtracting zero would never end the loop.
    if (loop && length > 0) {
        while (time_ >= length) time_ -= length;
    } else {
        playing_ = false;
        time_ = 0;
    }
}

}  // namespace engine
