// Lua waiters of Main: delays, animation states and sound ends that call Lua back once.
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/log.h"
#include "engine/media/animator.h"
#include "engine/media/audio_source.h"
#include "host/main.h"
#include "host/one_shot.h"
#include "host/waiter_list.h"

namespace host {

namespace {

// The setters use it as the start clip when no clip of the controller matches the current state.
// Any clip with another name then counts as a change.
constexpr const char* kNoClip = "NoAni";
// Compared with >=, so a state at 0.99 of its normalized time already counts as ended and need not
// reach 1.
constexpr float kClipEnd = 0.99f;

// The last clip of the controller whose name the current state of layer 0 has, or fallback.
std::string ClipOfState(const engine::Animator& animator, const std::string& fallback) {
    std::string clip = fallback;
    const engine::AnimatorStateInfo state = animator.GetCurrentAnimatorStateInfo(0);
    if (const engine::AnimatorController* controller = animator.runtimeAnimatorController.get())
        for (const auto& c : controller->clips)
            if (state.IsName(c.name)) clip = c.name;
    return clip;
}

// Either bound is enough; up = 0 and down = 1 each switch their own bound off. With up 0.9 and
// down 1, a time of 0.95 holds and 0.5 does not; with up 0 and down 0.3, a time of 0.2 holds. With
// both switched off the answer is false at any time, as it is while another state is current.
bool BoundHolds(const engine::Animator& animator, const std::string& name, float up, float down) {
    const engine::AnimatorStateInfo state = animator.GetCurrentAnimatorStateInfo(0);
    if (!state.IsName(name)) return false;
    return (up != 0 && state.normalizedTime >= up) || (down != 1 && state.normalizedTime <= down);
}

}  // namespace

// Functions with the same key share one list, and the first routine to finish takes the whole
// list. Two waits on one animator are therefore both served when either condition holds.
void Main::AddWaiter(int32_t key, script::LuaFunctionRef function) {
    MainLuaCallBack[key].push_back(std::move(function));
}

engine::Routine Main::WaiterRoutine(int32_t key, engine::Handle<engine::Object> target,
                                    std::function<bool()> condition) {
    for (;;) {
        // Tested before the condition in every round, because the conditions dereference the same
        // target without a test of their own.
        if (!target) {
            TakenWaiters::Take(MainLuaCallBack, key);  // released uncalled
            co_return;
        }
        // Checked before the first wait, so a condition that already holds does not cost a frame.
        if (condition()) {
            // Another routine on this key may have fired it, or Lua removed it: then nothing is called.
            TakenWaiters::Take(MainLuaCallBack, key).CallAll();
            co_return;
        }
        co_await engine::NextFrame();
    }
}

// With a null animator the function is neither stored nor called. The time passed on is where the
// state starts playing; the two bounds decide when the waiter fires.
void Main::PlayAni(engine::Animator* animator, const std::string& name, script::LuaFunctionRef function,
                   float normalizedTime, float Uppropgress, float Downpropgress) {
    if (!animator) return;
    const int32_t key = animator->GetHashCode();
    AddWaiter(key, std::move(function));
    animator->Play(name, 0, normalizedTime);
    engine::Handle<engine::Animator> a(animator);
    // The lambda outlives this call, so it copies the name and holds the animator through a
    // handle. Layer 0, played above, is also the layer BoundHolds reads.
    StartRoutine(WaiterRoutine(key, a, [a, name, Uppropgress, Downpropgress] {
        return BoundHolds(*a, name, Uppropgress, Downpropgress);
    }));
}

// Waits like PlayAni but starts nothing: the named state may be playing already or become current
// later.
void Main::CkeckAniEnd(engine::Animator* animator, const std::string& name, script::LuaFunctionRef function,
                       float Uppropgress, float Downpropgress) {
    if (!animator) return;
    const int32_t key = animator->GetHashCode();
    AddWaiter(key, std::move(function));
    engine::Handle<engine::Animator> a(animator);
    StartRoutine(WaiterRoutine(key, a, [a, name, Uppropgress, Downpropgress] {
        return BoundHolds(*a, name, Uppropgress, Downpropgress);
    }));
}

// Without a controller there are no clips to tell apart: the setters then wait for nothing.
bool Main::ClipWaitPossible(engine::Animator* animator) { return animator && animator->runtimeAnimatorController; }

// Needs an animator that passed ClipWaitPossible, as there is no null test here. The call comes
// near the end of the new clip, not when it begins: from "Idle" to "Hit", a time of 0.5 in "Hit"
// goes on waiting and 0.99 fires. startClip is also the fallback, so a state that matches no clip
// counts as unchanged.
void Main::WaitForClipChange(engine::Animator* animator, std::string startClip, script::LuaFunctionRef function) {
    const int32_t key = animator->GetHashCode();
    AddWaiter(key, std::move(function));
    engine::Handle<engine::Animator> a(animator);
    StartRoutine(WaiterRoutine(key, a, [a, startClip = std::move(startClip)] {
        return a->GetCurrentAnimatorStateInfo(0).normalizedTime >= kClipEnd && ClipOfState(*a, startClip) != startClip;
    }));
}

void Main::SetAniTrigger(engine::Animator* animator, const std::string& name, script::LuaFunctionRef function) {
    if (!ClipWaitPossible(animator)) return;
    // Read before the trigger is set, so that the comparison starts from the clip that was current
    // before the change.
    std::string startClip = ClipOfState(*animator, kNoClip);
    animator->SetTrigger(name);
    WaitForClipChange(animator, std::move(startClip), std::move(function));
}

void Main::SetAniBool(engine::Animator* animator, const std::string& name, bool state, script::LuaFunctionRef function) {
    if (!ClipWaitPossible(animator)) return;
    // If the new value leads to no other clip, the waiter stays until something else changes the
    // clip, the animator goes away or Lua removes the entry.
    std::string startClip = ClipOfState(*animator, kNoClip);
    animator->SetBool(name, state);
    WaitForClipChange(animator, std::move(startClip), std::move(function));
}

void Main::SetAniFloat(engine::Animator* animator, const std::string& name, float num, script::LuaFunctionRef function) {
    if (!ClipWaitPossible(animator)) return;
    std::string startClip = ClipOfState(*animator, kNoClip);
    animator->SetFloat(name, num);
    WaitForClipChange(animator, std::move(startClip), std::move(function));
}

void Main::SetAniInteger(engine::Animator* animator, const std::string& name, int32_t num,
                         script::LuaFunctionRef function) {
    if (!ClipWaitPossible(animator)) return;
    std::string startClip = ClipOfState(*animator, kNoClip);
    // An exception from the setter is only logged. The wait is still registered and can be met by
    // a later clip change.
    try {
        animator->SetInteger(name, num);
    } catch (const std::exception& e) {
        engine::LogError("SetAniInteger {}: {}", name, e.what());
    }
    WaitForClipChange(animator, std::move(startClip), std::move(function));
}

// The two unnamed parameters play no part in the wait. A source that is not playing at the first
// check counts as ended.
void Main::CkeckAudioEnd(engine::AudioSource* source, const std::string&, int64_t, script::LuaFunctionRef function) {
    if (!source) return;
    const int32_t key = source->GetHashCode();
    AddWaiter(key, std::move(function));
    engine::Handle<engine::AudioSource> s(source);
    StartRoutine(WaiterRoutine(key, s, [s] { return !s->isPlaying(); }));
}

// Delays are not entered in MainLuaCallBack, so neither of the remove methods below cancels one.
void Main::CSCoroutine(float Time, script::LuaFunctionRef function) {
    // A NaN delay would never end; like a negative one it ends in the next frame.
    StartRoutine(DelayRoutine(std::isnan(Time) ? 0.0f : Time, std::move(function)));
}

engine::Routine Main::DelayRoutine(float seconds, script::LuaFunctionRef function) {
    co_await engine::WaitSeconds(seconds);
    // Asked after the wait, since the function may have become uncallable during the delay.
    if (!MayCall(*this, function)) co_return;
    function.Call();
    function.Release();
}

// ID is the key the waiters were stored under: the object's hash code, or the URL hash for web
// requests. The taken functions are dropped uncalled.
void Main::RemoveMainLuaCallBack(int32_t ID) { TakenWaiters::Take(MainLuaCallBack, ID); }

void Main::RemoveAllMainLuaCallBack() {
    // Emptying the member before the loop means the releases work on a local list. The clear below
    // is needed because a moved-from container is not guaranteed to be empty.
    WaiterRegistry all = std::move(MainLuaCallBack);
    MainLuaCallBack.clear();
    for (auto& [key, functions] : all)
        for (auto& f : functions)
            if (!f.IsEmpty()) f.Release();
    engine::LogError("Main RemoveAllMainLuaCallBack-------------");
}

}  // namespace host
