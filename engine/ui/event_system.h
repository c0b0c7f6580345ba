#pragma once
// The event system: turns the engine's mouse, touch and key input into UI events once per frame (at the
// UI events phase), and keeps the selected object. The most recently enabled event system is the current
// one; only it processes input. Main thread only.
//
// Pointers: the mouse (ids -1, -2, -3 for the left, right and middle buttons) and each touch (its finger
// id). A press goes to the top-most raycast target's nearest handler up the hierarchy; a click follows a
// release over the object that took the press; a drag begins once the pointer has moved
// pixelDragThreshold pixels from the press, and a drag taken by another object than the press cancels the
// click. Keys: the arrows send Move, Return sends Submit and Escape sends Cancel to the selected object,
// which also receives UpdateSelected every frame.

#include <memory>
#include <vector>

#include "engine/component.h"
#include "engine/ui/event_data.h"

namespace engine::ui {

class InputModule;

class EventSystem : public Component {
    ENGINE_TYPE(EventSystem, Component)
public:
    EventSystem();
    ~EventSystem() override;

    // The current event system of the current engine, or nullptr.
    static EventSystem* current();

    int pixelDragThreshold = 10;
    bool sendNavigationEvents = true;
    // Selected when the event system starts.
    Handle<SceneObject> firstSelectedGameObject;

    SceneObject* currentSelectedGameObject() const { return selected_.get(); }
    // Deselect goes to the old object, then Select to the new one. Refused (with an error in the log) while
    // a selection change is under way.
    void SetSelectedGameObject(SceneObject* object, BaseEventData* data);
    bool alreadySelecting() const { return selecting_; }

    // The raycast targets under a screen point, top-most first.
    std::vector<RaycastResult> RaycastAll(Vector2 screen) const;
    // Whether the pointer (by id; -1 is the mouse) was over a UI object at the last processing.
    bool IsPointerOverGameObject(int pointerId = -1) const;
    // The data of a pointer seen at the last processing, or nullptr.
    PointerEventData* GetPointerData(int pointerId) const;

    // One pass over the frame's input.
    void Process();

    void OnEnable() override;
    void OnDisable() override;
    void Start() override;

private:
    std::unique_ptr<InputModule> module_;
    Handle<SceneObject> selected_;
    bool selecting_ = false;
};

}  // namespace engine::ui
