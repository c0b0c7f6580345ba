/*
 * Runs tweens from their first update to their removal. Tweens::Update passes each active tween
 * its frame time; Advance uses up the delay, captures the start value, moves the position, and
 * hands the eased progress to the subclass's Apply before firing callbacks. Callbacks may kill,
 * pause or add tweens in the middle of this, so the state flags are tested again after them and
 * the list is pruned only at the end of a pass.
 */
#include "engine/media/tween.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/transform.h"

namespace engine {

ENGINE_DEFINE_TYPE(Tween, "Tween", [](TypeBuilder<Tween>& t) {
    t.Property<float>("duration", &Tween::duration);
    t.Property<float>("delay", &Tween::delay);
    t.Property<int32_t>("loops", &Tween::loops);
    t.Property<int32_t>("completedLoops", &Tween::CompletedLoops);
    t.Property<float>("elapsed", &Tween::Elapsed);
    t.Property<bool>("autoKill", &Tween::autoKill);
    t.Method("Kill", [](Tween& w) { w.Kill(); });
    t.Method("Kill", [](Tween& w, bool complete) { w.Kill(complete); });
    t.Method("Complete", &Tween::Complete);
    t.Method("Pause", &Tween::Pause);
    t.Method("Play", &Tween::Play);
    t.Method("Rewind", &Tween::Rewind);
    t.Method("Restart", &Tween::Restart);
    t.Method("IsActive", &Tween::IsActive);
    t.Method("IsPlaying", &Tween::IsPlaying);
    t.Method("IsComplete", &Tween::IsComplete);
    // Bound callers pass plain integers, so a bad ease throws here, whereas Tween::SetEase
    // silently ignores one.
    t.Method("SetEase", [](Tween& w, int32_t ease) {
        if (ease < 0 || ease > static_cast<int32_t>(Ease::OutBounce))
            throw std::invalid_argument("there is no ease " + std::to_string(ease));
        return &w.SetEase(static_cast<Ease>(ease));
    });
    t.Method("SetLoops", [](Tween& w, int32_t loops) { return &w.SetLoops(loops); });
    t.Method("SetLoops", [](Tween& w, int32_t loops, int32_t type) {
        if (type != 0 && type != 1) throw std::invalid_argument("there is no loop type " + std::to_string(type));
        return &w.SetLoops(loops, static_cast<LoopType>(type));
    });
    t.Method("SetDelay", [](Tween& w, float seconds) { return &w.SetDelay(seconds); });
    t.Method("SetAutoKill", [](Tween& w, bool autoKill) { return &w.SetAutoKill(autoKill); });
    t.Method("SetUpdate", [](Tween& w, bool ignoreTimeScale) { return &w.SetUpdate(ignoreTimeScale); });
})

Tween::Tween(float duration)
    : duration_(duration), ease_(Ease::OutQuad), loopType_(LoopType::Restart), autoKill_(true) {}

Tween& Tween::SetEase(Ease ease) {
    if (!killed_ && static_cast<int>(ease) >= 0 && ease <= Ease::OutBounce) ease_ = ease;
    return *this;
}

// Any negative count is stored as -1, the one value for endless, and 0 becomes 1, so loops_ - 1 is
// a valid last loop index whenever loops_ is not negative.
Tween& Tween::SetLoops(int loops, LoopType type) {
    if (killed_) return *this;
    loops_ = loops < 0 ? -1 : (loops == 0 ? 1 : loops);
    loopType_ = type == LoopType::Yoyo ? LoopType::Yoyo : LoopType::Restart;
    return *this;
}

// Negative, infinite and NaN delays become 0. Once the tween has started only delay_ changes, and
// it takes effect when Rewind or Restart reloads delayLeft_.
Tween& Tween::SetDelay(float seconds) {
    if (killed_) return *this;
    delay_ = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
    if (!started_) delayLeft_ = delay_;
    return *this;
}

Tween& Tween::SetAutoKill(bool autoKill) {
    if (!killed_) autoKill_ = autoKill;
    return *this;
}

Tween& Tween::SetUpdate(bool ignoreTimeScale) {
    if (!killed_) ignoreTimeScale_ = ignoreTimeScale;
    return *this;
}

// hasTarget_ is kept apart from the handle so that TargetGone can tell a tween that never had a
// target from one whose target has been destroyed.
Tween& Tween::SetTarget(Object* target) {
    if (killed_) return *this;
    hasTarget_ = target != nullptr;
    target_ = Handle<Object>(target);
    return *this;
}

Tween& Tween::OnWaypointChange(WaypointCallback f) { return Set(onWaypointChange_, std::move(f)); }

bool Tween::HasTarget(const Object* o) const {
    return hasTarget_ && o && target_ == Handle<Object>(const_cast<Object*>(o));
}

void Tween::FireWaypoint(int index) { Fire(onWaypointChange_, index); }

// For a Yoyo tween of duration 2, position 0.5 in loop 1 gives raw 0.25, mirrored to 0.75 before
// easing. A duration that is not positive counts as the end of the loop.
float Tween::ProgressAt(int loop, float position) const {
    float raw = duration_ > 0 ? position / duration_ : 1.0f;
    if (loopType_ == LoopType::Yoyo && loop % 2 == 1) raw = 1 - raw;  // a backward loop mirrors the forward one
    return Evaluate(ease_, raw);
}

void Tween::Advance(float dt) {
    if (killed_) return;
    if (TargetGone()) return Kill();
    if (!playing_ || complete_) return;
    // Written as a negation so that NaN is caught along with negative steps.
    if (!(dt >= 0)) dt = 0;
    if (delayLeft_ > 0) {
        delayLeft_ -= dt;
        if (delayLeft_ > 0) return;
        // The time left over after the delay goes into the first loop: 0.1 left and a step of 0.25
        // give 0.15.
        dt = -delayLeft_;
        delayLeft_ = 0;
    }
    // Rewind and Restart leave started_ and captured_ set, so OnStart fires once at most and the
    // start value is not read again.
    if (!started_) {
        started_ = true;
        if (!captured_) {
            captured_ = true;
            Capture();
        }
        Fire(onStart_);
        Fire(onPlay_);
        if (killed_ || !playing_) return;
    }
    // Without a usable duration even an endless tween finishes here, after one OnStepComplete.
    // Returning now also keeps the division and fmod below away from zero.
    if (!(duration_ > 0)) {
        completedLoops_ = loops_ < 0 ? 0 : loops_ - 1;
        position_ = 0;
        Apply(ProgressAt(completedLoops_, 0));
        Fire(onUpdate_);
        Fire(onStepComplete_);
        return Finish();
    }
    position_ += dt;
    int ended = 0;  // loops that end in this update
    bool last = false;
    if (position_ >= duration_) {
        auto passed = static_cast<int64_t>(std::floor(position_ / duration_));
        // With duration 1, 3 loops, 1 done and position_ at 2.25, passed is 2 and the tween ends:
        // OnStepComplete fires twice. completedLoops_ stops at 2, not 3, because ProgressAt needs
        // the index of the final loop to pick its direction.
        if (loops_ >= 0 && completedLoops_ + passed >= loops_) {
            ended = loops_ - completedLoops_;
            completedLoops_ = loops_ - 1;
            position_ = duration_;
            last = true;
        } else {
            // Caps the OnStepComplete calls of one update at 1048576, which also keeps the count
            // within int.
            ended = static_cast<int>(std::min<int64_t>(passed, 1 << 20));
            completedLoops_ += ended;
            position_ = std::fmod(position_, duration_);
        }
    }
    Apply(ProgressAt(completedLoops_, position_));
    Fire(onUpdate_);
    for (int i = 0; i < ended && !killed_; ++i) Fire(onStepComplete_);
    if (last) Finish();
}

// complete_ is set before OnComplete so the callback sees a completed tween. autoKill_ is read
// after it, so the callback can still change whether the tween is kept.
void Tween::Finish() {
    if (killed_) return;
    complete_ = true;
    Fire(onComplete_);
    if (autoKill_) Kill();
}

// Complete may already have killed the tween through Finish, hence the second test. onKill_ is
// called directly because Fire refuses killed tweens, and killed_ is set first so that a Kill from
// inside the callback returns at once.
void Tween::Kill(bool complete) {
    if (killed_) return;
    if (complete) {
        Complete();
        if (killed_) return;
    }
    Callback kill = std::move(onKill_);
    killed_ = true;
    playing_ = false;
    if (kill) kill();
}

// Works on paused and unstarted tweens too; for the latter it captures the start value but never
// fires OnStart. OnStepComplete is not fired either. A Yoyo tween with 2 loops ends on its start
// value, since loop 1 runs backward.
void Tween::Complete() {
    if (killed_ || complete_ || loops_ < 0) return;
    if (TargetGone()) return Kill();
    if (!captured_) {
        captured_ = true;
        Capture();
    }
    started_ = true;
    delayLeft_ = 0;
    completedLoops_ = loops_ - 1;
    position_ = duration_ > 0 ? duration_ : 0;
    Apply(ProgressAt(completedLoops_, duration_ > 0 ? duration_ : 0));
    Fire(onUpdate_);
    Finish();
}

void Tween::Pause() {
    if (killed_ || !playing_ || complete_) return;
    playing_ = false;
    Fire(onPause_);
}

void Tween::Play() {
    if (killed_ || playing_ || complete_) return;
    playing_ = true;
    Fire(onPlay_);
}

// Clearing complete_ lets a finished tween that was not killed play again. If no start value was
// captured yet, nothing is written.
void Tween::Rewind() {
    if (killed_) return;
    if (TargetGone()) return Kill();
    position_ = 0;
    completedLoops_ = 0;
    complete_ = false;
    delayLeft_ = delay_;
    playing_ = false;
    if (captured_) Apply(ProgressAt(0, 0));
    Fire(onRewind_);
}

void Tween::Restart() {
    if (killed_) return;
    if (TargetGone()) return Kill();
    // Must be read before complete_ is cleared: a finished tween counts as not playing, so
    // restarting it fires OnPlay.
    bool wasPlaying = playing_ && !complete_;
    position_ = 0;
    completedLoops_ = 0;
    complete_ = false;
    delayLeft_ = delay_;
    if (captured_) Apply(ProgressAt(0, 0));
    playing_ = true;
    if (!wasPlaying) Fire(onPlay_);
}

PathTween::PathTween(Transform& transform, std::vector<Vector3> waypoints, float duration, bool local)
    : Tween(duration), transform_(&transform), waypoints_(std::move(waypoints)), local_(local) {
    SetTarget(&transform);
}

// Builds running distances along the path: from (0,0,0) through (3,0,0) and (3,4,0) they are 0, 3
// and 7. Each distance is pushed before its point, while points_.back() is still the previous one.
void PathTween::Capture() {
    Transform* t = transform_.get();
    points_.clear();
    distances_.clear();
    points_.push_back(t ? (local_ ? t->localPosition() : t->position()) : Vector3{});
    distances_.push_back(0);
    for (const Vector3& w : waypoints_) {
        distances_.push_back(distances_.back() + (w - points_.back()).Magnitude());
        points_.push_back(w);
    }
    reached_ = 0;
}

// With distances 0, 3 and 7 and p = 0.5, at is 3.5: the second segment is chosen, s is 0.125 and
// one waypoint is reached. At p of 1 or more, or on a path of zero length, the transform goes to
// the last point and all waypoints count as reached.
void PathTween::Apply(float p) {
    Transform* t = transform_.get();
    if (!t || points_.empty()) return;
    float total = distances_.back();
    float at = total * p;
    Vector3 where = points_.back();
    int reached = static_cast<int>(points_.size()) - 1;
    if (total > 0 && p < 1) {
        // The segment that holds the distance; an overshooting ease runs on along the end segments.
        size_t i = 1;
        while (i + 1 < points_.size() && distances_[i] <= at) ++i;
        float len = distances_[i] - distances_[i - 1];
        // Repeated points make a segment of length 0; taking its end avoids a division by zero.
        float s = len > 0 ? (at - distances_[i - 1]) / len : 1.0f;
        where = TweenLerp(points_[i - 1], points_[i], s);
        reached = 0;
        while (reached + 1 < static_cast<int>(points_.size()) && distances_[reached + 1] <= at) ++reached;
    }
    if (local_) t->SetLocalPosition(where);
    else t->SetPosition(where);
    // Waypoints passed going forward are reported in order; going back, the one now reached.
    if (reached > reached_) {
        // points_[0] is the start, so point i is waypoint i - 1. A callback that kills the tween
        // stops the remaining reports.
        for (int i = reached_ + 1; i <= reached && IsActive(); ++i) FireWaypoint(i - 1);
    } else if (reached < reached_ && reached > 0) {
        FireWaypoint(reached - 1);
    }
    reached_ = reached;
}

Tweens::Tweens(Engine& engine) : engine_(engine) {
    phaseToken_ = engine_.AddPhaseHandler(Phase::Tweens, [this] {
        const Time& time = engine_.time();
        Update(time.deltaTime(), time.unscaledDeltaTime());
    });
}

// The phase handler captures this, so it must be removed before the object goes away.
Tweens::~Tweens() { engine_.RemovePhaseHandler(phaseToken_); }

Tweens& Tweens::Current() { return Engine::Current().Extension<Tweens>(); }

Tween* Tweens::To(std::function<float()> getter, std::function<void(float)> setter, float end, float duration) {
    return ToValue<float>(std::move(getter), std::move(setter), end, duration);
}

namespace {

// The accessors hold a handle instead of the reference, so once the transform is destroyed the
// getter yields a zero vector and the setter does nothing.
template <typename Get, typename SetFn>
auto TransformAccess(Transform& transform, Get get, SetFn set) {
    Handle<Transform> h(&transform);
    return std::pair{std::function<Vector3()>([h, get] { return h ? (h.get()->*get)() : Vector3{}; }),
                     std::function<void(Vector3)>([h, set](Vector3 v) {
                         if (Transform* t = h.get()) (t->*set)(v);
                     })};
}

}  // namespace

Tween* Tweens::LocalMove(Transform& transform, Vector3 end, float duration) {
    auto [get, set] = TransformAccess(transform, &Transform::localPosition, &Transform::SetLocalPosition);
    auto* t = ToValue<Vector3>(get, set, end, duration);
    t->SetTarget(&transform);
    return t;
}

Tween* Tweens::Move(Transform& transform, Vector3 end, float duration) {
    auto [get, set] = TransformAccess(transform, &Transform::position, &Transform::SetPosition);
    auto* t = ToValue<Vector3>(get, set, end, duration);
    t->SetTarget(&transform);
    return t;
}

Tween* Tweens::Scale(Transform& transform, Vector3 end, float duration) {
    auto [get, set] = TransformAccess(transform, &Transform::localScale, &Transform::SetLocalScale);
    auto* t = ToValue<Vector3>(get, set, end, duration);
    t->SetTarget(&transform);
    return t;
}

Tween* Tweens::LocalPath(Transform& transform, std::vector<Vector3> waypoints, float duration) {
    return Add(std::make_shared<PathTween>(transform, std::move(waypoints), duration, true));
}

Tween* Tweens::Path(Transform& transform, std::vector<Vector3> waypoints, float duration) {
    return Add(std::make_shared<PathTween>(transform, std::move(waypoints), duration, false));
}

// Matches are gathered first because the callbacks run by Kill may add tweens and reallocate
// tweens_. The shared pointers keep each match alive meanwhile, and the result counts the matches
// found, even if one's callback killed another.
int Tweens::Kill(const Object* target, bool complete) {
    if (!target) return 0;
    std::vector<std::shared_ptr<Tween>> found;
    for (auto& t : tweens_)
        if (t->IsActive() && t->HasTarget(target)) found.push_back(t);
    for (auto& t : found) t->Kill(complete);
    return static_cast<int>(found.size());
}

int Tweens::KillAll(bool complete) {
    std::vector<std::shared_ptr<Tween>> found;
    for (auto& t : tweens_)
        if (t->IsActive()) found.push_back(t);
    for (auto& t : found) t->Kill(complete);
    return static_cast<int>(found.size());
}

int Tweens::ActiveCount() const {
    int n = 0;
    for (auto& t : tweens_) n += t->IsActive();
    return n;
}

void Tweens::Update(float deltaTime, float unscaledDeltaTime) {
    // Tweens made during the pass start with the next one.
    const size_t count = tweens_.size();
    bool dead = false;
    // Goes by index because a callback that adds a tween may reallocate the vector; the tween
    // itself does not move.
    for (size_t i = 0; i < count; ++i) {
        Tween* t = tweens_[i].get();
        if (t->IsActive()) {
            try {
                t->Advance(t->ignoreTimeScale() ? unscaledDeltaTime : deltaTime);
            } catch (...) {
                // An exception from one tween is reported here, so the others still advance this
                // frame.
                ReportUnhandledException(std::current_exception());
            }
        }
        dead = dead || !t->IsActive();
    }
    // Erasing waits until the loop is over, so indices stay valid and no tween is freed by this
    // pass while its own callback runs.
    if (dead) std::erase_if(tweens_, [](const std::shared_ptr<Tween>& t) { return !t->IsActive(); });
}

}  // namespace engine
