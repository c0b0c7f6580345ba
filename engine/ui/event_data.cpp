/*
 * Exposes the event data objects to the type registry and implements the parts that need the event
 * system or keep press history. The selected object is not stored in the event: reads and writes
 * are forwarded to the event system held by handle, so events sharing a system see the same
 * selection. Pointer presses go through SetPointerPress, which keeps the previous press alongside
 * the current one.
 */
#include "engine/ui/event_data.h"

#include "engine/ui/event_handlers.h"
#include "engine/ui/event_system.h"

namespace engine::ui {

ENGINE_DEFINE_TYPE(BaseEventData, "BaseEventData", [](TypeBuilder<BaseEventData>& t) {
    t.Property<bool>("used", &BaseEventData::used);
    t.Property<Handle<SceneObject>>(
        "selectedObject", [](const BaseEventData& e) { return Handle<SceneObject>(e.selectedObject()); },
        [](BaseEventData& e, Handle<SceneObject> o) { e.SetSelectedObject(o.get()); });
    t.Method("Use", &BaseEventData::Use);
})

ENGINE_DEFINE_TYPE(AxisEventData, "AxisEventData", [](TypeBuilder<AxisEventData>& t) {
    t.Field("moveVector", &AxisEventData::moveVector).Field("moveDir", &AxisEventData::moveDir);
})

ENGINE_DEFINE_TYPE(PointerEventData, "PointerEventData", [](TypeBuilder<PointerEventData>& t) {
    t.Field("pointerId", &PointerEventData::pointerId)
        .Field("position", &PointerEventData::position)
        .Field("delta", &PointerEventData::delta)
        .Field("pressPosition", &PointerEventData::pressPosition)
        .Field("scrollDelta", &PointerEventData::scrollDelta)
        .Field("button", &PointerEventData::button)
        .Field("clickCount", &PointerEventData::clickCount)
        .Field("clickTime", &PointerEventData::clickTime)
        .Field("eligibleForClick", &PointerEventData::eligibleForClick)
        .Field("dragging", &PointerEventData::dragging)
        .Field("useDragThreshold", &PointerEventData::useDragThreshold)
        .Field("pointerEnter", &PointerEventData::pointerEnter)
        .Field("pointerDrag", &PointerEventData::pointerDrag)
        .Field("rawPointerPress", &PointerEventData::rawPointerPress);
    // Registered as a property rather than a field so that writes run SetPointerPress and update
    // the last press too.
    t.Property<Handle<SceneObject>>(
        "pointerPress", [](const PointerEventData& e) { return Handle<SceneObject>(e.pointerPress()); },
        [](PointerEventData& e, Handle<SceneObject> o) { e.SetPointerPress(o.get()); });
    // Read-only, as both cameras come from raycast results: this one from the raycast of the
    // press, enterEventCamera from the current one.
    t.Property<Handle<Camera>>("pressEventCamera",
                               [](const PointerEventData& e) { return Handle<Camera>(e.pressEventCamera()); });
    t.Property<Handle<Camera>>("enterEventCamera",
                               [](const PointerEventData& e) { return Handle<Camera>(e.enterEventCamera()); });
    t.Property<Handle<SceneObject>>("pointerCurrentRaycastObject", [](const PointerEventData& e) {
        return e.pointerCurrentRaycast.object;
    });
})

const char* EventKindName(EventKind kind) {
    // Indexed by the value of EventKind, so the order must follow the enum. A new kind needs its
    // name at the same position; a missing entry would leave a null pointer at the end.
    static const char* const names[kEventKindCount] = {
        "PointerEnter", "PointerExit", "PointerDown", "PointerUp", "PointerClick", "InitializePotentialDrag",
        "BeginDrag", "Drag", "EndDrag", "Drop", "Scroll", "UpdateSelected", "Select", "Deselect", "Move",
        "Submit", "Cancel",
    };
    int i = static_cast<int>(kind);
    // Values outside the enum's range give "?" instead of reading past the table.
    return i >= 0 && i < kEventKindCount ? names[i] : "?";
}

BaseEventData::BaseEventData(EventSystem* system) : eventSystem_(system) {}

SceneObject* BaseEventData::selectedObject() const {
    EventSystem* system = eventSystem_.get();
    // An event made without a system, or one that outlived it, has no selection.
    return system ? system->currentSelectedGameObject() : nullptr;
}

void BaseEventData::SetSelectedObject(SceneObject* object) {
    // Passes this event along with the change; without a system the call does nothing.
    if (EventSystem* system = eventSystem_.get()) system->SetSelectedGameObject(object, this);
}

void PointerEventData::SetPointerPress(SceneObject* object) {
    // Setting the same object again must not overwrite the history. After A and then nullptr,
    // lastPress is A, and a second nullptr leaves it so.
    if (pointerPress_.get() == object) return;
    lastPress_ = pointerPress_;
    pointerPress_ = Handle<SceneObject>(object);
}

}  // namespace engine::ui
