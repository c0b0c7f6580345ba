/*
 * Exposes the event component to Lua, along with the event data types its handlers take. A table
 * drives most of the work: each row gives one slot both a property for direct assignment and a
 * registrar method, so the two ways in cannot drift apart. The destroy function lives in a private
 * slot that the table cannot name, so its methods are bound on their own.
 */
#include "engine/ui/event_data.h"
#include "script/bind.h"
#include "view/lua_behaviour.h"
#include "view/view_bind.h"

namespace view {

void BindLuaBehaviour(script::Env& env) {
    // Lua may call the handlers with event data of its own making.
    script::Class<engine::ui::BaseEventData>(env, "BaseEventData").Constructor<>();
    script::Class<engine::ui::AxisEventData>(env, "AxisEventData").Constructor<>();
    script::Class<engine::ui::PointerEventData>(env, "PointerEventData").Constructor<>();
    // The 17 handlers are the event trigger's registered methods.
    script::Class<LuaBehaviour> c(env, "LuaBehaviour");
    struct SlotName {
        const char* field;
        const char* registrar;
        LuaBehaviour::Slot slot;
    };
    // Both names are spelled out because one does not follow from the other: onDown goes with
    // AddOnPointerDown, onUpdateSelect with AddOnUpdateSelected.
    static const SlotName kSlots[] = {
        {"onClick", "AddOnPointerClick", &LuaBehaviour::onClick},
        {"onDown", "AddOnPointerDown", &LuaBehaviour::onDown},
        {"onEnter", "AddOnPointerEnter", &LuaBehaviour::onEnter},
        {"onExit", "AddOnPointerExit", &LuaBehaviour::onExit},
        {"onUp", "AddOnPointerUp", &LuaBehaviour::onUp},
        {"onSelect", "AddOnSelect", &LuaBehaviour::onSelect},
        {"onUpdateSelect", "AddOnUpdateSelected", &LuaBehaviour::onUpdateSelect},
        {"onBeginDrag", "AddOnBeginDrag", &LuaBehaviour::onBeginDrag},
        {"onCancel", "AddOnCancel", &LuaBehaviour::onCancel},
        {"onDeselect", "AddOnDeselect", &LuaBehaviour::onDeselect},
        {"onDrag", "AddOnDrag", &LuaBehaviour::onDrag},
        {"onDrop", "AddOnDrop", &LuaBehaviour::onDrop},
        {"onEndDrag", "AddOnEndDrag", &LuaBehaviour::onEndDrag},
        {"onMove", "AddOnMove", &LuaBehaviour::onMove},
        {"onInitializePotentialDrag", "AddOnInitializePotentialDrag", &LuaBehaviour::onInitializePotentialDrag},
        {"onScroll", "AddOnScroll", &LuaBehaviour::onScroll},
        {"onSubmit", "AddOnSubmit", &LuaBehaviour::onSubmit},
        {"onDestroy", "AddOnDestroy", &LuaBehaviour::onDestroy},
    };
    for (const SlotName& s : kSlots) {
        // A direct assignment releases what it replaces, like the registrars.
        c.Property(s.field, s.slot);
        // The lambda captures the row's member pointer, so one body serves each registrar:
        // AddOnPointerClick(f) ends in Register(&LuaBehaviour::onClick, f).
        c.Method(s.registrar, [slot = s.slot](LuaBehaviour& b, script::LuaFunctionRef f) { b.Register(slot, std::move(f)); });
    }
    // AddOnDestroyFunc fills the slot that OnDestroy calls; AddOnDestroy in the table fills the
    // separate onDestroy slot.
    c.Method("AddOnDestroyFunc", &LuaBehaviour::AddOnDestroyFunc)
        .Method("RemoveOnDestroyFunc", &LuaBehaviour::RemoveOnDestroyFunc)
        .Method("ClearAllLuaFunction", &LuaBehaviour::ClearAllLuaFunction);
}

}  // namespace view
