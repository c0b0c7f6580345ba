// Named references from a view template, the auto lists Lua edits, and the binding of every kind of
// control to Lua functions.
#include <gtest/gtest.h>

#include <functional>

#include "engine/content/template.h"
#include "engine/ui/button.h"
#include "engine/ui/dropdown.h"
#include "engine/ui/input_field.h"
#include "engine/ui/scroll_rect.h"
#include "engine/ui/scrollbar.h"
#include "engine/ui/slider.h"
#include "engine/ui/text.h"
#include "engine/ui/toggle.h"
#include "tests/support/lua_ui_fixture.h"
#include "view/reference_component.h"

using namespace engine;
using namespace engine::ui;
using view::ReferenceComponent;

namespace {

// A view whose root names its title text, an array of two objects (with a stray object too) and a
// nested reference component, with a kind outside the three last.
constexpr const char* kView = R"({
  "name": "View", "transform": {"type": "UiRect"},
  "components": [{"type": "ReferenceComponent", "fields": {"_objectReference": [
    {"_fieldType": "Text", "_fieldName": "title", "_type": 0, "_param": "p1",
     "_unityObject": {"$component": {"object": "Title", "type": "Text"}}},
    {"_fieldName": "items", "_type": 1, "_unityObject": {"$object": "A"},
     "_unityArrayObject": [{"$object": "A"}, {"$object": "B"}]},
    {"_fieldName": "child", "_type": 2, "_unityObject": {"$object": "A"},
     "_referenceComponent": {"$component": {"object": "Child", "type": "ReferenceComponent"}}},
    {"_fieldName": "odd", "_type": 7, "_unityObject": {"$object": "A"}}
  ], "_autoReference": [{"_fieldName": "auto", "_unityObject": {"$object": "B"}}]}}],
  "children": [
    {"name": "Title", "transform": {"type": "UiRect"}, "components": [{"type": "Text", "fields": {"text": "hi"}}]},
    {"name": "A"}, {"name": "B"},
    {"name": "Child", "components": [{"type": "ReferenceComponent"}]}
  ]
})";

class ReferenceTest : public testsupport::LuaUiFixture {
protected:
    ReferenceTest() {
        auto t = Template::Parse(kView, "view", [](const std::string&, const TypeInfo*) { return nullptr; });
        root = t->Instantiate(canvas->transform());
        refs = root->GetComponent<ReferenceComponent>();
        SetGlobal("refs", refs);
        SetGlobal("A", root->FindChild("A"));
        SetGlobal("B", root->FindChild("B"));
        Run("T = Native.ObjectReferenceType");
    }
    SceneObject* root;
    ReferenceComponent* refs;
};

}  // namespace

TEST_F(ReferenceTest, EntriesOfEachKindFromATemplate) {
    EXPECT_EQ(Eval("refs:GetObject(0).text"), "hi");
    EXPECT_EQ(Eval("refs:GetObject(1).Count .. ' ' .. refs:GetObject(1)[1].name"), "2 B")
        << "an array entry gives its array even with its object set";
    EXPECT_EQ(Eval("tostring(refs:GetObject(2)):match('^%S+')"), "ReferenceComponent");
    EXPECT_EQ(Eval("refs:GetObject(2) == refs"), "false") << "the nested one, not this one";
    EXPECT_EQ(Eval("refs:GetObject(3)"), "nil") << "a kind outside the three gives none";
    EXPECT_EQ(Eval("refs:GetObject(4)"), "nil");
    EXPECT_EQ(Eval("refs:GetObject(100)"), "nil");
    EXPECT_NE(ErrorOf("refs:GetObject(-1)").find("out of range"), std::string::npos);

    Run("e = refs:GetAllRef()[0]");
    EXPECT_EQ(Eval("e.FieldType .. ' ' .. e.FieldName .. ' ' .. e.Type .. ' ' .. e.Param"), "Text title 0 p1");
    EXPECT_EQ(Eval("T.UnityType .. T.UnityArrayType .. T.ReferenceType"), "012");
    EXPECT_EQ(Eval("refs:GetAllRef()[2].ReferenceComponent == refs:GetObject(2)"), "true");
    EXPECT_EQ(Eval("refs:GetAutoObject(0).name"), "B");
    EXPECT_EQ(Eval("refs:GetAllAutoLanguageRef().Count"), "0") << "a list no template filled is empty";
}

