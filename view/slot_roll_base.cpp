/*
 * Runs a reel through its spin, final run and spring back, leaving the geometry to virtual
 * methods. Init lays out the items and must succeed before Step moves anything; StartRoll, EndRoll
 * and QuickEnd set flags, distances and speeds, and Step consumes them frame by frame. ItemPoint
 * holds the true values, and PingPong is a copy that the spring may displace. Items that pass the
 * edge are wrapped and handed to the Lua fill function. Several steps are ordered so that Lua
 * callbacks may call back into the reel.
 */
#include "view/slot_roll_base.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/transform.h"
#include "view/reference_component.h"

namespace view {

namespace {

// A speed that cannot finish its distance (not positive, not finite) finishes it now.
float StepOf(float remaining, float dt, float speed) {
    if (!(speed > 0) || !std::isfinite(speed)) return remaining;
    return std::min(remaining, dt * speed);
}

}  // namespace

void SlotRollBase::Init(script::LuaFunctionRef luafun) {
    IsInit_ = false;
    IsScrollRef = false;
    if (ScrollRefItem.empty() && ScrollItem.empty()) return;
    const bool refMode = !ScrollRefItem.empty();
    if (refMode) {
        ScrollItem.clear();
        // A missing reference still takes a slot, so the indices of both lists agree until the
        // check below refuses the reel.
        for (auto& r : ScrollRefItem) ScrollItem.emplace_back(r ? r->transform() : nullptr);
    }
    ReleaseActions();
    Paused = false;
    Rolling_ = EndRolling = QuickEndRolling = NoactiveRollEnd = false;
    ItemPoint.clear();
    PingPong.clear();
    for (auto& item : ScrollItem) {
        if (!item) {
            engine::LogError("SlotRoll {}: an item is missing; the reel is not laid out", sceneObject()->name());
            return;
        }
    }
    const int n = static_cast<int>(ScrollItem.size());
    if (!Space(n)) return;
    // Zero counts as unset and takes the first item's x; a value once taken is kept by later
    // calls.
    if (ItemPointPosX == 0) ItemPointPosX = ScrollItem[0]->localPosition().x;
    RollFunction = std::move(luafun);
    listName_ = "All" + sceneObject()->name() + "Ref";
    IsScrollRef = refMode;  // the fill's calls already take the reference form
    for (int k = 0; k < n; ++k) {
        const float v = StartValue(k, n);
        ItemPoint.push_back(v);
        PingPong.push_back(v);
        Place(*ScrollItem[static_cast<size_t>(k)], v);
        ScrollItem[static_cast<size_t>(k)]->sceneObject()->SetActive(true);
        // Layout passes the positive numbers 1 to n, whereas Wrap passes zero or negative ones, so
        // the fill function can tell the two apart by the sign.
        CallItem(k, k + 1);
    }
    // Fixed until the next Init: the frame step reads them without asking the reel each time.
    span_ = Span();
    edge_ = WrapEdge();
    // The sign of Speed is fixed here, with zero counting as forward, because the first ItemUpdate
    // already needs it.
    Direction = Speed < 0 ? -1 : 1;
    ItemUpdate();
    IsInit_ = true;
}

bool SlotRollBase::StartRoll(script::LuaFunctionRef action) {
    if (Rolling_) return false;
    StartAction.Release();
    StartAction = std::move(action);
    UpdateItemNum = 0;
    RollTime = 0;
    EndRolling = QuickEndRolling = false;
    if (sceneObject()->activeInHierarchy()) {
        Rolling_ = true;
        return true;
    }
    // An inactive reel does not roll. The flag is set before the call, so the start action may
    // already call EndRoll, which then completes at once.
    NoactiveRollEnd = true;
    CallOnce(StartAction);
    return true;
}

bool SlotRollBase::EndRoll(script::LuaFunctionRef action, float EndTime, int EndNum, float PingPongTime) {
    if (Rolling_ && !EndRolling) {
        EndAction.Release();
        EndAction = std::move(action);
        RollTime = 0;
        // A reel that became inactive while rolling ends without the final run or the spring.
        if (!sceneObject()->activeInHierarchy()) {
            Complete(false);
            return true;
        }
        if (ItemPoint.empty())
            throw std::runtime_error("EndRoll: the reel " + sceneObject()->name() + " has no items (Init laid none out)");
        AllEnd = StopDistance(ItemPoint[static_cast<size_t>(LastItem)], EndNum);
        // The final run has constant speed: a distance of 750 in 0.5 s gives 1500 per second. A
        // time that is not positive falls back to LastTime.
        EndSpeed = AllEnd / (EndTime > 0 ? EndTime : LastTime);
        // The first half of this distance overshoots in the rolling direction, the second half
        // comes back.
        EndPingPong = 2 * Springback;
        PingPongSpeed = Springback / (PingPongTime > 0 ? PingPongTime : EndPingPongTime);
        EndRolling = true;
        return true;
    }
    if (!NoactiveRollEnd) return false;
    EndAction.Release();
    EndAction = std::move(action);
    Complete(false);
    return true;
}

bool SlotRollBase::QuickEnd(float EndTime) {
    if (!Rolling_ || !EndRolling || !(EndTime > 0) || QuickEndRolling) return false;
    // Accepts a request only if it shortens the run. With 600 left at 1000 per second, 0.2 s is
    // less than the 0.6 s needed, so the speed becomes 3000. During the spring AllEnd is 0 and the
    // request is refused.
    if (!(AllEnd > EndSpeed * EndTime) || !sceneObject()->activeInHierarchy()) return false;
    QuickEndRolling = true;
    EndSpeed = AllEnd / EndTime;
    return true;
}

void SlotRollBase::EditorUpdate() { Step(engine::GetTime().deltaTime()); }

void SlotRollBase::ClearAllLuaFunction() {
    ReleaseActions();
    Endcallback.Release();
    Endcallback = {};
}

// Leaves Endcallback alone, so it survives a new Init.
void SlotRollBase::ReleaseActions() {
    RollFunction.Release();
    RollFunction = {};
    StartAction.Release();
    StartAction = {};
    EndAction.Release();
    EndAction = {};
}

void SlotRollBase::CallOnce(script::LuaFunctionRef& action) {
    if (action.IsEmpty()) return;
    // Taken out first, so the call may hand the reel a new action.
    script::LuaFunctionRef f = std::move(action);
    action = {};
    if (!f.IsEmpty()) f.Call(sceneObject());
    f.Release();
}

void SlotRollBase::CallItem(int k, int arg) {
    if (RollFunction.IsEmpty()) return;
    script::LuaFunctionRef f = RollFunction;
    // The reference form names the item by index and list name, the other passes the transform
    // itself.
    if (IsScrollRef)
        f.Call(k, arg, listName_);
    else
        f.Call(ScrollItem[static_cast<size_t>(k)].get(), arg);
}

void SlotRollBase::Step(float dt) {
    if (!Rolling_ || !IsInit_ || Paused) return;
    if (!EndRolling) {
        if (Startcurve.length() == 0) {
            engine::LogError("缺少转轮开始曲线!!!!!!!!!!!!!!!!!!!!!!!!!!");
            return;
        }
        // Below 1 the curve scales the speed: at 0.5, with Speed -3000 and a dt of 0.02, the items
        // move -30 instead of -60. From 1 on RollTime stands still, and CallOnce finds the start
        // action empty after the first frame.
        if (Startcurve.Evaluate(RollTime) >= 1) {
            CallOnce(StartAction);
            MoveAll(dt * Speed);
        } else {
            RollTime += dt;
            MoveAll(dt * Startcurve.Evaluate(RollTime) * Speed);
        }
        ItemUpdate();
    } else if (AllEnd > 0) {
        // From here on, wrapped items are numbered -1, -2 and so on, while those wrapped earlier
        // in the roll get 0. Lua can thus place the final result.
        if (UpdateItemNum == 0) UpdateItemNum = 1;
        const float step = StepOf(AllEnd, dt, EndSpeed);
        AllEnd -= step;
        MoveAll(step * static_cast<float>(Direction));
        ItemUpdate();
    } else if (EndPingPong > 0) {
        float step;
        // With Springback 50 the distance starts at 100: down to 50 the items overshoot at
        // EndSpeed, then they return at PingPongSpeed. Subtracting Springback makes the first part
        // end exactly at the turning point.
        if (EndPingPong > Springback) {
            PingPongDirection = Direction;
            step = StepOf(EndPingPong - Springback, dt, EndSpeed);
        } else {
            PingPongDirection = -Direction;
            step = StepOf(EndPingPong, dt, PingPongSpeed);
        }
        EndPingPong -= step;
        const float span = span_, edge = edge_;
        // ItemPoint is left untouched, so Complete can restore the exact resting values. The
        // inequality in each loop ends it when a value is too large for the span to change it in
        // float.
        for (float& v : PingPong) {
            v += step * static_cast<float>(PingPongDirection);
            if (!(span > 0)) continue;
            // Each entry by itself, and no Lua call: only the shown values move.
            if (PingPongDirection < 0)
                while (v <= -edge && v + span != v) v += span;
            else
                while (v >= edge && v - span != v) v -= span;
        }
        PlaceAll(PingPong);
    } else {
        Complete(true);
    }
}

void SlotRollBase::Complete(bool settle) {
    // The flags fall before the callbacks run, so an end action may start the next roll.
    Rolling_ = EndRolling = QuickEndRolling = NoactiveRollEnd = false;
    if (settle) ItemUpdate();
    CallOnce(EndAction);
    if (!Endcallback.IsEmpty()) {
        script::LuaFunctionRef f = Endcallback;
        f.Call();
    }
}

void SlotRollBase::MoveAll(float delta) {
    for (float& v : ItemPoint) v += delta;
}

void SlotRollBase::Wrap() {
    const float span = span_, edge = edge_;
    // A line that is not positive would never let an item past the edge.
    if (!(span > 0) || !std::isfinite(span) || ItemPoint.empty()) return;
    // Wraps one item per pass, the farthest past the edge first, so the fill calls come in the
    // order of crossing. With edge 225 and span 500, a value of -240 becomes 260.
    for (;;) {
        if (ItemPoint.empty()) return;  // the callback may have emptied the reel
        int k = 0;
        for (int i = 1; i < ItemCount(); ++i) {
            const float v = ItemPoint[static_cast<size_t>(i)], best = ItemPoint[static_cast<size_t>(k)];
            if (Direction <= 0 ? v < best : v > best) k = i;
        }
        float& v = ItemPoint[static_cast<size_t>(k)];
        float moved;
        if (Direction < 0 && v <= -edge)
            moved = v + span;
        else if (Direction > 0 && v >= edge)
            moved = v - span;
        else
            return;
        if (moved == v) return;  // too far out for the span to move it at all
        // Stored before the call and not touched after it: the callback may run Init, which
        // rebuilds ItemPoint and would leave this reference dangling.
        v = moved;
        CallItem(k, -UpdateItemNum);
        if (UpdateItemNum > 0) ++UpdateItemNum;
    }
}

void SlotRollBase::ItemUpdate() {
    Wrap();
    // Copied after wrapping, so a spring starts from the values being shown.
    PingPong = ItemPoint;
    PlaceAll(ItemPoint);
    LastItem = 0;
    for (int i = 1; i < ItemCount(); ++i) {
        const float v = ItemPoint[static_cast<size_t>(i)], best = ItemPoint[static_cast<size_t>(LastItem)];
        // Finds the most upstream item, the highest one on a downward reel; EndRoll measures the
        // final distance from it.
        if (Direction <= 0 ? v > best : v < best) LastItem = i;
    }
}

void SlotRollBase::PlaceAll(const std::vector<float>& values) {
    // The shorter list sets the limit, as a callback may have changed either one.
    const size_t n = std::min(values.size(), ScrollItem.size());
    for (size_t k = 0; k < n; ++k)
        if (engine::Transform* item = ScrollItem[k].get()) Place(*item, values[k]);
}

}  // namespace view
