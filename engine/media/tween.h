#pragma once
// Tweens: values moved from where they are to an end value over a duration with an ease, frame by frame
// on the engine's Tweens phase (game time, or unscaled time when set). A tween starts playing when made;
// after its delay it reads its start value (OnStart, then OnPlay), and each update writes the value and
// calls OnUpdate, OnStepComplete at the end of each loop and OnComplete at the end of the last. With
// auto-kill (the default) a completed tween is killed, which calls OnKill once. A killed tween is no
// longer active: its settings, slots and controls do nothing, and it is freed at the next update, so hold
// a Handle<Tween> across frames. A tween whose target object is gone is killed before it writes again.
// A duration that is not positive (or NaN) completes in the first update after the delay. Main thread only.

#include <functional>
#include <memory>
#include <vector>

#include "engine/math.h"
#include "engine/media/easing.h"
#include "engine/object.h"
#include "engine/type_registry.h"

namespace engine {

class Engine;
class Transform;

enum class LoopType { Restart, Yoyo };

class Tween : public Object {
    ENGINE_TYPE(Tween, Object)
public:
    using Callback = std::function<void()>;
    using WaypointCallback = std::function<void(int)>;

    // Settings; each returns the tween, for chaining.
    Tween& SetEase(Ease ease);
    // loops -1 repeats for ever; 0 is taken as 1.
    Tween& SetLoops(int loops, LoopType type = LoopType::Restart);
    Tween& SetDelay(float seconds);
    Tween& SetAutoKill(bool autoKill);
    // true: advanced by unscaled time.
    Tween& SetUpdate(bool ignoreTimeScale);
    // The object the tween works on: its end kills the tween, and Tweens::Kill(target) finds it.
    Tween& SetTarget(Object* target);

    // The nine callback slots: setting one replaces what it held.
    Tween& OnKill(Callback f) { return Set(onKill_, std::move(f)); }
    Tween& OnStepComplete(Callback f) { return Set(onStepComplete_, std::move(f)); }
    Tween& OnUpdate(Callback f) { return Set(onUpdate_, std::move(f)); }
    Tween& OnComplete(Callback f) { return Set(onComplete_, std::move(f)); }
    Tween& OnPause(Callback f) { return Set(onPause_, std::move(f)); }
    Tween& OnPlay(Callback f) { return Set(onPlay_, std::move(f)); }
    Tween& OnStart(Callback f) { return Set(onStart_, std::move(f)); }
    Tween& OnWaypointChange(WaypointCallback f);
    Tween& OnRewind(Callback f) { return Set(onRewind_, std::move(f)); }

    // With complete, the tween first jumps to its end (OnComplete) and is then killed.
    void Kill(bool complete = false);
    // Jumps to the end of the last loop; nothing for a tween that loops for ever.
    void Complete();
    void Pause();
    void Play();
    // Back to the start value (and its delay), paused.
    void Rewind();
    // Back to the start value (and its delay), playing.
    void Restart();

    bool IsActive() const { return !killed_; }
    bool IsPlaying() const { return !killed_ && playing_ && !complete_; }
    bool IsComplete() const { return complete_; }

    float duration() const { return duration_; }
    Ease ease() const { return ease_; }
    int loops() const { return loops_; }
    LoopType loopType() const { return loopType_; }
    float delay() const { return delay_; }
    bool autoKill() const { return autoKill_; }
    bool ignoreTimeScale() const { return ignoreTimeScale_; }
    // Seconds into the current loop, and loops done.
    float Elapsed() const { return position_; }
    int CompletedLoops() const { return completedLoops_; }
    Object* target() const { return target_.get(); }
    bool HasTarget(const Object* o) const;

protected:
    explicit Tween(float duration);
    // Reads the start value, once, when the tween first starts (or jumps to its end before that).
    virtual void Capture() = 0;
    // Writes the value at eased progress p (0 is the start value, 1 the end value).
    virtual void Apply(float p) = 0;
    void FireWaypoint(int index);

private:
    friend class Tweens;
    template <typename F>
    Tween& Set(F& slot, F f) {
        if (!killed_) slot = std::move(f);
        return *this;
    }
    template <typename F, typename... A>
    void Fire(const F& slot, A... args) {
        if (!slot || killed_) return;
        F f = slot;  // the call may replace its own slot
        f(args...);
    }
    void Advance(float dt);
    void Finish();
    float ProgressAt(int loop, float position) const;
    bool TargetGone() const { return hasTarget_ && !target_; }