TEST_F(ReferenceTest, AddRefReplacesTheEntryWithTheSameObjectElseAppends) {
    Run(R"(
        live = refs:GetAllAutoRef()
        local function entry(name, object)
            local e = Native.ObjectReference()
            e.FieldName = name
            e.UnityObject = object
            return e
        end
        refs:AddRef(entry('a', A))
        refs:AddRef(entry('b again', B))
        refs:AddRef(entry('none', nil))
        refs:AddRef(entry('none again', nil))
    )");
    EXPECT_EQ(Eval("live.Count"), "3") << "the list Lua holds is the live one";
    EXPECT_EQ(Eval("live[0].FieldName .. ',' .. live[1].FieldName .. ',' .. live[2].FieldName"), "b again,a,none again");
    EXPECT_EQ(Eval("refs:GetAutoObject(1).name .. ' ' .. live[1].Type"), "A 0") << "a Lua-made entry is UnityType";

    // A destroyed object counts as none.
    engine->Destroy(root->FindChild("A"));
    Step();
    Run("refs:AddRef(Native.ObjectReference())");
    EXPECT_EQ(Eval("live.Count"), "3");
    EXPECT_EQ(Eval("live[1].FieldName"), "") << "the entry whose object was destroyed was replaced";
    EXPECT_NE(ErrorOf("refs:AddRef(nil)").find("required"), std::string::npos);

    Run("refs:AddLanguageRef(Native.ObjectReference()); refs:ClearRef()");
    EXPECT_EQ(Eval("live.Count .. ' ' .. refs:GetAllAutoLanguageRef().Count .. ' ' .. refs:GetAllRef().Count"), "0 1 4");
    Run("refs:ClearLanguageRef()");
    EXPECT_EQ(Eval("refs:GetAllAutoLanguageRef().Count"), "0");
}

// Control binding ------------------------------------------------------------------------------------

namespace {

class BindingTest : public testsupport::LuaUiFixture {
protected:
    BindingTest() {
        refs = SceneObject::Create("view")->AddComponent<ReferenceComponent>();
        SetGlobal("refs", refs);
        button = MakeRect("button", {100, 100, 100, 100})->sceneObject()->AddComponent<Button>();
        button->CheckLongPointerTime = 0.5f;
        SetGlobal("button", button);
        Step();
    }
    ReferenceComponent* refs;
    Button* button;
};

}  // namespace

TEST_F(BindingTest, ValueChangesOfEveryKindReachTheirFunction) {
    struct Case {
        const char* kind;
        std::function<Object*()> make;
        std::function<void(Object*)> change;
        const char* want;
    };
    const Case cases[] = {
        {"slider", [&] { return MakeRect("s", {0, 0, 10, 10})->sceneObject()->AddComponent<Slider>(); },
         [](Object* c) { static_cast<Slider*>(c)->SetValue(0.25f); }, "f(Slider,0.25)"},
        {"scrollbar", [&] { return MakeRect("sb", {0, 0, 10, 10})->sceneObject()->AddComponent<Scrollbar>(); },
         [](Object* c) { static_cast<Scrollbar*>(c)->SetValue(0.5f); }, "f(Scrollbar,0.5)"},
        {"toggle", [&] { return MakeRect("t", {0, 0, 10, 10})->sceneObject()->AddComponent<Toggle>(); },
         [](Object* c) { static_cast<Toggle*>(c)->SetIsOn(true); }, "f(Toggle,true)"},
        {"input field", [&] { return MakeRect("i", {0, 0, 10, 10})->sceneObject()->AddComponent<InputField>(); },
         [](Object* c) { static_cast<InputField*>(c)->SetText("abc"); }, "f(InputField,abc)"},
        {"rich-text input field",
         [&] { return MakeRect("r", {0, 0, 10, 10})->sceneObject()->AddComponent<RichTextInputField>(); },
         [](Object* c) { static_cast<RichTextInputField*>(c)->SetText("x"); }, "f(RichTextInputField,x)"},
        {"dropdown",
         [&] {
             auto* d = MakeRect("d", {0, 0, 10, 10})->sceneObject()->AddComponent<Dropdown>();
             d->SetOptions({{"a", {}}, {"b", {}}, {"c", {}}});
             return d;
         },
         [](Object* c) { static_cast<Dropdown*>(c)->SetValue(2); }, "f(Dropdown,2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ClearCalls();
        Object* control = c.make();
        SetGlobal("control", control);
        const int64_t base = LiveRefs();
        Run("refs:AddEvent(control, recorder('f'))");
        Run("refs:AddEvent(control, recorder('second'))");
        EXPECT_EQ(LiveRefs(), base + 1) << "a second binding is refused and not kept";
        c.change(control);
        EXPECT_EQ(Calls(), Strings{c.want});
        Run("refs:RemoveEvent(control); refs:RemoveEvent(control)");
        EXPECT_EQ(LiveRefs(), base);
        ClearCalls();
        c.change(control);  // back to where it was, unreported
        EXPECT_TRUE(Calls().empty());
    }
}

TEST_F(BindingTest, AScrollViewReportsItsNormalisedPosition) {
    UiRect* view = MakeRect("scroll", {300, 100, 100, 100});
    auto* scroll = view->sceneObject()->AddComponent<ScrollRect>();
    UiRect* content = MakeRect("content", {0, 0, 100, 400}, view);
    scroll->content = content;
    SetGlobal("scroll", scroll);
    Step();
    Run("refs:AddEvent(scroll, recorder('f'))");
    scroll->SetVerticalNormalizedPosition(0.5f);
    Step();
    const Strings calls = Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().rfind("f(ScrollRect,(", 0), 0u) << calls.back();
    EXPECT_TRUE(refs->IsBound(*scroll));
}

