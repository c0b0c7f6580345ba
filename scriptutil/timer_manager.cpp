/*
 * Runs Lua timers from a vector walked in insertion order, with index_ giving each id's place in
 * it. Callbacks may call back into this object, so adding and stopping only append to queues, and
 * Advance alone changes the vector's shape, before and after the walk. A finished timer is marked
 * and loses its functions but keeps its place until its id is stopped.
 */
#include "scriptutil/timer_manager.h"

#include <utility>

#include "engine/engine.h"
#include "scriptutil/util.h"

namespace scriptutil {

ENGINE_DEFINE_TYPE(TimerManager, "TimerManager", [](engine::TypeBuilder<TimerManager>&) {})

int64_t TimerManager::AddTimerEvent(float interval, script::LuaFunctionRef function, script::LuaFunctionRef endFunc,
                                    int32_t loopCount) {
    TimerInfo timer;
    timer.loopnumber = loopCount;
    timer.interval = interval;
    timer.id = Util::GenerateId();
    timer.function = std::move(function);
    timer.Endfunction = std::move(endFunc);
    // Lets ApplyStops tell an id still waiting to be inserted from one it has never heard of.
    queuedIds_.insert(timer.id);
    timeridQueue_.push_back(std::move(timer));
    return timeridQueue_.back().id;
}

// The pointer goes into timers_, so it holds only until the next stops or additions are applied.
TimerInfo* TimerManager::FindLive(int64_t id) {
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : &timers_[it->second];
}

const TimerInfo* TimerManager::Find(int64_t id) const {
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : &timers_[it->second];
}

void TimerManager::PlayPausedTimer(int64_t id, bool paused) {
    if (TimerInfo* t = FindLive(id)) t->paused = paused;
}

void TimerManager::PlayPausedAllTimer(bool paused) {
    for (TimerInfo& t : timers_) t.paused = paused;
}

void TimerManager::ResetTimerLoop(int64_t id, int32_t loopnumber) {
    // Does not clear the release mark, so a finished timer stays finished.
    if (TimerInfo* t = FindLive(id)) t->loopnumber = loopnumber;
}

void TimerManager::ResetTimerTime(int64_t id, float Time) {
    // With an interval of 5, setting 4 makes the timer fire about one second later.
    if (TimerInfo* t = FindLive(id)) t->time = Time;
}

void TimerManager::StopTimer(int64_t id) { ReleasetimeridQueue_.push_back(id); }

void TimerManager::StopAllTimer() {
    for (const TimerInfo& t : timers_) ReleasetimeridQueue_.push_back(t.id);
}

void TimerManager::ReleaseFunctions(TimerInfo& timer) {
    timer.Endfunction.Release();
    timer.Endfunction = {};
    timer.function.Release();
    timer.function = {};
}

void TimerManager::ClearAllLuaFunction() {
    for (TimerInfo& t : timers_) {
        // Entries are marked and not erased because a callback may call this during Tick, whose
        // walk needs the vector unchanged.
        t.release = true;
        ReleaseFunctions(t);
    }
    ReleasetimeridQueue_.clear();
    NoRelease_.clear();
    for (TimerInfo& t : timeridQueue_) ReleaseFunctions(t);
    timeridQueue_.clear();
    queuedIds_.clear();
}

void TimerManager::Update() { Advance(engine::GetTime().deltaTime()); }

void TimerManager::OnDestroy() { ClearAllLuaFunction(); }

void TimerManager::Advance(float deltaTime) {
    ApplyStops();
    Tick(deltaTime);
    ApplyAdditions();
}

void TimerManager::ApplyStops() {
    std::vector<bool> removed;
    while (!ReleasetimeridQueue_.empty()) {
        const int64_t id = ReleasetimeridQueue_.front();
        ReleasetimeridQueue_.pop_front();
        auto it = index_.find(id);
        if (it != index_.end()) {
            // Positions stay fixed until the loop ends, so removals are flagged by place; the
            // flags are made only if something is removed.
            if (removed.empty()) removed.resize(timers_.size());
            removed[it->second] = true;
            ReleaseFunctions(timers_[it->second]);
            // A second stop for the same id in this queue then finds nothing and is dropped.
            index_.erase(it);
        } else if (queuedIds_.count(id)) {
            // Its addition is still queued: the stop waits for the update after the one that inserts it.
            NoRelease_.push_back(id);
        }
        // Any other id names no timer that will ever exist; keeping it would only be retried forever.
    }
    // Held ids return only after the loop, which would never empty the queue if they went straight
    // back.
    ReleasetimeridQueue_.assign(NoRelease_.begin(), NoRelease_.end());
    NoRelease_.clear();
    if (removed.empty()) return;

    size_t kept = 0;
    for (size_t i = 0; i < timers_.size(); ++i) {
        if (removed[i]) continue;
        if (kept != i) {
            // Survivors slide down in order: with places 0, 1, 2 and 1 removed, the last moves to
            // 1 and its index follows.
            timers_[kept] = std::move(timers_[i]);
            index_[timers_[kept].id] = kept;
        }
        ++kept;
    }
    timers_.resize(kept);
}

void TimerManager::Tick(float deltaTime) {
    // The table does not change shape while it is walked (additions and stops wait in their queues); a
    // Lua call may still destroy this component outright, which ends the walk.
    engine::Handle<TimerManager> self(this);
    for (size_t i = 0; i < timers_.size(); ++i) {
        TimerInfo& t = timers_[i];
        if (t.release || t.paused) continue;
        t.time += deltaTime;
        // Written so that a NaN interval or time never fires.
        if (!(t.time >= t.interval)) continue;
        if (!t.function.IsEmpty()) {
            // Runs before count and time change, so an error raised here leaves the timer due
            // again at the next update.
            t.function.Call(t.id);
            if (!self) return;
        }
        // Read after the call, so a count set by the callback is the one lowered. 3 ends at the
        // third firing, 0 at the first, and a negative count is never lowered.
        if (t.loopnumber > 0) --t.loopnumber;
        if (t.loopnumber != 0) {
            // The excess is dropped, so a timer fires at most once per update: with interval 1 and
            // steps of 0.4 it fires at 1.2 and starts again from 0.
            t.time = 0;
            continue;
        }
        // Marked before the end function runs, so an error there cannot make it run twice.
        t.release = true;
        if (!t.Endfunction.IsEmpty()) {
            t.Endfunction.Call(t.id);
            if (!self) return;
        }
        ReleaseFunctions(t);
    }
}

void TimerManager::ApplyAdditions() {
    while (!timeridQueue_.empty()) {
        TimerInfo timer = std::move(timeridQueue_.front());
        timeridQueue_.pop_front();
        // Erases one occurrence, not all, as the same id may be queued more than once.
        queuedIds_.erase(queuedIds_.find(timer.id));
        auto [it, added] = index_.emplace(timer.id, timers_.size());
        if (added) {
            timers_.push_back(std::move(timer));
        } else {
            // A repeated id replaces the old timer in its place, after giving up the functions
            // that timer held.
            ReleaseFunctions(timers_[it->second]);
            timers_[it->second] = std::move(timer);
        }
    }
}

}  // namespace scriptutil
