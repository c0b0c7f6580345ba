#pragma once
// A component that plays audio clips. Nothing is heard on this host: a source is "playing" for the
// clip's length in game time (for ever when looping), so scripts that wait for a sound to end work.
// Main thread only.

#include "engine/component.h"
#include "engine/media/audio_clip.h"
#include "engine/object.h"
#include "engine/type_registry.h"

namespace engine {

class AudioSource : public Component {
    ENGINE_TYPE(AudioSource, Component)
public:
    Handle<AudioClip> clip;
    float volume = 1.0f;
    bool loop = false;
    bool mute = false;
    bool playOnAwake = false;

    void Play();
    void Stop();
    bool isPlaying() const { return playing_; }
    // Seconds into the clip.
    float time() const { return time_; }

protected:
    void Awake() override;
    void Update() override;

private:
    bool playing_ = false;
    float time_ = 0;
};

}  // namespace engine
