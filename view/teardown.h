#pragma once
// The kinds of component whose Lua functions a view's teardown releases, each under its rank: the sweep
// takes the kinds by rising rank. The kinds of this folder, and the host's timer service, are there from
// the start; a kind built later registers itself under its own rank. Main thread only.

#include <vector>

#include "engine/component.h"
#include "engine/type_registry.h"

namespace view {

// The sweep's order.
enum TeardownRank {
    kRankLuaBehaviour = 1,
    kRankLoopGridView = 2,
    kRankLoopListView = 3,
    kRankLuaFixedUpdate = 4,
    kRankLuaUpdate = 5,
    kRankPageScrollRect = 6,
    kRankChildScrollRect = 7,
    kRankSimilarScrollRectY = 8,
    kRankSimilarScrollRectX = 9,
    kRankLoopScrollRectY = 10,
    kRankLoopScrollRectX = 11,
    kRankSlotRoll = 12,
    kRankTimerManager = 13,
    kRankFancyBaseScrollView = 14,
    kRankCollisionTiggerListener = 15,
};

class TeardownKinds {
public:
    using Clear = void (*)(engine::Component&);
    struct Kind {
        int rank;
        const engine::TypeInfo* type;
        Clear clear;
    };

    // Throws std::logic_error when the rank is taken by another type.
    static void Register(int rank, const engine::TypeInfo& type, Clear clear);
    template <typename T>
    static void Register(int rank) {
        Register(rank, T::StaticType(), [](engine::Component& c) { static_cast<T&>(c).ClearAllLuaFunction(); });
    }
    // By rising rank.
    static std::vector<Kind> InOrder();
};

// The first component of the type on object, then on each descendant in depth-first pre-order (children
// by index), inactive objects and disabled components included.
std::vector<engine::Handle<engine::Component>> CollectInSubtree(engine::SceneObject& object,
                                                               const engine::TypeInfo& type);

}  // namespace view
