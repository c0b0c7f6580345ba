/*
 * Keeps a view's named references and the Lua functions bound to its controls. Reference entries
 * come from the view template through FromValue, or from Lua through Put, and are read back by
 * index as the value Target selects. Binding goes through AddMain, which attaches a listener and
 * records the control under its instance ID twice: its function in ObjEvent and its handle in the
 * map for its control type. RemoveMain undoes one binding from those records and
 * ClearAllLuaFunction undoes them all, so both records must change together.
 */
#include "view/reference_component.h"

#include <stdexcept>
#include <utility>

#include "engine/ui/button.h"
#include "engine/ui/dropdown.h"
#include "engine/ui/input_field.h"
#include "engine/ui/scroll_rect.h"
#include "engine/ui/scrollbar.h"
#include "engine/ui/slider.h"
#include "engine/ui/toggle.h"
#include "view/teardown.h"

namespace view {

namespace ui = engine::ui;
using engine::Handle;
using engine::Value;
using script::LuaFunctionRef;

// The three lists in their template form.
struct ReferenceComponentFields {
    using ListMember = std::shared_ptr<ObjectReferenceList> ReferenceComponent::*;
    // The accessors capture member, so the same code serves whichever list it points to. A null
    // entry is written as a null value, which reading turns into an entry with default fields, not
    // back into a null one.
    static engine::FieldInfo Field(const char* name, ListMember member) {
        engine::FieldInfo f;
        f.name = name;
        f.kind = engine::ValueKind::List;
        f.elementKind = engine::ValueKind::Map;
        f.get = [member](const engine::Object& o) {
            Value::List list;
            for (auto& e : *(static_cast<const ReferenceComponent&>(o).*member)) list.push_back(e ? e->ToValue() : Value());
            return Value(std::move(list));
        };
        // Parses the whole list before touching the member, so an entry that throws leaves the old
        // list as it was. The assignment replaces the contents of the shared list, not the
        // pointer, so Lua code already holding the list sees the new entries. A null value empties
        // it.
        f.set = [member](engine::Object& o, const Value& v) {
            ObjectReferenceList parsed;
            if (!v.IsNull())
                for (const Value& e : v.AsList()) parsed.push_back(ObjectReference::FromValue(e));
            *(static_cast<ReferenceComponent&>(o).*member) = std::move(parsed);
        };
        return f;
    }
};

ENGINE_DEFINE_TYPE(ReferenceComponent, "ReferenceComponent", [](engine::TypeBuilder<ReferenceComponent>& t) {
    t.Custom(ReferenceComponentFields::Field("_objectReference", &ReferenceComponent::_objectReference));
    t.Custom(ReferenceComponentFields::Field("_autoReference", &ReferenceComponent::_autoReference));
    t.Custom(ReferenceComponentFields::Field("_autoLanguageReference", &ReferenceComponent::_autoLanguageReference));
})

// ObjectReference ------------------------------------------------------------------------------------

Value ObjectReference::Target() const {
    switch (_type) {
        case ObjectReferenceType::UnityType: return engine::Value(_unityObject);
        case ObjectReferenceType::UnityArrayType: {
            engine::Value::List list;
            for (auto& h : _unityArrayObject) list.emplace_back(h);
            return engine::Value(std::move(list));
        }
        case ObjectReferenceType::ReferenceType:
            return _referenceComponent ? engine::Value(Handle<engine::Object>(_referenceComponent)) : engine::Value();
    }
    // Reached because FromValue casts whatever integer the template holds: a _type of 7, for
    // example, matches no case and yields none.
    return {};
}

// A key that is absent leaves the field at its default, so an empty map and a null value both give
// a UnityType entry with no object.
std::shared_ptr<ObjectReference> ObjectReference::FromValue(const engine::Value& v) {
    auto r = std::make_shared<ObjectReference>();
    if (v.IsNull()) return r;
    v.AsMap();  // throws on anything else
    if (const auto* x = v.Find("_fieldType")) r->_fieldType = x->AsString();
    if (const auto* x = v.Find("_fieldName")) r->_fieldName = x->AsString();
    if (const auto* x = v.Find("_type")) r->_type = static_cast<ObjectReferenceType>(x->AsInt());
    if (const auto* x = v.Find("_unityObject")) r->_unityObject = Handle<engine::Object>(x->AsObject());
    // A null here means an empty array. The elements are not filtered, so the positions in the
    // template's list are kept.
    if (const auto* x = v.Find("_unityArrayObject"); x && !x->IsNull())
        for (const auto& e : x->AsList()) r->_unityArrayObject.emplace_back(e.AsObject());
    // A null object leaves the handle empty, while an object of another class is refused, since
    // the handle is typed and the cast would otherwise lose the mistake silently.
    if (const auto* x = v.Find("_referenceComponent"); x && x->AsObject()) {
        auto* nested = dynamic_cast<ReferenceComponent*>(x->AsObject());
        if (!nested) throw std::invalid_argument("_referenceComponent: not a ReferenceComponent");
        r->_referenceComponent = Handle<ReferenceComponent>(nested);
    }
    if (const auto* x = v.Find("_param")) r->_param = x->AsString();
    return r;
}

// Writes all seven fields whatever the kind, under the keys FromValue reads, so fields that Target
// ignores for this kind survive a round trip.
engine::Value ObjectReference::ToValue() const {
    engine::Value::List array;
    for (auto& h : _unityArrayObject) array.emplace_back(h);
    return engine::Value(engine::Value::Map{
        {"_fieldType", engine::Value(_fieldType)},
        {"_fieldName", engine::Value(_fieldName)},
        {"_type", engine::Value(static_cast<int32_t>(_type))},
        {"_unityObject", _unityObject ? engine::Value(_unityObject) : engine::Value()},
        {"_unityArrayObject", engine::Value(std::move(array))},
        {"_referenceComponent",
         _referenceComponent ? engine::Value(Handle<engine::Object>(_referenceComponent)) : engine::Value()},
        {"_param", engine::Value(_param)},
    });
}

// References -----------------------------------------------------------------------------------------

ReferenceComponent::ReferenceComponent()
    : _objectReference(std::make_shared<ObjectReferenceList>()),
      _autoReference(std::make_shared<ObjectReferenceList>()),
      _autoLanguageReference(std::make_shared<ObjectReferenceList>()) {}

ReferenceComponent::~ReferenceComponent() = default;

// With three entries, index 2 gives the target of the last, 3 gives none and -1 throws. The sign
// is tested before the cast because -1 as size_t would be a huge number and pass for an index past
// the end. A null entry also gives none.
Value ReferenceComponent::ValueAt(const ObjectReferenceList& list, int32_t index) {
    if (index >= 0 && static_cast<size_t>(index) >= list.size()) return {};
    if (index < 0) throw std::out_of_range("index " + std::to_string(index) + " is out of range");
    const auto& entry = list[static_cast<size_t>(index)];
    return entry ? entry->Target() : Value();
}

// Only _unityObject is compared, whatever the kind of the entry. Two entries that leave it empty,
// such as two of the array kind, therefore share the null key, and the second takes the place of
// the first. A replacement keeps its position in the list, so indexes held by Lua stay valid; null
// entries are passed over.
void ReferenceComponent::Put(ObjectReferenceList& list, std::shared_ptr<ObjectReference> obj) {
    if (!obj) throw std::invalid_argument("an ObjectReference is required");
    // Engine equality: a destroyed object is the same as none.
    engine::Object* key = obj->_unityObject.get();
    for (auto& entry : list) {
        if (entry && entry->_unityObject.get() == key) {
            entry = std::move(obj);
            return;
        }
    }
    list.push_back(std::move(obj));
}

// Control binding ------------------------------------------------------------------------------------

namespace {

// The main listener of a bound control: calls f with the control and the event's value. A released
// function is never called.
template <typename C, typename... V>
void Listen(ui::UiEvent<V...>& event, C* control, const LuaFunctionRef& f) {
    // The listener holds a handle, not the raw pointer, so an event that arrives after the control
    // is destroyed calls nothing.
    event.AddListener([h = Handle<C>(control), f](V... v) {
        C* c = h.get();
        if (!c || f.IsEmpty()) return;
        // The function may unbind this very control, which can destroy this closure together with
        // its f. The local copy lasts until the call returns.
        LuaFunctionRef running = f;
        running.Call(c, v...);
    });
}

// These pick the main event of a control type. Binding and unbinding must pass the same one, or
// the listener is left attached. TextChanged takes the base class and so serves both kinds of
// input field.
auto ClickOf = [](ui::Button& b) -> ui::UiEvent<>& { return b.onClick; };
auto SliderChanged = [](ui::Slider& s) -> ui::UiEvent<float>& { return s.onValueChanged; };
auto ScrollbarChanged = [](ui::Scrollbar& s) -> ui::UiEvent<float>& { return s.onValueChanged; };
auto ScrollChanged = [](ui::ScrollRect& s) -> ui::UiEvent<engine::Vector2>& { return s.onValueChanged; };
auto ToggleChanged = [](ui::Toggle& t) -> ui::UiEvent<bool>& { return t.onValueChanged; };
auto TextChanged = [](ui::InputFieldBase& f) -> ui::UiEvent<std::string>& { return f.onValueChanged; };
auto DropdownChanged = [](ui::Dropdown& d) -> ui::UiEvent<int32_t>& { return d.onValueChanged; };

// Removes the run-time listeners of every bound control's main event.
template <typename Map, typename Event>
void DetachAll(Map& map, Event event) {
    for (auto& [id, control] : map)
        if (auto* c = control.get()) event(*c).RemoveAllListeners();
}

}  // namespace

// True only when a new binding was made; callers use that to decide whether to bind the extra
// functions. ObjEvent alone decides whether a control is bound, since its IDs span all control
// types, while map keeps the typed handle needed to detach later.
template <typename C, typename Map, typename Event>
bool ReferenceComponent::AddMain(C* control, const LuaFunctionRef& f, Map& map, Event event) {
    if (!control || f.IsEmpty()) return false;
    const int32_t id = control->GetInstanceID();
    if (ObjEvent.contains(id)) return false;
    Listen(event(*control), control, f);
    ObjEvent.emplace(id, f);
    map.emplace(id, Handle<C>(control));
    return true;
}

// A control that is not bound here returns before its event is touched, so listeners added by
// others survive in that case. ObjOtherEvent is left alone, which is how a later AddEvent knows
// that the extra functions are still attached.
template <typename C, typename Map, typename Event>
void ReferenceComponent::RemoveMain(C* control, Map& map, Event event) {
    if (!control) return;
    const int32_t id = control->GetInstanceID();
    auto bound = ObjEvent.find(id);
    if (bound == ObjEvent.end()) return;
    if (auto it = map.find(id); it != map.end())
        if (auto* c = it->second.get()) event(*c).RemoveAllListeners();
    // Released before the erase, because bound refers to the entry that the erase removes.
    bound->second.Release();
    map.erase(id);
    ObjEvent.erase(id);
}

// The main function is the gate: with an empty f, or on a button already bound, the three extra
// functions are ignored too.
void ReferenceComponent::AddEvent(ui::Button* button, LuaFunctionRef f, LuaFunctionRef LongClickluafunc,
                                  LuaFunctionRef PointDownluafunc, LuaFunctionRef PointUpluafunc) {
    if (!AddMain(button, f, AllButton, ClickOf)) return;
    // RemoveEvent leaves the extra listeners attached, so attaching them again on a second binding
    // would run two functions for one long click.
    const int32_t id = button->GetInstanceID();
    // Extra functions stay with the first binding that gave them.
    if (ObjOtherEvent.contains(id)) return;
    std::vector<LuaFunctionRef> extras;
    auto extra = [&](LuaFunctionRef& g, ui::UiEvent<>& event) {
        if (g.IsEmpty()) return;
        extras.push_back(g);
        Listen(event, button, g);
    };
    extra(LongClickluafunc, button->onLongClick);
    extra(PointDownluafunc, button->onPointDown);
    extra(PointUpluafunc, button->onPointUp);
    // Stored even when empty. A button first bound without extra functions therefore gets none
    // from a later binding either, until the teardown empties this map.
    ObjOtherEvent.emplace(id, std::move(extras));
}

void ReferenceComponent::AddEvent(ui::Slider* slider, LuaFunctionRef f) { AddMain(slider, f, AllSlider, SliderChanged); }
void ReferenceComponent::AddEvent(ui::Scrollbar* scrollbar, LuaFunctionRef f) {
    AddMain(scrollbar, f, AllScrollbar, ScrollbarChanged);
}
void ReferenceComponent::AddEvent(ui::ScrollRect* scrollRect, LuaFunctionRef f) {
    AddMain(scrollRect, f, AllScrollRect, ScrollChanged);
}
void ReferenceComponent::AddEvent(ui::Toggle* toggle, LuaFunctionRef f) { AddMain(toggle, f, AllToggle, ToggleChanged); }
void ReferenceComponent::AddEvent(ui::Dropdown* dropdown, LuaFunctionRef f) {
    AddMain(dropdown, f, AllDropdown, DropdownChanged);
}

namespace {
// The end-edit function of an input field, bound at its first binding only.
void BindEndEdit(ui::InputFieldBase* field, LuaFunctionRef& Endluafunc,
                 engine::OrderedMap<int32_t, std::vector<LuaFunctionRef>>& others) {
    // Unlike a button, a field given no end-edit function records nothing, so a binding made after
    // RemoveEvent can still supply one.
    if (Endluafunc.IsEmpty() || others.contains(field->GetInstanceID())) return;
    Listen(field->onEndEdit, field, Endluafunc);
    others.emplace(field->GetInstanceID(), std::vector<LuaFunctionRef>{Endluafunc});
}
}  // namespace

void ReferenceComponent::AddEvent(ui::InputField* field, LuaFunctionRef f, LuaFunctionRef Endluafunc) {
    if (AddMain(field, f, AllInputField, TextChanged)) BindEndEdit(field, Endluafunc, ObjOtherEvent);
}
void ReferenceComponent::AddEvent(ui::RichTextInputField* field, LuaFunctionRef f, LuaFunctionRef Endluafunc) {
    if (AddMain(field, f, AllTMPInputField, TextChanged)) BindEndEdit(field, Endluafunc, ObjOtherEvent);
}

void ReferenceComponent::RemoveEvent(ui::Button* button) { RemoveMain(button, AllButton, ClickOf); }
void ReferenceComponent::RemoveEvent(ui::Slider* slider) { RemoveMain(slider, AllSlider, SliderChanged); }
void ReferenceComponent::RemoveEvent(ui::Scrollbar* scrollbar) { RemoveMain(scrollbar, AllScrollbar, ScrollbarChanged); }
void ReferenceComponent::RemoveEvent(ui::ScrollRect* scrollRect) { RemoveMain(scrollRect, AllScrollRect, ScrollChanged); }
void ReferenceComponent::RemoveEvent(ui::Toggle* toggle) { RemoveMain(toggle, AllToggle, ToggleChanged); }
void ReferenceComponent::RemoveEvent(ui::InputField* field) { RemoveMain(field, AllInputField, TextChanged); }
void ReferenceComponent::RemoveEvent(ui::RichTextInputField* field) { RemoveMain(field, AllTMPInputField, TextChanged); }
void ReferenceComponent::RemoveEvent(ui::Dropdown* dropdown) { RemoveMain(dropdown, AllDropdown, DropdownChanged); }

// Null means nothing was recorded, while a button bound without extra functions gives an empty
// list. The pointer leads into the map, so do not keep it across a binding or the teardown.
const std::vector<LuaFunctionRef>* ReferenceComponent::OtherFunctions(const engine::Object& control) const {
    auto it = ObjOtherEvent.find(control.GetInstanceID());
    return it == ObjOtherEvent.end() ? nullptr : &it->second;
}

// Teardown -------------------------------------------------------------------------------------------

void ReferenceComponent::ClearAllLuaFunction() {
    // Detaching comes first because it needs the handles in these maps, which are emptied further
    // down. Controls already destroyed are skipped.
    DetachAll(AllButton, ClickOf);
    DetachAll(AllSlider, SliderChanged);
    DetachAll(AllScrollbar, ScrollbarChanged);
    DetachAll(AllScrollRect, ScrollChanged);
    DetachAll(AllToggle, ToggleChanged);
    DetachAll(AllInputField, TextChanged);
    DetachAll(AllTMPInputField, TextChanged);
    DetachAll(AllDropdown, DropdownChanged);

    for (auto& [id, f] : ObjEvent) f.Release();
    // The extra listeners stay attached; with their functions released they call nothing.
    for (auto& [id, list] : ObjOtherEvent)
        for (auto& f : list) f.Release();

    // Kinds are cleared in the order TeardownKinds gives. Each handle is resolved just before its
    // use, as clearing one component may destroy another that was already collected.
    if (engine::SceneObject* self = sceneObject()) {
        for (const TeardownKinds::Kind& kind : TeardownKinds::InOrder())
            for (auto& h : CollectInSubtree(*self, *kind.type))
                if (engine::Component* c = h.get()) kind.clear(*c);
    }

    // Emptying the maps is what makes the component usable again: AddMain refuses an ID still in
    // ObjEvent, and extra functions are refused for one still in ObjOtherEvent.
    AllButton.clear();
    AllSlider.clear();
    AllScrollbar.clear();
    AllScrollRect.clear();
    AllToggle.clear();
    AllInputField.clear();
    AllTMPInputField.clear();
    AllDropdown.clear();
    ObjEvent.clear();
    ObjOtherEvent.clear();

    // Taken out first: it runs once, even if it clears or destroys this view again. A function whose
    // world a restart disposed cannot run any more.
    LuaFunctionRef last = std::exchange(LuaOnDestroy, {});
    if (!last.IsCallable()) {
        last.Release();
        return;
    }
    // Runs last, when the bindings are already gone, so an error in the Lua function cannot cut
    // the teardown short. The function is released on that path too, and the error then goes on to
    // the caller.
    try {
        last.Call();
    } catch (...) {
        last.Release();
        throw;
    }
    last.Release();
}

}  // namespace view
