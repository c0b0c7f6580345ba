// The bridge that hands tween and skeleton events to Lua functions. Every function attached is recorded
// under its object's hash code, so that Lua can release what a view attached at once. Handlers share the
// recorded reference: a removal releases it under the handler, which then finds it empty and calls
// nothing. A function whose world is gone is never called.
#include <memory>
#include <utility>

#include "engine/media/skeleton.h"
#include "engine/media/tween.h"
#include "scriptutil/util.h"

namespace scriptutil {

using script::LuaFunctionRef;

namespace {

// Empty, released and disposed-world references are skipped. One of a disposed world is left as it is, so
// that the next touch of its registry entry knows it for one and drops it.
bool Callable(const LuaFunctionRef& f) { return f.IsCallable(); }

// Functions of worlds disposed without the restart's clean-up, dropped when their entry is touched.
void DropDead(std::vector<LuaFunctionRef>& list) {
    std::erase_if(list, [](const LuaFunctionRef& f) { return !f.IsEmpty() && !f.IsCallable(); });
}

void Record(int32_t key, const LuaFunctionRef& fun) {
    auto it = Util::UtilLuaCallBack.find(key);
    if (it == Util::UtilLuaCallBack.end()) {
        Util::UtilLuaCallBack.emplace(key, std::vector<LuaFunctionRef>{fun});
        return;
    }
    DropDead(it->second);
    it->second.push_back(fun);
}

void ReleaseUpdateOf(int32_t key) {
    auto it = Util::UtilUpdateLuaCallBack.find(key);
    if (it == Util::UtilUpdateLuaCallBack.end()) return;
    it->second.Release();
    Util::UtilUpdateLuaCallBack.erase(it);
}

// One-shot tween handler: the slot keeps it, but once it fired (or its function was released) it does
// nothing more. The engine calls a copy of the slot, so the state is shared.
struct Shot {
    LuaFunctionRef fun;
    bool done = false;
};

template <typename... A>
void FireOnce(Shot& shot, const A&... args) {
    if (shot.done) return;
    if (Callable(shot.fun)) {
        shot.fun.Call(args...);
        shot.fun.Release();
    }
    shot.done = true;
}

enum class TweenEvent { Kill, StepComplete, Complete, Pause, Play, Start, Rewind };

void SetOneShot(engine::Tween& tween, LuaFunctionRef fun, TweenEvent event) {
    const int32_t key = Util::HashCodeOf(tween);
    Record(key, fun);
    auto shot = std::make_shared<Shot>(Shot{std::move(fun)});
    switch (event) {
    case TweenEvent::Kill:
    case TweenEvent::Complete: {
        // The update function goes with the tween's end, even when Lua passed no function here.
        auto handler = [shot, key] {
            if (shot->done) return;
            FireOnce(*shot);
            ReleaseUpdateOf(key);
        };
        if (event == TweenEvent::Kill) tween.OnKill(handler);
        else tween.OnComplete(handler);
        return;
    }
    case TweenEvent::StepComplete: tween.OnStepComplete([shot] { FireOnce(*shot); }); return;
    case TweenEvent::Pause: tween.OnPause([shot] { FireOnce(*shot); }); return;
    case TweenEvent::Play: tween.OnPlay([shot] { FireOnce(*shot); }); return;
    case TweenEvent::Start: tween.OnStart([shot] { FireOnce(*shot); }); return;
    case TweenEvent::Rewind: tween.OnRewind([shot] { FireOnce(*shot); }); return;
    }
}

// A handler on an animation state's event: fires for the first entry that matches, then leaves the event.
struct StateHandler {
    LuaFunctionRef fun;
    bool filtered = false;
    std::optional<std::string> name;
    engine::AnimationStateEvent* event = nullptr;
    engine::Handle<engine::AnimationState> state;
    int token = 0;
};

void AddStateHandler(engine::AnimationState& state, engine::AnimationStateEvent& event, LuaFunctionRef fun,
                     bool filtered, const std::optional<std::string>& name) {
    Record(Util::HashCodeOf(state), fun);
    auto h = std::make_shared<StateHandler>();
    h->fun = std::move(fun);
    h->filtered = filtered;
    h->name = name;
    h->event = &event;
    h->state = engine::Handle<engine::AnimationState>(&state);
    h->token = event.Add([h](engine::TrackEntry& entry) {
        if (h->filtered) {
            if (!h->name) return;
            if (!h->name->empty() && entry.animationName() != *h->name) return;
        }
        if (Callable(h->fun)) {
            h->fun.Call(&entry);
            h->fun.Release();
        }
        h->fun = {};
        if (h->state) h->event->Remove(h->token);
    });
}

}  // namespace

engine::Tween* Util::To(float start, float end, float duration, LuaFunctionRef update, LuaFunctionRef complete) {
    auto cur = std::make_shared<float>(start);
    engine::Tween* tween = engine::Tweens::Current().To(
        [cur] { return *cur; },
        [cur, update](float v) mutable {
            *cur = v;
            if (Callable(update)) update.Call(v);
        },
        end, duration);

    const int32_t key = HashCodeOf(*tween);
    std::vector<LuaFunctionRef> list{update, complete};
    auto it = UtilLuaCallBack.find(key);
    if (it != UtilLuaCallBack.end()) {
        // Another tween had this hash code: what it registered goes.
        for (auto& f : it->second) f.Release();
        it->second = std::move(list);
    } else {
        UtilLuaCallBack.emplace(key, std::move(list));
    }

    tween->OnComplete([update, complete]() mutable {
        update.Release();
        if (Callable(complete)) {
            complete.Call();
            complete.Release();
        }
    });
    return tween;
}

void Util::DoTweenOnKill(engine::Tween& tween, LuaFunctionRef fun) { SetOneShot(tween, std::move(fun), TweenEvent::Kill); }

void Util::DoTweenOnStepComplete(engine::Tween& tween, LuaFunctionRef fun) {
    SetOneShot(tween, std::move(fun), TweenEvent::StepComplete);
}

void Util::DoTweenOnComplete(engine::Tween& tween, LuaFunctionRef fun) {
    SetOneShot(tween, std::move(fun), TweenEvent::Complete);
}

void Util::DoTweenOnPause(engine::Tween& tween, LuaFunctionRef fun) { SetOneShot(tween, std::move(fun), TweenEvent::Pause); }

void Util::DoTweenOnPlay(engine::Tween& tween, LuaFunctionRef fun) { SetOneShot(tween, std::move(fun), TweenEvent::Play); }

void Util::DoTweenOnStart(engine::Tween& tween, LuaFunctionRef fun) { SetOneShot(tween, std::move(fun), TweenEvent::Start); }

void Util::DoTweenOnRewind(engine::Tween& tween, LuaFunctionRef fun) {
    SetOneShot(tween, std::move(fun), TweenEvent::Rewind);
}

void Util::DoTweenOnWaypointChange(engine::Tween& tween, LuaFunctionRef fun) {
    Record(HashCodeOf(tween), fun);
    auto shot = std::make_shared<Shot>(Shot{std::move(fun)});
    tween.OnWaypointChange([shot](int index) { FireOnce(*shot, index); });
}

void Util::DoTweenOnUpdate(engine::Tween& tween, LuaFunctionRef fun) {
    const int32_t key = HashCodeOf(tween);
    Record(key, fun);
    auto it = UtilUpdateLuaCallBack.find(key);
    if (it != UtilUpdateLuaCallBack.end()) {
        it->second.Release();
        it->second = fun;
    } else {
        UtilUpdateLuaCallBack.emplace(key, fun);
    }
    tween.OnUpdate([fun]() mutable {
        if (Callable(fun)) fun.Call();
    });
}

void Util::AnimationStateStart(engine::AnimationState& animationState, LuaFunctionRef fun,
                               const std::optional<std::string>& AniName) {
    AddStateHandler(animationState, animationState.Start, std::move(fun), true, AniName);
}

void Util::AnimationStateInterrupt(engine::AnimationState& animationState, LuaFunctionRef fun) {
    AddStateHandler(animationState, animationState.Interrupt, std::move(fun), false, std::nullopt);
}

void Util::AnimationStateEnd(engine::AnimationState& animationState, LuaFunctionRef fun,
                             const std::optional<std::string>& AniName) {
    AddStateHandler(animationState, animationState.End, std::move(fun), true, AniName);
}

void Util::AnimationStateDispose(engine::AnimationState& animationState, LuaFunctionRef fun) {
    AddStateHandler(animationState, animationState.Dispose, std::move(fun), false, std::nullopt);
}

void Util::AnimationStateComplete(engine::AnimationState& animationState, LuaFunctionRef fun,
                                  const std::optional<std::string>& AniName) {
    AddStateHandler(animationState, animationState.Complete, std::move(fun), true, AniName);
}

void Util::RemoveUtilLuaCallBack(int32_t ID) {
    auto it = UtilLuaCallBack.find(ID);
    if (it != UtilLuaCallBack.end()) {
        // Taken out first: a release never calls Lua, but keep the map consistent regardless.
        std::vector<LuaFunctionRef> list = std::move(it->second);
        UtilLuaCallBack.erase(it);
        for (auto& f : list) f.Release();
    }
    ReleaseUpdateOf(ID);
}

void Util::RemoveAllUtilLuaCallBack() {
    auto lists = std::move(UtilLuaCallBack);
    UtilLuaCallBack.clear();
    for (auto& [key, list] : lists)
        for (auto& f : list) f.Release();
    auto updates = std::move(UtilUpdateLuaCallBack);
    UtilUpdateLuaCallBack.clear();
    for (auto& [key, f] : updates) f.Release();
}

void Util::DropWorldLuaCallBack(uint64_t generation) {
    auto ofWorld = [generation](const LuaFunctionRef& f) { return f.generation() == generation; };
    for (auto it = UtilLuaCallBack.begin(); it != UtilLuaCallBack.end();) {
        auto& list = it->second;
        for (auto& f : list)
            if (ofWorld(f)) f.Release();
        std::erase_if(list, ofWorld);
        DropDead(list);
        // What is left is nil entries, or functions of other worlds; an entry of nil entries only has
        // nothing to release.
        bool holdsFunction = false;
        for (auto& f : list) holdsFunction = holdsFunction || f.generation() != 0;
        if (holdsFunction) ++it;
        else it = UtilLuaCallBack.erase(it);
    }
    for (auto it = UtilUpdateLuaCallBack.begin(); it != UtilUpdateLuaCallBack.end();) {
        if (ofWorld(it->second) || (!it->second.IsEmpty() && !it->second.IsCallable())) {
            it->second.Release();
            it = UtilUpdateLuaCallBack.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace scriptutil
