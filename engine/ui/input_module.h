#pragma once
// The pointer and key processing of an event system: one PointerEventData per pointer, kept across
// frames, and the order in which the UI events reach the scene (see event_system.h). Touches take
// precedence: while any finger is down the mouse is not read. Main thread only.

#include <map>
#include <memory>

#include "engine/ui/event_data.h"

namespace engine::ui {

class EventSystem;

class InputModule {
public:
    explicit InputModule(EventSystem& system) : system_(system) {}

    void Process();
    PointerEventData* Find(int pointerId) const;
    // Ends presses and drags (without clicks) and sends exits for every pointer: the event system goes.
    void Reset();

private:
    PointerEventData& Data(int pointerId);
    void Raycast(PointerEventData& data);
    void ProcessTouches();
    void ProcessMouse();
    void ProcessPress(PointerEventData& data, bool pressed, bool released, bool isTouch, bool canceled = false);
    void ProcessMove(PointerEventData& data);
    void ProcessDrag(PointerEventData& data);
    void ProcessScroll(PointerEventData& data);
    void ProcessKeys();
    void HandlePointerExitAndEnter(PointerEventData& data, SceneObject* newEnter);
    // True when the selected object used the event (a text field that is being typed into).
    bool SendUpdateSelected();
    void DeselectIfSelectionChanged(SceneObject* pressed, BaseEventData& data);
    // Event data reused from frame to frame, reset before each use.
    BaseEventData& BaseData();

    EventSystem& system_;
    std::map<int, std::unique_ptr<PointerEventData>> pointers_;
    std::unique_ptr<BaseEventData> base_;
    std::unique_ptr<AxisEventData> axis_;
};

}  // namespace engine::ui
