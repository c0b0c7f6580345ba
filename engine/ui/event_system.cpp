/*
 * Keeps one selected object and hands the frame's input to an input module that the component
 * owns. Enabling registers the component with UiSystem, which also answers which system is
 * current; disabling undoes this. Pointer queries read what the module has stored, whereas
 * RaycastAll casts anew on each call.
 */
#include "engine/ui/event_system.h"

#include "engine/log.h"
#include "engine/ui/event_handlers.h"
#include "engine/ui/input_module.h"
#include "engine/ui/raycast.h"
#include "engine/ui/ui_system.h"

namespace engine::ui {

ENGINE_DEFINE_TYPE(EventSystem, "EventSystem", [](TypeBuilder<EventSystem>& t) {
    t.Field("pixelDragThreshold", &EventSystem::pixelDragThreshold)
        .Field("sendNavigationEvents", &EventSystem::sendNavigationEvents)
        .Field("firstSelectedGameObject", &EventSystem::firstSelectedGameObject);
    t.Property<Handle<SceneObject>>("currentSelectedGameObject", [](const EventSystem& e) {
        return Handle<SceneObject>(e.currentSelectedGameObject());
    });
    t.Property<bool>("alreadySelecting", &EventSystem::alreadySelecting);
    t.Method("SetSelectedGameObject", &EventSystem::SetSelectedGameObject);
    // The one-argument form passes null data, so the event data is built inside
    // SetSelectedGameObject.
    t.Method("SetSelectedGameObject", [](EventSystem& e, SceneObject* o) { e.SetSelectedGameObject(o, nullptr); });
    t.Method("IsPointerOverGameObject", &EventSystem::IsPointerOverGameObject);
})

EventSystem::EventSystem() : module_(std::make_unique<InputModule>(*this)) {}
EventSystem::~EventSystem() = default;

EventSystem* EventSystem::current() { return UiSystem::Get().currentEventSystem(); }

void EventSystem::OnEnable() { UiSystem::Get().AddEventSystem(this); }

void EventSystem::OnDisable() {
    // The module is reset and the selection cleared before this system is unregistered, so
    // Deselect handlers run while UiSystem still lists it.
    module_->Reset();
    SetSelectedGameObject(nullptr, nullptr);
    UiSystem::Get().RemoveEventSystem(this);
}

void EventSystem::Start() {
    if (SceneObject* first = firstSelectedGameObject.get()) SetSelectedGameObject(first, nullptr);
}

void EventSystem::SetSelectedGameObject(SceneObject* object, BaseEventData* data) {
    if (selecting_) {
        LogError("Attempting to select {} while already selecting an object.", object ? object->name() : "nothing");
        return;
    }
    if (object == selected_.get()) return;
    // Until this is cleared below, a handler that tries to change the selection is refused by the
    // check at the top.
    selecting_ = true;
    BaseEventData own(this);
    BaseEventData& e = data ? *data : own;
    // Execute logs a handler's exception, so the selection is never left locked.
    Execute(selected_.get(), e, &DeselectHandler::OnDeselect);
    // Stored between the two deliveries: a Deselect handler still reads the old object as the
    // current selection, a Select handler the new one.
    selected_ = Handle<SceneObject>(object);
    Execute(object, e, &SelectHandler::OnSelect);
    selecting_ = false;
}

std::vector<RaycastResult> EventSystem::RaycastAll(Vector2 screen) const { return RaycastGraphics(screen); }

bool EventSystem::IsPointerOverGameObject(int pointerId) const {
    PointerEventData* data = module_->Find(pointerId);
    // A pointer the module does not know counts as being over nothing.
    return data && data->pointerEnter;
}

PointerEventData* EventSystem::GetPointerData(int pointerId) const { return module_->Find(pointerId); }

void EventSystem::Process() {
    if (isActiveAndEnabled()) module_->Process();
}

}  // namespace engine::ui
