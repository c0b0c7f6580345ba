/*
 * Exposes ReferenceComponent, its entries and their kinds to Lua. Lua can build an entry, fill it
 * and hand it to AddRef or AddLanguageRef, then read it back by index or through the live lists.
 * Event binding is forwarded to the C++ overloads, one registration for each control type, with
 * empty functions standing in for the optional arguments.
 */
#include "engine/ui/button.h"
#include "engine/ui/dropdown.h"
#include "engine/ui/input_field.h"
#include "engine/ui/scroll_rect.h"
#include "engine/ui/scrollbar.h"
#include "engine/ui/slider.h"
#include "engine/ui/toggle.h"
#include "script/bind.h"
#include "view/reference_component.h"
#include "view/view_bind.h"

namespace view {

void BindReferenceComponent(script::Env& env) {
    namespace ui = engine::ui;
    using script::LuaFunctionRef;
    using R = ReferenceComponent;

    // Registered under the C++ names; Lua reads these values from an entry's Type property.
    script::Enum<ObjectReferenceType>(env, "ObjectReferenceType")
        .Value("UnityType", ObjectReferenceType::UnityType)
        .Value("UnityArrayType", ObjectReferenceType::UnityArrayType)
        .Value("ReferenceType", ObjectReferenceType::ReferenceType);

    // Only FieldName and UnityObject have setters. An entry constructed in Lua thus keeps the
    // default kind, UnityType, so the value read back for it is its UnityObject. The other fields
    // are filled by the template alone. UnityObject and ReferenceComponent give the raw pointer
    // from the handle, which is null when there is no object.
    script::Class<ObjectReference>(env, "ObjectReference")
        .Constructor<>()
        .Property("FieldType", [](const ObjectReference& r) { return r._fieldType; })
        .Property(
            "FieldName", [](const ObjectReference& r) { return r._fieldName; },
            [](ObjectReference& r, std::string name) { r._fieldName = std::move(name); })
        .Property("Type", [](const ObjectReference& r) { return r._type; })
        .Property(
            "UnityObject", [](const ObjectReference& r) { return r._unityObject.get(); },
            [](ObjectReference& r, engine::Object* o) { r._unityObject = engine::Handle<engine::Object>(o); })
        .Property("UnityArrayObject", [](const ObjectReference& r) { return r._unityArrayObject; })
        .Property("ReferenceComponent", [](const ObjectReference& r) { return r._referenceComponent.get(); })
        .Property("Param", [](const ObjectReference& r) { return r._param; });

    // An empty function for each optional argument; AddEvent skips empty ones, so leaving an
    // argument out binds nothing for it.
    const LuaFunctionRef none;
    // The three list getters return the shared pointer, so a list taken by Lua is the component's
    // own and stays alive even after the component is gone.
    script::Class<R>(env, "ReferenceComponent")
        .Property("LuaOnDestroy", &R::LuaOnDestroy)
        .Method("GetAllRef", [](const R& r) { return r.GetAllRef(); })
        .Method("GetAllAutoRef", [](const R& r) { return r.GetAllAutoRef(); })
        .Method("GetAllAutoLanguageRef", [](const R& r) { return r.GetAllAutoLanguageRef(); })
        .Method("GetObject", &R::GetObject)
        .Method("GetAutoObject", &R::GetAutoObject)
        .Method("GetAutoLanguageObject", &R::GetAutoLanguageObject)
        .Method("AddRef", &R::AddRef)
        .Method("AddLanguageRef", &R::AddLanguageRef)
        .Method("ClearRef", &R::ClearRef)
        .Method("ClearLanguageRef", &R::ClearLanguageRef)
        .Method("ClearAllLuaFunction", &R::ClearAllLuaFunction)
        .Method(
            "AddEvent",
            [](R& r, ui::Button* b, LuaFunctionRef f, LuaFunctionRef l, LuaFunctionRef d, LuaFunctionRef u) {
                // The defaults fill from the end: a call with a button and f alone gets none for
                // long click, press and release, while a fourth argument sets the press function.
                r.AddEvent(b, std::move(f), std::move(l), std::move(d), std::move(u));
            },
            script::Defaults(none, none, none))
        .Method("AddEvent", [](R& r, ui::Slider* c, LuaFunctionRef f) { r.AddEvent(c, std::move(f)); })
        .Method("AddEvent", [](R& r, ui::Scrollbar* c, LuaFunctionRef f) { r.AddEvent(c, std::move(f)); })
        .Method("AddEvent", [](R& r, ui::ScrollRect* c, LuaFunctionRef f) { r.AddEvent(c, std::move(f)); })
        .Method("AddEvent", [](R& r, ui::Toggle* c, LuaFunctionRef f) { r.AddEvent(c, std::move(f)); })
        .Method(
            "AddEvent",
            [](R& r, ui::InputField* c, LuaFunctionRef f, LuaFunctionRef e) { r.AddEvent(c, std::move(f), std::move(e)); },
            script::Defaults(none))
        .Method(
            "AddEvent",
            [](R& r, ui::RichTextInputField* c, LuaFunctionRef f, LuaFunctionRef e) {
                // The optional last function is the one for the end of editing, as for the plain
                // input field.
                r.AddEvent(c, std::move(f), std::move(e));
            },
            script::Defaults(none))
        .Method("AddEvent", [](R& r, ui::Dropdown* c, LuaFunctionRef f) { r.AddEvent(c, std::move(f)); })
        .Method("RemoveEvent", [](R& r, ui::Button* c) { r.RemoveEvent(c); })
        .Method("RemoveEvent", [](R& r, ui::Slider* c) { r.RemoveEvent(c); })
        .Method("RemoveEvent", [](R& r, ui::Scrollbar* c) { r.RemoveEvent(c); })
        .Method("RemoveEvent", [](R& r, ui::ScrollRect* c) { r.RemoveEvent(c); })
        .Method("RemoveEvent", [](R& r, ui::Toggle* c) { r.RemoveEvent(c); })
        .Method("RemoveEvent", [](R& r, ui::InputField* c) { r.RemoveEvent(c); })
        .Method("RemoveEvent", [](R& r, ui::RichTextInputField* c) { r.RemoveEvent(c); })
        .Method("RemoveEvent", [](R& r, ui::Dropdown* c) { r.RemoveEvent(c); });
}

}  // namespace view
