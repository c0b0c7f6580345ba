#pragma once
// A scroll view that tells Lua about its drags: each drag handler runs the scroll view's own handling
// first, then the matching function with the pointer event data. A script typically hands a drag along
// the axis this view does not scroll to an outer scroll view. Main thread only.

#include "engine/type_registry.h"
#include "engine/ui/scroll_rect.h"
#include "script/function_ref.h"

namespace view {

class ChildScrollRect : public engine::ui::ScrollRect {
    ENGINE_TYPE(ChildScrollRect, engine::ui::ScrollRect)
public:
    script::LuaFunctionRef BeginDragfun;
    script::LuaFunctionRef OnDragfun;
    script::LuaFunctionRef OnEndDragfun;

    // Releases all three first, so a function left out (nil) leaves its slot empty.
    void AddLuaFunction(script::LuaFunctionRef Beginfun = {}, script::LuaFunctionRef fun = {},
                        script::LuaFunctionRef Endfun = {});
    void ClearAllLuaFunction();

    void OnBeginDrag(engine::ui::PointerEventData& e) override;
    void OnDrag(engine::ui::PointerEventData& e) override;
    void OnEndDrag(engine::ui::PointerEventData& e) override;
    void OnDestroy() override;
};

}  // namespace view
