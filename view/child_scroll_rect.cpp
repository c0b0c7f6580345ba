/*
 * Passes drag events on to three Lua functions after the scroll view has handled them, so a
 * function sees the view already updated. The slots are filled together by AddLuaFunction and
 * emptied together, at the latest in OnDestroy.
 */
#include "view/child_scroll_rect.h"

#include <utility>

namespace view {

ENGINE_DEFINE_TYPE(ChildScrollRect, "ChildScrollRect", [](engine::TypeBuilder<ChildScrollRect>& t) {
    t.Method("ClearAllLuaFunction", &ChildScrollRect::ClearAllLuaFunction);
})

namespace {

void Forward(const script::LuaFunctionRef& f, engine::ui::PointerEventData& e) {
    // A copy runs, so the function may replace its own slot.
    script::LuaFunctionRef running = f;
    // An empty slot is skipped, so a view without functions scrolls as usual.
    if (running.IsCallable()) running.Call(&e);
}

}  // namespace

void ChildScrollRect::AddLuaFunction(script::LuaFunctionRef Beginfun, script::LuaFunctionRef fun,
                                     script::LuaFunctionRef Endfun) {
    ClearAllLuaFunction();
    BeginDragfun = std::move(Beginfun);
    OnDragfun = std::move(fun);
    OnEndDragfun = std::move(Endfun);
}

void ChildScrollRect::ClearAllLuaFunction() {
    BeginDragfun.Release();
    OnDragfun.Release();
    OnEndDragfun.Release();
}

void ChildScrollRect::OnBeginDrag(engine::ui::PointerEventData& e) {
    ScrollRect::OnBeginDrag(e);
    Forward(BeginDragfun, e);
}

void ChildScrollRect::OnDrag(engine::ui::PointerEventData& e) {
    ScrollRect::OnDrag(e);
    Forward(OnDragfun, e);
}

void ChildScrollRect::OnEndDrag(engine::ui::PointerEventData& e) {
    ScrollRect::OnEndDrag(e);
    Forward(OnEndDragfun, e);
}

// Lets go of the Lua functions before the base class tears down, so a destroyed view keeps no
// script objects alive.
void ChildScrollRect::OnDestroy() {
    ClearAllLuaFunction();
    ScrollRect::OnDestroy();
}

}  // namespace view
