/*
 * Keeps one process-wide table from rank to component type and release function, and gathers a
 * type's components from an object tree. A caller walks the kinds from InOrder, finds each type's
 * components with CollectInSubtree and hands them to that kind's Clear.
 */
#include "view/teardown.h"

#include <map>
#include <stdexcept>
#include <string>

#include "engine/scene_object.h"
#include "engine/transform.h"
#include "scriptutil/timer_manager.h"
#include "view/child_scroll_rect.h"
#include "view/collision_tigger_listener.h"
#include "view/fancy_scroll_view.h"
#include "view/loop_list_view.h"
#include "view/lua_behaviour.h"
#include "view/lua_fixed_update.h"
#include "view/lua_update.h"
#include "view/page_scroll_rect.h"
#include "view/loop_scroll_rect.h"
#include "view/similar_scroll_rect.h"
#include "view/slot_roll.h"

namespace view {

namespace {

// Built on first use, so a Register call made during static initialisation finds the built-in
// kinds already there, and never freed, so it stays usable during static destruction.
std::map<int, TeardownKinds::Kind>& Kinds() {
    static std::map<int, TeardownKinds::Kind>* kinds = [] {
        auto* k = new std::map<int, TeardownKinds::Kind>;
        // The pointer argument is null and only carries T. The static_cast is unchecked, so Clear
        // must be given a component of the type stored beside it.
        auto add = [k]<typename T>(int rank, T*) {
            (*k)[rank] = {rank, &T::StaticType(), [](engine::Component& c) { static_cast<T&>(c).ClearAllLuaFunction(); }};
        };
        // The map sorts by rank, so the order of these lines does not matter, but the ranks must
        // differ: a second add under one rank would silently replace the first.
        add(kRankLuaBehaviour, static_cast<LuaBehaviour*>(nullptr));
        add(kRankLoopGridView, static_cast<LoopGridView*>(nullptr));
        add(kRankLoopListView, static_cast<LoopListView*>(nullptr));
        add(kRankLuaFixedUpdate, static_cast<LuaFixedUpdate*>(nullptr));
        add(kRankLuaUpdate, static_cast<LuaUpdate*>(nullptr));
        add(kRankPageScrollRect, static_cast<PageScrollRect*>(nullptr));
        add(kRankChildScrollRect, static_cast<ChildScrollRect*>(nullptr));
        add(kRankSimilarScrollRectY, static_cast<SimilarScrollRectY*>(nullptr));
        add(kRankSimilarScrollRectX, static_cast<SimilarScrollRectX*>(nullptr));
        add(kRankLoopScrollRectY, static_cast<LoopScrollRectY*>(nullptr));
        add(kRankLoopScrollRectX, static_cast<LoopScrollRectX*>(nullptr));
        add(kRankSlotRoll, static_cast<SlotRoll*>(nullptr));
        add(kRankTimerManager, static_cast<scriptutil::TimerManager*>(nullptr));
        add(kRankFancyBaseScrollView, static_cast<FancyBaseScrollView*>(nullptr));
        add(kRankCollisionTiggerListener, static_cast<CollisionTiggerListener*>(nullptr));
        return k;
    }();
    return *kinds;
}

// Leaves out object itself, which CollectInSubtree adds first. An A with children B and D, where B
// holds C, gives A, B, C, D.
void Collect(engine::SceneObject& object, const engine::TypeInfo& type,
             std::vector<engine::Handle<engine::Component>>& out) {
    engine::Transform* t = object.transform();
    // The count is read again after each child.
    for (int i = 0; i < t->childCount(); ++i) {
        engine::SceneObject* child = t->GetChild(i)->sceneObject();
        if (engine::Component* c = child->GetComponent(type)) out.emplace_back(c);
        Collect(*child, type, out);
    }
}

}  // namespace

void TeardownKinds::Register(int rank, const engine::TypeInfo& type, Clear clear) {
    auto& kinds = Kinds();
    auto it = kinds.find(rank);
    // Types are compared by address. Registering the same type again replaces its Clear; a clash
    // throws before the table changes.
    if (it != kinds.end() && it->second.type != &type)
        throw std::logic_error("teardown rank " + std::to_string(rank) + " is taken by " + it->second.type->name());
    kinds[rank] = {rank, &type, clear};
}

// The list is a copy, so a kind registered while a caller walks it does not disturb the walk.
std::vector<TeardownKinds::Kind> TeardownKinds::InOrder() {
    std::vector<Kind> out;
    for (auto& [rank, kind] : Kinds()) out.push_back(kind);
    return out;
}

std::vector<engine::Handle<engine::Component>> CollectInSubtree(engine::SceneObject& object,
                                                               const engine::TypeInfo& type) {
    std::vector<engine::Handle<engine::Component>> out;
    if (engine::Component* c = object.GetComponent(type)) out.emplace_back(c);
    Collect(object, type, out);
    return out;
}

}  // namespace view
