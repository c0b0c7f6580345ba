#pragma once
// The 17 UI event kinds, one handler interface each, and their delivery. A component receives a kind by
// deriving from its interface. Delivery to an object reaches every enabled handler component on it; an
// exception in one is reported in the log and the others still run. Main thread only.

#include <exception>
#include <vector>

#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/ui/event_data.h"

namespace engine::ui {

// In the order the handler interfaces are listed.
enum class EventKind {
    PointerEnter, PointerExit, PointerDown, PointerUp, PointerClick, InitializePotentialDrag, BeginDrag, Drag,
    EndDrag, Drop, Scroll, UpdateSelected, Select, Deselect, Move, Submit, Cancel,
};
constexpr int kEventKindCount = 17;
const char* EventKindName(EventKind kind);

// clang-format off
struct PointerEnterHandler { virtual ~PointerEnterHandler() = default; virtual void OnPointerEnter(PointerEventData& e) = 0; };
struct PointerExitHandler { virtual ~PointerExitHandler() = default; virtual void OnPointerExit(PointerEventData& e) = 0; };
struct PointerDownHandler { virtual ~PointerDownHandler() = default; virtual void OnPointerDown(PointerEventData& e) = 0; };
struct PointerUpHandler { virtual ~PointerUpHandler() = default; virtual void OnPointerUp(PointerEventData& e) = 0; };
struct PointerClickHandler { virtual ~PointerClickHandler() = default; virtual void OnPointerClick(PointerEventData& e) = 0; };
struct InitializePotentialDragHandler { virtual ~InitializePotentialDragHandler() = default; virtual void OnInitializePotentialDrag(PointerEventData& e) = 0; };
struct BeginDragHandler { virtual ~BeginDragHandler() = default; virtual void OnBeginDrag(PointerEventData& e) = 0; };
struct DragHandler { virtual ~DragHandler() = default; virtual void OnDrag(PointerEventData& e) = 0; };
struct EndDragHandler { virtual ~EndDragHandler() = default; virtual void OnEndDrag(PointerEventData& e) = 0; };
struct DropHandler { virtual ~DropHandler() = default; virtual void OnDrop(PointerEventData& e) = 0; };
struct ScrollHandler { virtual ~ScrollHandler() = default; virtual void OnScroll(PointerEventData& e) = 0; };
struct UpdateSelectedHandler { virtual ~UpdateSelectedHandler() = default; virtual void OnUpdateSelected(BaseEventData& e) = 0; };
struct SelectHandler { virtual ~SelectHandler() = default; virtual void OnSelect(BaseEventData& e) = 0; };
struct DeselectHandler { virtual ~DeselectHandler() = default; virtual void OnDeselect(BaseEventData& e) = 0; };
struct MoveHandler { virtual ~MoveHandler() = default; virtual void OnMove(AxisEventData& e) = 0; };
struct SubmitHandler { virtual ~SubmitHandler() = default; virtual void OnSubmit(BaseEventData& e) = 0; };
struct CancelHandler { virtual ~CancelHandler() = default; virtual void OnCancel(BaseEventData& e) = 0; };
// clang-format on

// The handler components of one kind on an object that may receive events now.
template <typename H>
std::vector<Handle<Component>> HandlersOn(const SceneObject* object) {
    std::vector<Handle<Component>> out;
    if (!object || !object->activeInHierarchy()) return out;
    for (auto& c : object->components())
        if (dynamic_cast<H*>(c.get()) && c->isActiveAndEnabled()) out.emplace_back(c.get());
    return out;
}

// Delivers to every handler of the kind on target; false when there was none.
template <typename H, typename D, typename A>
bool Execute(SceneObject* target, A& data, void (H::*method)(D&)) {
    auto handlers = HandlersOn<H>(target);
    for (auto& h : handlers) {
        Component* c = h.get();
        if (!c || !c->isActiveAndEnabled()) continue;
        try {
            (dynamic_cast<H*>(c)->*method)(data);
        } catch (...) {
            ReportUnhandledException(std::current_exception());
        }
    }
    return !handlers.empty();
}

// The first object from start up through its parents that has a handler of the kind.
template <typename H>
SceneObject* GetEventHandler(SceneObject* start) {
    for (SceneObject* o = start; o; o = o->parentObject())
        if (!HandlersOn<H>(o).empty()) return o;
    return nullptr;
}

// Delivers to the first object up the hierarchy that handles the kind; returns it, or nullptr.
template <typename H, typename D, typename A>
SceneObject* ExecuteHierarchy(SceneObject* start, A& data, void (H::*method)(D&)) {
    SceneObject* target = GetEventHandler<H>(start);
    if (target) Execute(target, data, method);
    return target;
}

}  // namespace engine::ui
