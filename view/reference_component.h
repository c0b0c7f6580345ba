#pragma once
// Named references of a view: lists of entries, each naming one engine object, an array of them or a
// nested ReferenceComponent under a field name, filled by the view template (the auto and language lists
// may also be changed by Lua). The same component binds the view's controls to Lua functions (AddEvent,
// RemoveEvent), and its teardown (ClearAllLuaFunction, also run when it is destroyed) releases those and
// the Lua functions of every swept kind of component on its object and below. Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/ordered_map.h"
#include "engine/type_registry.h"
#include "engine/value.h"
#include "script/function_ref.h"

namespace engine::ui {
class Button;
class Slider;
class Scrollbar;
class ScrollRect;
class Toggle;
class InputField;
class RichTextInputField;
class Dropdown;
}  // namespace engine::ui

namespace view {

class ReferenceComponent;

enum class ObjectReferenceType : int32_t { UnityType = 0, UnityArrayType = 1, ReferenceType = 2 };

struct ObjectReference {
    std::string _fieldType;
    std::string _fieldName;
    ObjectReferenceType _type = ObjectReferenceType::UnityType;
    engine::Handle<engine::Object> _unityObject;
    std::vector<engine::Handle<engine::Object>> _unityArrayObject;
    engine::Handle<ReferenceComponent> _referenceComponent;
    std::string _param;

    // The field its kind selects: an object, a list of objects or the nested component; none for a kind
    // outside the three.
    engine::Value Target() const;
    // Template form: a map of the fields above under their names, each optional.
    static std::shared_ptr<ObjectReference> FromValue(const engine::Value& v);
    engine::Value ToValue() const;
};

using ObjectReferenceList = std::vector<std::shared_ptr<ObjectReference>>;

class ReferenceComponent : public engine::Component {
    ENGINE_TYPE(ReferenceComponent, engine::Component)
public:
    ReferenceComponent();
    ~ReferenceComponent() override;

    // Called by the teardown, then released. Lua assigns it directly.
    script::LuaFunctionRef LuaOnDestroy;

    // The lists themselves (Lua sees them live).
    const std::shared_ptr<ObjectReferenceList>& GetAllRef() const { return _objectReference; }
    const std::shared_ptr<ObjectReferenceList>& GetAllAutoRef() const { return _autoReference; }
    const std::shared_ptr<ObjectReferenceList>& GetAllAutoLanguageRef() const { return _autoLanguageReference; }
    // The value of entry index: none past the end; std::out_of_range for a negative index.
    engine::Value GetObject(int32_t index) const { return ValueAt(*_objectReference, index); }
    engine::Value GetAutoObject(int32_t index) const { return ValueAt(*_autoReference, index); }
    engine::Value GetAutoLanguageObject(int32_t index) const { return ValueAt(*_autoLanguageReference, index); }
    // Replaces the first entry whose object is obj's (none and destroyed are the same), else appends.
    // std::invalid_argument for no entry.
    void AddRef(std::shared_ptr<ObjectReference> obj) { Put(*_autoReference, std::move(obj)); }
    void AddLanguageRef(std::shared_ptr<ObjectReference> obj) { Put(*_autoLanguageReference, std::move(obj)); }
    void ClearRef() { _autoReference->clear(); }
    void ClearLanguageRef() { _autoLanguageReference->clear(); }

    // Control binding. A missing control or an empty f does nothing; a control bound already keeps its
    // first binding. Extra functions are bound only at a control's first binding with this component and
    // stay bound after RemoveEvent, until the teardown.
    void AddEvent(engine::ui::Button* button, script::LuaFunctionRef f, script::LuaFunctionRef LongClickluafunc = {},
                  script::LuaFunctionRef PointDownluafunc = {}, script::LuaFunctionRef PointUpluafunc = {});
    void AddEvent(engine::ui::Slider* slider, script::LuaFunctionRef f);
    void AddEvent(engine::ui::Scrollbar* scrollbar, script::LuaFunctionRef f);
    void AddEvent(engine::ui::ScrollRect* scrollRect, script::LuaFunctionRef f);
    void AddEvent(engine::ui::Toggle* toggle, script::LuaFunctionRef f);
    void AddEvent(engine::ui::InputField* field, script::LuaFunctionRef f, script::LuaFunctionRef Endluafunc = {});
    void AddEvent(engine::ui::RichTextInputField* field, script::LuaFunctionRef f,
                  script::LuaFunctionRef Endluafunc = {});
    void AddEvent(engine::ui::Dropdown* dropdown, script::LuaFunctionRef f);
    // Undoes a binding: every run-time listener of the control's main event goes (template ones stay).
    void RemoveEvent(engine::ui::Button* button);
    void RemoveEvent(engine::ui::Slider* slider);
    void RemoveEvent(engine::ui::Scrollbar* scrollbar);
    void RemoveEvent(engine::ui::ScrollRect* scrollRect);
    void RemoveEvent(engine::ui::Toggle* toggle);
    void RemoveEvent(engine::ui::InputField* field);
    void RemoveEvent(engine::ui::RichTextInputField* field);
    void RemoveEvent(engine::ui::Dropdown* dropdown);

    // The teardown: detaches the bound controls' main listeners, releases every bound function, clears
    // the swept kinds of component on this object and below (TeardownKinds), empties the maps, then calls
    // and releases LuaOnDestroy. The component stays usable.
    void ClearAllLuaFunction();
    void OnDestroy() override { ClearAllLuaFunction(); }

    // For tests: what is bound.
    bool IsBound(const engine::Object& control) const { return ObjEvent.contains(control.GetInstanceID()); }
    const std::vector<script::LuaFunctionRef>* OtherFunctions(const engine::Object& control) const;

private:
    friend struct ReferenceComponentFields;
    template <typename C, typename Map, typename Event>
    bool AddMain(C* control, const script::LuaFunctionRef& f, Map& map, Event event);
    template <typename C, typename Map, typename Event>
    void RemoveMain(C* control, Map& map, Event event);
    static engine::Value ValueAt(const ObjectReferenceList& list, int32_t index);
    static void Put(ObjectReferenceList& list, std::shared_ptr<ObjectReference> obj);

    std::shared_ptr<ObjectReferenceList> _objectReference, _autoReference, _autoLanguageReference;
    engine::OrderedMap<int32_t, script::LuaFunctionRef> ObjEvent;
    engine::OrderedMap<int32_t, engine::Handle<engine::ui::Button>> AllButton;
    engine::OrderedMap<int32_t, std::vector<script::LuaFunctionRef>> ObjOtherEvent;
    engine::OrderedMap<int32_t, engine::Handle<engine::ui::Slider>> AllSlider;
    engine::OrderedMap<int32_t, engine::Handle<engine::ui::Scrollbar>> AllScrollbar;
    engine::OrderedMap<int32_t, engine::Handle<engine::ui::ScrollRect>> AllScrollRect;
    engine::OrderedMap<int32_t, engine::Handle<engine::ui::Toggle>> AllToggle;
    engine::OrderedMap<int32_t, engine::Handle<engine::ui::InputField>> AllInputField;
    engine::OrderedMap<int32_t, engine::Handle<engine::ui::Dropdown>> AllDropdown;
    engine::OrderedMap<int32_t, engine::Handle<engine::ui::RichTextInputField>> AllTMPInputField;
};

}  // namespace view
