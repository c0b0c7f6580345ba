/*
 * Turns the frame's touches, mouse state and keys into calls on the handler interfaces of scene
 * objects. Process first lets the selected object handle its update, then reads either the touches
 * or the mouse, and sends keys last, unless the selected object used its update. Each pointer's
 * data in pointers_ outlives the frame and carries position, hovered objects, press and drag from
 * one step to the next. The raycast comes before the other steps, because press, hover and scroll
 * work from the object it found. Handlers run between these steps, so objects are kept in handles
 * and read again after calls.
 */
#include "engine/ui/input_module.h"

#include <algorithm>
#include <cmath>

#include "engine/engine.h"
#include "engine/ui/event_handlers.h"
#include "engine/ui/event_system.h"

namespace engine::ui {

namespace {

// Presses this close together on the same object count as one multi-click.
constexpr float kMultiClickSeconds = 0.3f;

// Nearest object that is a or b themselves or an ancestor of both. Null when either is null or
// they share no ancestor, and the callers then walk all the way up.
SceneObject* FindCommonRoot(SceneObject* a, SceneObject* b) {
    for (SceneObject* x = a; x; x = x->parentObject())
        for (SceneObject* y = b; y; y = y->parentObject())
            if (x == y) return x;
    return nullptr;
}

// Compares squares, which saves the root: with a threshold of 10, a move of (6, 8) gives 36 + 64 =
// 100 and just starts the drag.
bool ShouldStartDrag(const PointerEventData& data, int threshold) {
    if (!data.useDragThreshold) return true;
    Vector2 d = data.position - data.pressPosition;
    return d.x * d.x + d.y * d.y >= static_cast<float>(threshold) * static_cast<float>(threshold);
}

}  // namespace

// Never creates data, so ProcessTouches and ProcessMouse can ask it whether a pointer is new
// before Data makes the entry.
PointerEventData* InputModule::Find(int pointerId) const {
    auto it = pointers_.find(pointerId);
    return it == pointers_.end() ? nullptr : it->second.get();
}

// The map owns the data through a unique_ptr, so the reference stays valid while other pointers
// are added, until this entry is erased or Reset clears them all.
PointerEventData& InputModule::Data(int pointerId) {
    auto& slot = pointers_[pointerId];
    if (!slot) {
        slot = std::make_unique<PointerEventData>(&system_);
        slot->pointerId = pointerId;
    }
    return *slot;
}

void InputModule::Raycast(PointerEventData& data) {
    auto results = system_.RaycastAll(data.position);
    // An empty result overwrites last frame's hit, so a pointer over nothing does not keep acting
    // on the old object.
    data.pointerCurrentRaycast = results.empty() ? RaycastResult{} : results.front();
}

void InputModule::Process() {
    bool used = SendUpdateSelected();
    Input& input = Engine::Current().input();
    if (input.touchCount() > 0)
        ProcessTouches();
    else if (input.mousePresent())
        ProcessMouse();
    // A Return typed into a focused field must not also arrive as OnSubmit, which would give the
    // field the focus again in the frame that ended its edit.
    if (system_.sendNavigationEvents && !used) ProcessKeys();
}

bool InputModule::SendUpdateSelected() {
    SceneObject* selected = system_.currentSelectedGameObject();
    if (!selected) return false;
    BaseEventData& e = BaseData();
    Execute(selected, e, &UpdateSelectedHandler::OnUpdateSelected);
    return e.used();
}

// Hands out one shared object, so a caller must read used() before the next call resets it.
BaseEventData& InputModule::BaseData() {
    if (!base_) base_ = std::make_unique<BaseEventData>(&system_);
    base_->Reset();
    return *base_;
}

void InputModule::ProcessTouches() {
    Input& input = Engine::Current().input();
    // Loops over a copy, so handlers that lead to a change of the input's list cannot invalidate
    // the iteration.
    for (const Touch& touch : std::vector<Touch>(input.touches())) {
        bool fresh = Find(touch.fingerId) == nullptr;
        PointerEventData& data = Data(touch.fingerId);
        bool pressed = touch.phase == TouchPhase::Began;
        bool released = touch.phase == TouchPhase::Ended || touch.phase == TouchPhase::Canceled;
        bool canceled = touch.phase == TouchPhase::Canceled;
        data.Reset();
        // A new pointer has no earlier position to measure from, so its first delta is zero
        // instead of a jump from the default position.
        data.delta = pressed || fresh ? Vector2{} : touch.position - data.position;
        data.position = touch.position;
        data.scrollDelta = {};
        data.button = InputButton::Left;
        Raycast(data);
        // The press runs before the move here, so ProcessPress itself sends the enter for a touch
        // ahead of its pointer down.
        ProcessPress(data, pressed, released, true, canceled);
        if (!released) {
            ProcessMove(data);
            ProcessDrag(data);
        } else {
            // The finger is gone, and a later touch with the same id must start with fresh data.
            pointers_.erase(touch.fingerId);
        }
    }
}

void InputModule::ProcessMouse() {
    Input& input = Engine::Current().input();
    Vector2 position = input.mousePosition();
    PointerEventData* buttons[3];
    for (int b = 0; b < 3; ++b) {
        // The buttons are three pointers with the ids -1, -2 and -3, so each has its own press and
        // drag.
        bool fresh = Find(-1 - b) == nullptr;
        PointerEventData& data = Data(-1 - b);
        data.Reset();
        data.delta = fresh ? Vector2{} : position - data.position;
        data.position = position;
        data.scrollDelta = b == 0 ? input.mouseScrollDelta() : Vector2{};
        data.button = static_cast<InputButton>(b);
        // All buttons share one position, so one raycast serves the three; the left button must
        // come first in the loop.
        if (b == 0)
            Raycast(data);
        else
            data.pointerCurrentRaycast = buttons[0]->pointerCurrentRaycast;
        buttons[b] = &data;
    }
    // Enter and exit first, so that a press in the frame the pointer arrives follows its enter.
    ProcessMove(*buttons[0]);
    ProcessPress(*buttons[0], input.GetMouseButtonDown(0), input.GetMouseButtonUp(0), false);
    ProcessDrag(*buttons[0]);
    for (int b = 1; b < 3; ++b) {
        ProcessPress(*buttons[b], input.GetMouseButtonDown(b), input.GetMouseButtonUp(b), false);
        ProcessDrag(*buttons[b]);
    }
    ProcessScroll(*buttons[0]);
}

// Drops the selection when the press lands outside the selected object. A press on the object
// already selected leaves it alone, so clicking into a focused field does not end its edit.
// Nothing here selects the pressed object.
void InputModule::DeselectIfSelectionChanged(SceneObject* pressed, BaseEventData& data) {
    SceneObject* selectable = GetEventHandler<SelectHandler>(pressed);
    if (selectable != system_.currentSelectedGameObject()) system_.SetSelectedGameObject(nullptr, &data);
}

void InputModule::ProcessPress(PointerEventData& data, bool pressed, bool released, bool isTouch, bool canceled) {
    SceneObject* current = data.pointerCurrentRaycast.object.get();
    if (pressed) {
        data.eligibleForClick = true;
        data.delta = {};
        data.dragging = false;
        // Set anew for each press, before OnInitializePotentialDrag below, where a handler can
        // clear it to start its drag without the threshold.
        data.useDragThreshold = true;
        data.pressPosition = data.position;
        data.pointerPressRaycast = data.pointerCurrentRaycast;
        DeselectIfSelectionChanged(current, data);
        if (isTouch) HandlePointerExitAndEnter(data, current);

        SceneObject* taker = ExecuteHierarchy(current, data, &PointerDownHandler::OnPointerDown);
        // With no taker for the pointer down, the object that would get the click counts as
        // pressed, so the release can still match it.
        if (!taker) taker = GetEventHandler<PointerClickHandler>(current);
        float now = Engine::Current().time().unscaledTime();
        // Each press is measured from the one before: presses at 1.00, 1.20 and 1.45 s on one
        // object count 1, 2, 3, while a next one at 1.90 starts again at 1.
        if (taker == data.lastPress() && now - data.clickTime < kMultiClickSeconds)
            ++data.clickCount;
        else
            data.clickCount = 1;
        data.clickTime = now;
        data.SetPointerPress(taker);
        data.rawPointerPress = Handle<SceneObject>(current);
        data.pointerDrag = Handle<SceneObject>(GetEventHandler<DragHandler>(current));
        if (SceneObject* drag = data.pointerDrag.get())
            Execute(drag, data, &InitializePotentialDragHandler::OnInitializePotentialDrag);
    }
    if (released) {
        // A touch the system took away ends its press and drag, but clicks and drops nothing.
        if (canceled) data.eligibleForClick = false;
        SceneObject* press = data.pointerPress();
        Execute(press, data, &PointerUpHandler::OnPointerUp);
        SceneObject* clickTarget = GetEventHandler<PointerClickHandler>(current);
        // Read again, because the OnPointerUp handler has run since and may have changed the press
        // or destroyed the object.
        press = data.pointerPress();
        // A click needs the release over the same click handler that took the press. Otherwise a
        // running drag drops on what is under the pointer; a release never does both.
        if (press && press == clickTarget && data.eligibleForClick)
            Execute(press, data, &PointerClickHandler::OnPointerClick);
        else if (data.pointerDrag && data.dragging && !canceled)
            ExecuteHierarchy(current, data, &DropHandler::OnDrop);
        data.eligibleForClick = false;
        data.SetPointerPress(nullptr);
        data.rawPointerPress = {};
        // Follows the drop, and pointerDrag and dragging are cleared only afterwards, so both
        // handlers still see what was dragged.
        if (SceneObject* drag = data.pointerDrag.get(); drag && data.dragging)
            Execute(drag, data, &EndDragHandler::OnEndDrag);
        data.dragging = false;
        data.pointerDrag = {};
        if (isTouch) {
            HandlePointerExitAndEnter(data, nullptr);
        } else if (current != data.pointerEnter.get()) {
            // The pointer left the pressed object while held: it enters what is under it now.
            HandlePointerExitAndEnter(data, nullptr);
            HandlePointerExitAndEnter(data, current);
        }
    }
}

void InputModule::ProcessMove(PointerEventData& data) {
    HandlePointerExitAndEnter(data, data.pointerCurrentRaycast.object.get());
}

void InputModule::ProcessDrag(PointerEventData& data) {
    if (!data.IsPointerMoving() || !data.pointerDrag) return;
    if (!data.dragging && ShouldStartDrag(data, system_.pixelDragThreshold)) {
        Execute(data.pointerDrag.get(), data, &BeginDragHandler::OnBeginDrag);
        data.dragging = true;
    }
    if (!data.dragging) return;
    // When one object takes both press and drag, its press survives the drag, and a release over
    // it still clicks.
    if (data.pointerPress() != data.pointerDrag.get()) {
        // Another object took the drag: the press ends without a click.
        Execute(data.pointerPress(), data, &PointerUpHandler::OnPointerUp);
        data.eligibleForClick = false;
        data.SetPointerPress(nullptr);
        data.rawPointerPress = {};
    }
    Execute(data.pointerDrag.get(), data, &DragHandler::OnDrag);
}

void InputModule::ProcessScroll(PointerEventData& data) {
    if (!data.IsScrolling()) return;
    ExecuteHierarchy(data.pointerCurrentRaycast.object.get(), data, &ScrollHandler::OnScroll);
}

void InputModule::ProcessKeys() {
    Input& input = Engine::Current().input();
    // Opposite arrows pressed in the same frame cancel out, and no move is sent.
    Vector2 move{static_cast<float>(input.GetKeyDown(KeyCode::RightArrow)) - static_cast<float>(input.GetKeyDown(KeyCode::LeftArrow)),
                 static_cast<float>(input.GetKeyDown(KeyCode::UpArrow)) - static_cast<float>(input.GetKeyDown(KeyCode::DownArrow))};
    if (move.x != 0 || move.y != 0) {
        if (!axis_) axis_ = std::make_unique<AxisEventData>(&system_);
        axis_->Reset();
        axis_->moveVector = move;
        // A tie goes to the vertical: right and up together give (1, 1), which moves Up.
        if (std::fabs(move.x) > std::fabs(move.y))
            axis_->moveDir = move.x > 0 ? MoveDirection::Right : MoveDirection::Left;
        else
            axis_->moveDir = move.y > 0 ? MoveDirection::Up : MoveDirection::Down;
        Execute(system_.currentSelectedGameObject(), *axis_, &MoveHandler::OnMove);
        // A used event ends the key handling, so one frame's keys do not move, submit and cancel
        // at once.
        if (axis_->used()) return;
    }
    if (input.GetKeyDown(KeyCode::Return)) {
        BaseEventData& e = BaseData();
        Execute(system_.currentSelectedGameObject(), e, &SubmitHandler::OnSubmit);
        if (e.used()) return;
    }
    if (input.GetKeyDown(KeyCode::Escape)) {
        BaseEventData& e = BaseData();
        Execute(system_.currentSelectedGameObject(), e, &CancelHandler::OnCancel);
    }
}

// Moves the pointer's hover to newEnter, or to nothing when it is null. With A and B both under a
// panel, going from A to B exits A and enters B, and the panel gets neither call. Going from a
// parent to its child only enters the child.
void InputModule::HandlePointerExitAndEnter(PointerEventData& data, SceneObject* newEnter) {
    if (!newEnter || !data.pointerEnter) {
        // Everything hovered is left, innermost first.
        auto hovered = std::move(data.hovered);
        data.hovered.clear();
        // Exits go only to objects still recorded as hovered, and each is struck off first, so the
        // loop below does not call it again.
        for (SceneObject* o = data.pointerEnter.get(); o; o = o->parentObject())
            if (std::erase(hovered, Handle<SceneObject>(o)) > 0) Execute(o, data, &PointerExitHandler::OnPointerExit);
        // What remains no longer lies on the parent chain of pointerEnter, for instance after it
        // was destroyed or moved to another parent.
        for (auto& h : hovered) Execute(h.get(), data, &PointerExitHandler::OnPointerExit);
        if (!newEnter) {
            data.pointerEnter = {};
            return;
        }
    }
    if (data.pointerEnter.get() == newEnter) return;
    SceneObject* old = data.pointerEnter.get();
    SceneObject* commonRoot = FindCommonRoot(old, newEnter);
    // Exits from the old object up to (not including) the common root, enters from the new one likewise.
    for (SceneObject* o = old; o && o != commonRoot; o = o->parentObject()) {
        Execute(o, data, &PointerExitHandler::OnPointerExit);
        std::erase(data.hovered, Handle<SceneObject>(o));
    }
    data.pointerEnter = Handle<SceneObject>(newEnter);
    for (SceneObject* o = newEnter; o && o != commonRoot; o = o->parentObject()) {
        Execute(o, data, &PointerEnterHandler::OnPointerEnter);
        data.hovered.emplace_back(o);
    }
}

void InputModule::Reset() {
    // Presses and drags end, so that no control is left pressed or dragging, but nothing clicks.
    for (auto& [id, data] : pointers_) {
        Execute(data->pointerPress(), *data, &PointerUpHandler::OnPointerUp);
        if (SceneObject* drag = data->pointerDrag.get(); drag && data->dragging)
            Execute(drag, *data, &EndDragHandler::OnEndDrag);
        HandlePointerExitAndEnter(*data, nullptr);
    }
    // Cleared last, since the handlers above work on the data it owns.
    pointers_.clear();
}

}  // namespace engine::ui
