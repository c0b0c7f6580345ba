/*
 * Routes each UI event to the configured entries of its kind, and converts the entry list to and
 * from template values. The handlers all end in Run, which scans the list in order, so several
 * entries may share one kind and run in the order they were added.
 */
#include "engine/ui/event_trigger.h"

#include <stdexcept>

namespace engine::ui {

ENGINE_DEFINE_TYPE(EventTrigger, "EventTrigger", [](TypeBuilder<EventTrigger>& t) {
    // The field is built by hand: it appears as a list of maps, and reads and writes go through
    // the two conversion functions.
    FieldInfo triggers;
    triggers.name = "triggers";
    triggers.kind = ValueKind::List;
    triggers.elementKind = ValueKind::Map;
    triggers.get = [](const Object& o) { return static_cast<const EventTrigger&>(o).TriggersToValue(); };
    triggers.set = [](Object& o, const Value& v) { static_cast<EventTrigger&>(o).TriggersFromValue(v); };
    t.Custom(std::move(triggers));
    t.Method("OnPointerEnter", &EventTrigger::OnPointerEnter);
    t.Method("OnPointerExit", &EventTrigger::OnPointerExit);
    t.Method("OnDrag", &EventTrigger::OnDrag);
    t.Method("OnDrop", &EventTrigger::OnDrop);
    t.Method("OnPointerDown", &EventTrigger::OnPointerDown);
    t.Method("OnPointerUp", &EventTrigger::OnPointerUp);
    t.Method("OnPointerClick", &EventTrigger::OnPointerClick);
    t.Method("OnSelect", &EventTrigger::OnSelect);
    t.Method("OnDeselect", &EventTrigger::OnDeselect);
    t.Method("OnScroll", &EventTrigger::OnScroll);
    t.Method("OnMove", &EventTrigger::OnMove);
    t.Method("OnUpdateSelected", &EventTrigger::OnUpdateSelected);
    t.Method("OnInitializePotentialDrag", &EventTrigger::OnInitializePotentialDrag);
    t.Method("OnBeginDrag", &EventTrigger::OnBeginDrag);
    t.Method("OnEndDrag", &EventTrigger::OnEndDrag);
    t.Method("OnSubmit", &EventTrigger::OnSubmit);
    t.Method("OnCancel", &EventTrigger::OnCancel);
})

UiEvent<BaseEventData*>& EventTrigger::AddEntry(EventKind kind) {
    // The returned reference points into the separately allocated entry, so it survives growth of
    // the vector, but not the removal of the entry, as by ClearEntries.
    triggers_.push_back(std::make_shared<Entry>());
    triggers_.back()->eventID = kind;
    return triggers_.back()->callback;
}

void EventTrigger::Run(EventKind kind, BaseEventData& e) {
    // Entries added or removed by a callback take effect at the next event.
    std::vector<std::shared_ptr<Entry>> matching;
    // Sharing ownership keeps a matched entry alive even when a callback calls ClearEntries
    // halfway through.
    for (auto& entry : triggers_)
        if (entry->eventID == kind) matching.push_back(entry);
    // Once a callback has destroyed the component, no member may be touched; the loop uses only
    // locals and this handle.
    Handle<Object> self(this);
    for (auto& entry : matching) {
        entry->callback.Invoke(&e);
        if (!self) return;  // destroyed at once by a callback
    }
}

Value EventTrigger::TriggersToValue() const {
    Value::List list;
    // The kind is written as its position in EventKind (PointerClick is 4, Cancel is 16), so
    // reordering the enum would change the meaning of stored templates.
    for (auto& entry : triggers_)
        list.emplace_back(Value::Map{{"eventID", Value(static_cast<int32_t>(entry->eventID))},
                                     {"callback", entry->callback.TemplateToValue()}});
    return Value(std::move(list));
}

void EventTrigger::TriggersFromValue(const Value& v) {
    // Entries are parsed into a separate list that replaces the old one only at the end, so input
    // that throws leaves the current entries as they were. A null value clears them.
    std::vector<std::shared_ptr<Entry>> parsed;
    if (!v.IsNull()) {
        for (const Value& item : v.AsList()) {
            const Value* id = item.Find("eventID");
            if (!id) throw std::invalid_argument("event trigger entry: needs an eventID");
            int kind = id->AsInt();
            // Checked before the cast to EventKind: 0 to 16 pass, -1 and 17 throw.
            if (kind < 0 || kind >= kEventKindCount) throw std::invalid_argument("event trigger entry: no such event kind");
            auto entry = std::make_shared<Entry>();
            entry->eventID = static_cast<EventKind>(kind);
            if (const Value* callback = item.Find("callback")) entry->callback.TemplateFromValue(*callback);
            parsed.push_back(std::move(entry));
        }
    }
    triggers_ = std::move(parsed);
}

}  // namespace engine::ui
