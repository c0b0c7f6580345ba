#pragma once
// The timer service Lua runs its timers on (the host's instance is Main's Timer and the Lua global
// Timer; views may carry more). Additions and stops are queued and applied at fixed points of the
// frame's update: stops first, then the tick of every timer, then additions, so that tick and end
// functions may add and stop timers while the table is walked. Main thread only.

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/component.h"
#include "engine/type_registry.h"
#include "script/function_ref.h"

namespace scriptutil {

struct TimerInfo {
    int32_t loopnumber = 1;  // loops left; negative is endless
    bool paused = false;
    bool release = false;    // ended or cleared: never ticks again
    float interval = 0;
    float time = 0;          // seconds since the last firing
    int64_t id = 0;
    script::LuaFunctionRef function;
    script::LuaFunctionRef Endfunction;
};

class TimerManager : public engine::Component {
    ENGINE_TYPE(TimerManager, engine::Component)
public:
    // Queues a timer; it joins the table at the end of the next update and ticks from the one after.
    int64_t AddTimerEvent(float interval, script::LuaFunctionRef function, script::LuaFunctionRef endFunc = {},
                          int32_t loopCount = 1);
    // These act on timers in the table only; queued additions are not touched.
    void PlayPausedTimer(int64_t id, bool paused);
    void PlayPausedAllTimer(bool paused);
    void ResetTimerLoop(int64_t id, int32_t loopnumber);
    void ResetTimerTime(int64_t id, float Time);
    // Queued until the next update, which removes the timer without calling its end function.
    void StopTimer(int64_t id);
    void StopAllTimer();
    // Releases every Lua function held: table entries end (and stay until stopped), queued stops and
    // additions are dropped.
    void ClearAllLuaFunction();

    void Update() override;
    void OnDestroy() override;
    // One update with this frame time: stops, ticks, additions. A Lua error leaves it where raised.
    void Advance(float deltaTime);

    // For tests and tools: the table in walk order (valid until the next update), and a lookup.
    const std::vector<TimerInfo>& timersInOrder() const { return timers_; }
    const TimerInfo* Find(int64_t id) const;
    size_t pendingAdditions() const { return timeridQueue_.size(); }
    size_t pendingStops() const { return ReleasetimeridQueue_.size(); }

private:
    TimerInfo* FindLive(int64_t id);
    void ApplyStops();
    void Tick(float deltaTime);
    void ApplyAdditions();
    static void ReleaseFunctions(TimerInfo& timer);

    // The table: records in insertion order, and id -> place. Stops leave holes that the same step closes.
    std::vector<TimerInfo> timers_;
    std::unordered_map<int64_t, size_t> index_;
    std::deque<TimerInfo> timeridQueue_;
    std::unordered_multiset<int64_t> queuedIds_;  // ids in timeridQueue_
    std::deque<int64_t> ReleasetimeridQueue_;
    std::vector<int64_t> NoRelease_;
};

}  // namespace scriptutil
