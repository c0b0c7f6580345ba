#pragma once
// The component through which a view's UI object forwards the 17 UI events to Lua: one Lua function per
// kind. Pointer-based events also pass the pointer's position in the object's own rectangle (taken when
// the component starts) and whether it lies inside that rectangle's size. Every handler is its own: trigger
// entries configured on the event-trigger base never run. Destruction calls the function registered by
// AddOnDestroyFunc, then releases everything. Main thread only.

#include "engine/math.h"
#include "engine/type_registry.h"
#include "engine/ui/event_trigger.h"
#include "engine/ui/ui_rect.h"
#include "script/function_ref.h"

namespace view {

class LuaBehaviour : public engine::ui::EventTrigger {
    ENGINE_TYPE(LuaBehaviour, engine::ui::EventTrigger)
public:
    using Slot = script::LuaFunctionRef LuaBehaviour::*;

    // In declaration order; Lua may also assign them directly.
    script::LuaFunctionRef onClick, onDown, onEnter, onExit, onUp, onSelect, onUpdateSelect, onBeginDrag, onCancel,
        onDeselect, onDrag, onDrop, onEndDrag, onMove, onInitializePotentialDrag, onScroll, onSubmit, onDestroy;

    // The registrars: release what the slot held, then keep f (nil leaves it empty).
    void Register(Slot slot, script::LuaFunctionRef f);
    void AddOnDestroyFunc(script::LuaFunctionRef f);
    void RemoveOnDestroyFunc();
    const script::LuaFunctionRef& OnDestroyFunc() const { return OnDestroyFunc_; }
    // Releases OnDestroyFunc, then the 18 public slots in declaration order, and empties them all.
    void ClearAllLuaFunction();

    engine::ui::UiRect* RectTra() const { return RectTra_.get(); }

    void OnPointerEnter(engine::ui::PointerEventData& e) override { Pointer(onEnter, e); }
    void OnPointerExit(engine::ui::PointerEventData& e) override { Pointer(onExit, e); }
    void OnDrag(engine::ui::PointerEventData& e) override { Pointer(onDrag, e); }
    void OnDrop(engine::ui::PointerEventData& e) override { Pointer(onDrop, e); }
    void OnPointerDown(engine::ui::PointerEventData& e) override { Pointer(onDown, e); }
    void OnPointerUp(engine::ui::PointerEventData& e) override { Pointer(onUp, e); }
    void OnPointerClick(engine::ui::PointerEventData& e) override { Pointer(onClick, e); }
    void OnSelect(engine::ui::BaseEventData& e) override { Plain(onSelect, e); }
    void OnDeselect(engine::ui::BaseEventData& e) override { Plain(onDeselect, e); }
    void OnScroll(engine::ui::PointerEventData& e) override { Pointer(onScroll, e); }
    void OnMove(engine::ui::AxisEventData& e) override;
    void OnUpdateSelected(engine::ui::BaseEventData& e) override { Plain(onUpdateSelect, e); }
    void OnInitializePotentialDrag(engine::ui::PointerEventData& e) override { Pointer(onInitializePotentialDrag, e); }
    void OnBeginDrag(engine::ui::PointerEventData& e) override { Pointer(onBeginDrag, e); }
    void OnEndDrag(engine::ui::PointerEventData& e) override { Pointer(onEndDrag, e); }
    void OnSubmit(engine::ui::BaseEventData& e) override { Plain(onSubmit, e); }
    void OnCancel(engine::ui::BaseEventData& e) override { Plain(onCancel, e); }

    void Start() override;
    void OnDestroy() override;

    // Where a screen point lies in rect (through camera, or (0, 0) when it cannot be found), and whether it
    // is strictly inside rect's size delta about its pivot.
    static bool LocalPoint(const engine::ui::UiRect& rect, engine::Vector2 screen, const engine::ui::Camera* camera,
                           engine::Vector2& local);

private:
    void Pointer(const script::LuaFunctionRef& slot, engine::ui::PointerEventData& e);
    void Plain(const script::LuaFunctionRef& slot, engine::ui::BaseEventData& e);
    script::LuaFunctionRef OnDestroyFunc_;
    engine::Handle<engine::ui::UiRect> RectTra_;
};

}  // namespace view