    float duration_;
    Ease ease_;
    int loops_ = 1;
    LoopType loopType_;
    float delay_ = 0;
    bool autoKill_;
    bool ignoreTimeScale_ = false;
    bool hasTarget_ = false;
    Handle<Object> target_;

    float delayLeft_ = 0;
    float position_ = 0;
    int completedLoops_ = 0;
    bool captured_ = false;
    bool started_ = false;
    bool playing_ = true;
    bool complete_ = false;
    bool killed_ = false;

    Callback onKill_, onStepComplete_, onUpdate_, onComplete_, onPause_, onPlay_, onStart_, onRewind_;
    WaypointCallback onWaypointChange_;
};

inline float TweenLerp(float a, float b, float t) { return a + (b - a) * t; }
inline Vector2 TweenLerp(Vector2 a, Vector2 b, float t) { return a + (b - a) * t; }
inline Vector3 TweenLerp(Vector3 a, Vector3 b, float t) { return a + (b - a) * t; }
inline Color TweenLerp(Color a, Color b, float t) {
    return {TweenLerp(a.r, b.r, t), TweenLerp(a.g, b.g, t), TweenLerp(a.b, b.b, t), TweenLerp(a.a, b.a, t)};
}

// A value read by a getter at the start and written through a setter.
template <typename T>
class ValueTween : public Tween {
public:
    ValueTween(std::function<T()> getter, std::function<void(T)> setter, T end, float duration)
        : Tween(duration), getter_(std::move(getter)), setter_(std::move(setter)), end_(end) {}
    T startValue() const { return start_; }
    T endValue() const { return end_; }

protected:
    void Capture() override { start_ = getter_ ? getter_() : T{}; }
    void Apply(float p) override {
        if (setter_) setter_(TweenLerp(start_, end_, p));
    }

private:
    std::function<T()> getter_;
    std::function<void(T)> setter_;
    T start_{};
    T end_;
};

// A transform moved along straight lines from its position through waypoints, at an even speed before
// the ease; reaching waypoint i calls OnWaypointChange(i).
class PathTween : public Tween {
public:
    PathTween(Transform& transform, std::vector<Vector3> waypoints, float duration, bool local);

protected:
    void Capture() override;
    void Apply(float p) override;

private:
    Handle<Transform> transform_;
    std::vector<Vector3> waypoints_;
    std::vector<Vector3> points_;   // the start, then the waypoints
    std::vector<float> distances_;  // from the start to each point
    bool local_;
    int reached_ = 0;  // points reached, after the start
};

// The tweens of one engine, with the defaults new tweens take. Reach it through Tweens::Current().
class Tweens {
public:
    explicit Tweens(Engine& engine);
    ~Tweens();
    Tweens(const Tweens&) = delete;
    Tweens& operator=(const Tweens&) = delete;
    static Tweens& Current();

    Ease defaultEase = Ease::OutQuad;
    bool defaultAutoKill = true;
    LoopType defaultLoopType = LoopType::Restart;

    Tween* To(std::function<float()> getter, std::function<void(float)> setter, float end, float duration);
    template <typename T>
    ValueTween<T>* ToValue(std::function<T()> getter, std::function<void(T)> setter, T end, float duration) {
        return Add(std::make_shared<ValueTween<T>>(std::move(getter), std::move(setter), end, duration));
    }
    Tween* LocalMove(Transform& transform, Vector3 end, float duration);
    Tween* Move(Transform& transform, Vector3 end, float duration);
    Tween* Scale(Transform& transform, Vector3 end, float duration);
    Tween* Scale(Transform& transform, float end, float duration) { return Scale(transform, Vector3(end, end, end), duration); }
    Tween* LocalPath(Transform& transform, std::vector<Vector3> waypoints, float duration);
    Tween* Path(Transform& transform, std::vector<Vector3> waypoints, float duration);

    // Kills every active tween of the target; returns how many.
    int Kill(const Object* target, bool complete = false);
    int KillAll(bool complete = false);
    // Tweens not yet killed.
    int ActiveCount() const;

    // One update of every tween (the Tweens phase does it each frame).
    void Update(float deltaTime, float unscaledDeltaTime);

    template <typename T>
    T* Add(std::shared_ptr<T> tween) {
        T* raw = tween.get();
        raw->ease_ = defaultEase;
        raw->autoKill_ = defaultAutoKill;
        raw->loopType_ = defaultLoopType;
        tweens_.push_back(std::move(tween));
        return raw;
    }

private:
    Engine& engine_;
    int phaseToken_;
    std::vector<std::shared_ptr<Tween>> tweens_;
};

}  // namespace engine
