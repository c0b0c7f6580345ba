/*
 * Hands UI events to Lua functions kept in slots and lets go of them when the component dies.
 * Start looks up the rectangle that Pointer needs, so pointer events have to come after it.
 * Pointer adds the local point and the inside flag to the event, while Plain and OnMove pass the
 * event alone. The function run at destruction sits in a private slot of its own, apart from the
 * public ones.
 */
#include "view/lua_behaviour.h"

#include <stdexcept>
#include <utility>

#include "engine/ui/screen_geometry.h"

namespace view {

ENGINE_DEFINE_TYPE(LuaBehaviour, "LuaBehaviour", [](engine::TypeBuilder<LuaBehaviour>&) {})

void LuaBehaviour::Register(Slot slot, script::LuaFunctionRef f) {
    (this->*slot).Release();
    this->*slot = std::move(f);
}

void LuaBehaviour::AddOnDestroyFunc(script::LuaFunctionRef f) {
    OnDestroyFunc_.Release();
    OnDestroyFunc_ = std::move(f);
}

void LuaBehaviour::RemoveOnDestroyFunc() {
    OnDestroyFunc_.Release();
    OnDestroyFunc_ = {};
}

void LuaBehaviour::ClearAllLuaFunction() {
    OnDestroyFunc_.Release();
    // The slots are listed by hand: a new one must be added here, or its function stays held after
    // a clear.
    for (Slot s : {&LuaBehaviour::onClick, &LuaBehaviour::onDown, &LuaBehaviour::onEnter, &LuaBehaviour::onExit,
                   &LuaBehaviour::onUp, &LuaBehaviour::onSelect, &LuaBehaviour::onUpdateSelect,
                   &LuaBehaviour::onBeginDrag, &LuaBehaviour::onCancel, &LuaBehaviour::onDeselect,
                   &LuaBehaviour::onDrag, &LuaBehaviour::onDrop, &LuaBehaviour::onEndDrag, &LuaBehaviour::onMove,
                   &LuaBehaviour::onInitializePotentialDrag, &LuaBehaviour::onScroll, &LuaBehaviour::onSubmit,
                   &LuaBehaviour::onDestroy}) {
        (this->*s).Release();
        this->*s = {};
    }
    OnDestroyFunc_ = {};
}

// The cast gives null for a transform that is not a UI rectangle; the handle then stays empty and
// Pointer throws.
void LuaBehaviour::Start() { RectTra_ = engine::Handle<engine::ui::UiRect>(dynamic_cast<engine::ui::UiRect*>(transform())); }

void LuaBehaviour::OnDestroy() {
    // Taken out first, so that it runs once even if it destroys or clears this component itself. A
    // function whose world a restart disposed cannot run any more.
    script::LuaFunctionRef f = std::exchange(OnDestroyFunc_, {});
    try {
        if (f.IsCallable()) f.Call();
    } catch (...) {
        // f has left its slot, so ClearAllLuaFunction cannot reach it and it is released
        // separately. A Lua error still empties the component before it travels on.
        f.Release();
        ClearAllLuaFunction();
        throw;
    }
    f.Release();
    ClearAllLuaFunction();
}

bool LuaBehaviour::LocalPoint(const engine::ui::UiRect& rect, engine::Vector2 screen, const engine::ui::Camera* camera,
                              engine::Vector2& local) {
    // The fallback (0, 0) is the pivot itself: in a rectangle with a positive size it counts as
    // inside for a centred pivot and as outside for a pivot on an edge.
    if (!engine::ui::ScreenPointToLocalPointInRectangle(rect, screen, camera, local)) local = {0, 0};
    // With size 200 x 100 and pivot (0.5, 0.5), x must lie between -100 and 100 and y between -50
    // and 50; with pivot x 0, x must lie between 0 and 200.
    const engine::Vector2 size = rect.sizeDelta(), pivot = rect.pivot();
    // Strict, so an edge is outside, and so is NaN.
    return local.x > -(size.x * pivot.x) && local.x < size.x * (1 - pivot.x) && local.y > -(size.y * pivot.y) &&
           local.y < size.y * (1 - pivot.y);
}

// The rectangle is checked before the slot, so a missing one throws even when no function is set.
void LuaBehaviour::Pointer(const script::LuaFunctionRef& slot, engine::ui::PointerEventData& e) {
    engine::ui::UiRect* rect = RectTra_.get();
    if (!rect) throw std::runtime_error("LuaBehaviour on " + sceneObject()->name() + ": no UI rectangle (not started, or none)");
    engine::Vector2 local;
    const bool inside = LocalPoint(*rect, e.position, e.pressEventCamera(), local);
    if (slot.IsEmpty()) return;
    // A copy: the function may replace its own slot while it runs.
    script::LuaFunctionRef f = slot;
    f.Call(&e, local, inside);
}

void LuaBehaviour::Plain(const script::LuaFunctionRef& slot, engine::ui::BaseEventData& e) {
    if (slot.IsEmpty()) return;
    script::LuaFunctionRef f = slot;
    f.Call(&e);
}

// Does not go through Plain, so the function is called with an AxisEventData pointer and not a
// BaseEventData one.
void LuaBehaviour::OnMove(engine::ui::AxisEventData& e) {
    if (onMove.IsEmpty()) return;
    script::LuaFunctionRef f = onMove;
    f.Call(&e);
}

}  // namespace view
