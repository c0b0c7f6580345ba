#pragma once
// The skeletal-animation stand-in. Nothing is posed or drawn: a skeleton's data is its animations (names
// and durations), and an animation state plays them on numbered tracks in time, raising its events.
//
// Events, each with the track entry it concerns: start when an entry begins playing (after its delay);
// complete each time it reaches the end of its animation (every loop); interrupt, end and dispose, in
// that order, when another entry replaces it or its track is cleared (an entry that never began gets
// dispose only). Events are queued and delivered in order after the call or update that raised them;
// handlers may add or remove handlers, themselves included, and call the state again. Main thread only.
//
// Skeleton data JSON: {"animations": [{"name": "idle", "duration": 1.5}, ...]}

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/component.h"
#include "engine/object.h"
#include "engine/type_registry.h"

namespace engine {

class SkeletalAnimation : public Object {
    ENGINE_TYPE(SkeletalAnimation, Object)
public:
    SkeletalAnimation(std::string name, float duration) : duration(duration) { SetName(std::move(name)); }
    float duration;
};

class SkeletonData : public Object {
    ENGINE_TYPE(SkeletonData, Object)
public:
    // nullptr, and error when given, for text that is not valid skeleton data.
    static std::shared_ptr<SkeletonData> FromJson(std::string_view json, std::string* error = nullptr);

    SkeletalAnimation* FindAnimation(std::string_view name) const;
    void AddAnimation(std::string name, float duration);
    const std::vector<std::shared_ptr<SkeletalAnimation>>& animations() const { return animations_; }
    std::vector<std::string> animationNames() const;

private:
    std::vector<std::shared_ptr<SkeletalAnimation>> animations_;
};

// One animation queued or playing on one track.
class TrackEntry : public Object {
    ENGINE_TYPE(TrackEntry, Object)
public:
    SkeletalAnimation* animation() const { return animation_.get(); }
    std::string animationName() const { return animation_ ? animation_->name() : std::string(); }
    int trackIndex() const { return track_; }
    bool loop = false;
    float delay = 0;
    float timeScale = 1;
    // Seconds played (after the delay).
    float trackTime() const { return time_; }
    bool IsComplete() const { return completions_ > 0; }

private:
    friend class AnimationState;
    Handle<SkeletalAnimation> animation_;
    int track_ = 0;
    float time_ = 0;
    float waited_ = 0;  // of the delay
    int completions_ = 0;
    bool started_ = false;
    bool disposed_ = false;
};

// A multicast event of an animation state. Handlers added during a delivery wait for the next one;
// handlers removed during a delivery are not called by it.
class AnimationStateEvent {
public:
    using Handler = std::function<void(TrackEntry&)>;
    int Add(Handler handler);
    void Remove(int token);
    int count() const { return static_cast<int>(handlers_.size()); }
    void Invoke(TrackEntry& entry);

private:
    std::map<int, Handler> handlers_;
    int next_ = 1;
};

class AnimationState : public Object {
    ENGINE_TYPE(AnimationState, Object)
public:
    explicit AnimationState(SkeletonData* data = nullptr) : data_(data) {}
    void SetData(SkeletonData* data) { data_ = Handle<SkeletonData>(data); }
    SkeletonData* data() const { return data_.get(); }

    float timeScale = 1;

    // Replaces what the track plays (and drops what was queued). An animation the data lacks, or a
    // negative track, throws std::invalid_argument.
    TrackEntry* SetAnimation(int track, std::string_view animationName, bool loop);
    // Queues after the track's last entry: it begins delay seconds after that one first reaches its end
    // (after delay seconds on an empty track).
    TrackEntry* AddAnimation(int track, std::string_view animationName, bool loop, float delay);
    void ClearTrack(int track);
    void ClearTracks();
    TrackEntry* GetCurrent(int track) const;

    // Advances every track by dt seconds (times timeScale and the entry's timeScale).
    void Update(float dt);

    AnimationStateEvent Start, Interrupt, End, Dispose, Complete;

private:
    struct Track {
        std::shared_ptr<TrackEntry> current;
        std::vector<std::shared_ptr<TrackEntry>> queue;
    };
    struct Pending {
        AnimationStateEvent* event;
        std::shared_ptr<TrackEntry> entry;
    };
    std::shared_ptr<TrackEntry> Make(int track, std::string_view animationName, bool loop);
    void Replace(Track& track, std::shared_ptr<TrackEntry> next);
    void Retire(const std::shared_ptr<TrackEntry>& entry);
    void Begin(Track& track);
    void Queue(AnimationStateEvent& event, const std::shared_ptr<TrackEntry>& entry);
    void Drain();

    Handle<SkeletonData> data_;
    std::map<int, Track> tracks_;
    std::vector<Pending> pending_;
    bool draining_ = false;
};

// What the skeleton components share: the data, the state, and what plays when they wake.
class SkeletonPlayer {
public:
    Handle<SkeletonData> skeletonData;
    std::string startingAnimation;
    bool startingLoop = false;
    float timeScale = 1;

    AnimationState* state();
    void Awake();
    void Update(float dt);

private:
    std::shared_ptr<AnimationState> state_;
};

// A skeleton in the scene, advanced by the frame in game time.
class SkeletonAnimation : public Component {
    ENGINE_TYPE(SkeletonAnimation, Component)
public:
    SkeletonPlayer player;
    AnimationState* state() { return player.state(); }

protected:
    void Awake() override { player.Awake(); }
    void Update() override;
};

}  // namespace engine
