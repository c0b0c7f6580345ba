#pragma once
// What UI events carry: base data (the event system, "used"), axis data (a navigation move) and pointer
// data (one per pointer: positions in screen pixels, the press, the drag, the objects involved and the
// camera the press was seen through). They are engine objects, so scripts hold them as weak handles and
// may make their own to call handlers directly. Main thread only.

#include <vector>

#include "engine/math.h"
#include "engine/object.h"
#include "engine/scene_object.h"
#include "engine/type_registry.h"
#include "engine/ui/camera.h"

namespace engine::ui {

class EventSystem;

enum class InputButton { Left = 0, Right = 1, Middle = 2 };
enum class MoveDirection { Left = 0, Up = 1, Right = 2, Down = 3, None = 4 };

// The top-most UI element under a screen point.
struct RaycastResult {
    Handle<SceneObject> object;
    Handle<Camera> camera;  // the canvas's event camera; none for a canvas drawn over the screen
    Vector3 worldPosition;
    Vector2 screenPosition;
    float distance = 0;
    int sortingOrder = 0;
    int depth = 0;  // drawing order within its canvas; higher is on top
    bool isValid() const { return static_cast<bool>(object); }
};

class BaseEventData : public Object {
    ENGINE_TYPE(BaseEventData, Object)
public:
    BaseEventData() = default;
    explicit BaseEventData(EventSystem* system);

    EventSystem* eventSystem() const { return eventSystem_.get(); }
    // The event system's selected object.
    SceneObject* selectedObject() const;
    void SetSelectedObject(SceneObject* object);

    bool used() const { return used_; }
    void Use() { used_ = true; }
    void Reset() { used_ = false; }

private:
    Handle<EventSystem> eventSystem_;
    bool used_ = false;
};

class AxisEventData : public BaseEventData {
    ENGINE_TYPE(AxisEventData, BaseEventData)
public:
    using BaseEventData::BaseEventData;
    Vector2 moveVector;
    MoveDirection moveDir = MoveDirection::None;
};

class PointerEventData : public BaseEventData {
    ENGINE_TYPE(PointerEventData, BaseEventData)
public:
    using BaseEventData::BaseEventData;

    // -1, -2, -3 for the mouse buttons; the finger id for touches.
    int pointerId = -1;
    Vector2 position;
    Vector2 delta;
    Vector2 pressPosition;
    Vector2 scrollDelta;
    InputButton button = InputButton::Left;
    int clickCount = 0;
    float clickTime = 0;  // unscaled time of the last press
    bool eligibleForClick = false;
    bool dragging = false;
    // Drag events start only after the pointer moved the event system's threshold from the press.
    bool useDragThreshold = true;

    Handle<SceneObject> pointerEnter;
    Handle<SceneObject> rawPointerPress;
    Handle<SceneObject> pointerDrag;
    Handle<SceneObject> pointerClick;
    std::vector<Handle<SceneObject>> hovered;
    RaycastResult pointerCurrentRaycast;
    RaycastResult pointerPressRaycast;

    // The object that took the press (a click goes to it when the release is over it too).
    SceneObject* pointerPress() const { return pointerPress_.get(); }
    void SetPointerPress(SceneObject* object);
    SceneObject* lastPress() const { return lastPress_.get(); }

    Camera* enterEventCamera() const { return pointerCurrentRaycast.camera.get(); }
    Camera* pressEventCamera() const { return pointerPressRaycast.camera.get(); }
    bool IsPointerMoving() const { return delta.x != 0 || delta.y != 0; }
    bool IsScrolling() const { return scrollDelta.x != 0 || scrollDelta.y != 0; }

private:
    Handle<SceneObject> pointerPress_;
    Handle<SceneObject> lastPress_;
};

}  // namespace engine::ui
