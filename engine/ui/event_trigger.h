#pragma once
// EventTrigger: receives all 17 UI event kinds, each through an overridable handler, and runs the entries
// configured for that kind (a UI event that receives the event data). A subclass that overrides a handler
// without calling the base's version runs no entries for that kind. Main thread only.

#include <memory>
#include <vector>

#include "engine/component.h"
#include "engine/ui/event_handlers.h"
#include "engine/ui/ui_event.h"

namespace engine::ui {

class EventTrigger : public Component,
                     public PointerEnterHandler,
                     public PointerExitHandler,
                     public PointerDownHandler,
                     public PointerUpHandler,
                     public PointerClickHandler,
                     public InitializePotentialDragHandler,
                     public BeginDragHandler,
                     public DragHandler,
                     public EndDragHandler,
                     public DropHandler,
                     public ScrollHandler,
                     public UpdateSelectedHandler,
                     public SelectHandler,
                     public DeselectHandler,
                     public MoveHandler,
                     public SubmitHandler,
                     public CancelHandler {
    ENGINE_TYPE(EventTrigger, Component)
public:
    struct Entry {
        EventKind eventID = EventKind::PointerClick;
        UiEvent<BaseEventData*> callback;
    };

    const std::vector<std::shared_ptr<Entry>>& triggers() const { return triggers_; }
    // A new entry for the kind; returns its callback.
    UiEvent<BaseEventData*>& AddEntry(EventKind kind);
    void ClearEntries() { triggers_.clear(); }

    void OnPointerEnter(PointerEventData& e) override { Run(EventKind::PointerEnter, e); }
    void OnPointerExit(PointerEventData& e) override { Run(EventKind::PointerExit, e); }
    void OnDrag(PointerEventData& e) override { Run(EventKind::Drag, e); }
    void OnDrop(PointerEventData& e) override { Run(EventKind::Drop, e); }
    void OnPointerDown(PointerEventData& e) override { Run(EventKind::PointerDown, e); }
    void OnPointerUp(PointerEventData& e) override { Run(EventKind::PointerUp, e); }
    void OnPointerClick(PointerEventData& e) override { Run(EventKind::PointerClick, e); }
    void OnSelect(BaseEventData& e) override { Run(EventKind::Select, e); }
    void OnDeselect(BaseEventData& e) override { Run(EventKind::Deselect, e); }
    void OnScroll(PointerEventData& e) override { Run(EventKind::Scroll, e); }
    void OnMove(AxisEventData& e) override { Run(EventKind::Move, e); }
    void OnUpdateSelected(BaseEventData& e) override { Run(EventKind::UpdateSelected, e); }
    void OnInitializePotentialDrag(PointerEventData& e) override { Run(EventKind::InitializePotentialDrag, e); }
    void OnBeginDrag(PointerEventData& e) override { Run(EventKind::BeginDrag, e); }
    void OnEndDrag(PointerEventData& e) override { Run(EventKind::EndDrag, e); }
    void OnSubmit(BaseEventData& e) override { Run(EventKind::Submit, e); }
    void OnCancel(BaseEventData& e) override { Run(EventKind::Cancel, e); }

    // Template form of the entries: a list of maps {eventID: kind number, callback: template listeners}.
    Value TriggersToValue() const;
    void TriggersFromValue(const Value& v);

private:
    void Run(EventKind kind, BaseEventData& e);
    std::vector<std::shared_ptr<Entry>> triggers_;
};

}  // namespace engine::ui