TEST_F(BindingTest, AButtonsExtraFunctionsStayWithItsFirstBinding) {
    Run("refs:AddEvent(button, recorder('click'), nil, recorder('down'))");
    ASSERT_NE(refs->OtherFunctions(*button), nullptr);
    EXPECT_EQ(refs->OtherFunctions(*button)->size(), 1u) << "only the functions given";
    pointer->Click({150, 150});
    EXPECT_EQ(Calls(), (Strings{"down(Button)", "click(Button)"}));

    ClearCalls();
    Run("refs:RemoveEvent(button)");
    pointer->Press({150, 150});
    pointer->Wait(40);
    pointer->Release();
    EXPECT_EQ(Calls(), Strings{"down(Button)"}) << "after RemoveEvent the extra functions still run";

    ClearCalls();
    Run("refs:AddEvent(button, recorder('click2'), recorder('long2'), recorder('down2'))");
    pointer->Click({150, 150});
    EXPECT_EQ(Calls(), (Strings{"down(Button)", "click2(Button)"})) << "a new binding keeps the first extras";
}

TEST_F(BindingTest, AButtonBoundWithoutExtrasKeepsAnEmptyList) {
    Run("refs:AddEvent(button, recorder('click'))");
    ASSERT_NE(refs->OtherFunctions(*button), nullptr);
    EXPECT_TRUE(refs->OtherFunctions(*button)->empty());
    pointer->Press({150, 150});
    pointer->Wait(40);
    pointer->Release();
    EXPECT_TRUE(Calls().empty()) << "a long click calls nothing of this component";
}

TEST_F(BindingTest, RemoveEventTakesOtherRuntimeListenersButLeavesTemplateOnes) {
    auto* slider = MakeRect("s", {0, 0, 10, 10})->sceneObject()->AddComponent<Slider>();
    SetGlobal("slider", slider);
    int own = 0;
    slider->onValueChanged.AddListener([&](float) { ++own; });
    auto* counter = SceneObject::Create("counter");
    slider->onValueChanged.AddTemplateListener({Handle<Object>(counter), "SetActive", Value(false)});
    Run("refs:AddEvent(slider, recorder('f'))");
    Run("refs:RemoveEvent(slider)");
    slider->SetValue(0.5f);
    EXPECT_EQ(own, 0);
    EXPECT_FALSE(counter->activeSelf()) << "the template listener still ran";
    EXPECT_TRUE(Calls().empty());
}

TEST_F(BindingTest, AnInputFieldsEndEditFunctionGetsTheFinalText) {
    auto* field = MakeRect("i", {300, 300, 100, 30})->sceneObject()->AddComponent<InputField>();
    auto* plain = MakeRect("j", {300, 400, 100, 30})->sceneObject()->AddComponent<InputField>();
    SetGlobal("field", field);
    SetGlobal("plain", plain);
    Step();
    Run("refs:AddEvent(field, recorder('changed'), recorder('ended'))");
    Run("refs:AddEvent(plain, recorder('plain'))");
    EXPECT_EQ(refs->OtherFunctions(*plain), nullptr) << "no end-edit function, no entry";
    pointer->Click({350, 315});
    pointer->Type("ab");
    pointer->Type("\n");
    EXPECT_EQ(Calls(), (Strings{"changed(InputField,a)", "changed(InputField,ab)", "ended(InputField,ab)"}));
}

TEST_F(BindingTest, MissingControlsAndMissingFunctionsBindNothing) {
    auto* slider = MakeRect("s", {0, 0, 10, 10})->sceneObject()->AddComponent<Slider>();
    SetGlobal("slider", slider);
    const int64_t base = LiveRefs();
    Run("refs:AddEvent(slider, nil); refs:AddEvent(nil, recorder('f')); refs:RemoveEvent(nil)");
    EXPECT_FALSE(refs->IsBound(*slider));
    engine->Destroy(slider->sceneObject());
    Step();
    Run("refs:AddEvent(slider, recorder('f'))");
    EXPECT_EQ(LiveRefs(), base);
}
