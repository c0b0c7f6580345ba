/*
 * Builds a small dialog from JSON, then reads its controls back and clicks two of them, so
 * parsing, field registration, object references and event wiring are checked in one pass. The UI
 * types are registered first, because the JSON and the second test both look types up by name. The
 * dialog is instantiated under the fixture's canvas, and a Step runs before anything is read or
 * clicked. The second test uses the registry alone: component names must resolve to usable types,
 * and event data names to types that can be created.
 */
#include <gtest/gtest.h>

#include "engine/content/template.h"
#include "engine/ui/button.h"
#include "engine/ui/register_types.h"
#include "engine/ui/scroll_rect.h"
#include "engine/ui/slider.h"
#include "engine/ui/text.h"
#include "engine/ui/toggle.h"
#include "tests/support/ui_fixture.h"

using namespace engine;
using namespace engine::ui;

namespace {

class UiTemplateTest : public testsupport::UiFixture {
protected:
    // A fresh fixture is constructed for each test, so RegisterTypes has to bear being called
    // again in the same process.
    UiTemplateTest() { RegisterTypes(); }
};

// A dialog: a button whose template listener hides the tip, a slider, a toggle in a group, a scroll view.
constexpr const char* kDialog = R"({
  "name": "Dialog",
  "transform": {"type": "UiRect", "fields": {"anchorMin": [0, 0], "anchorMax": [1, 1], "sizeDelta": [0, 0]}},
  "children": [
    {"name": "Tip", "transform": {"type": "UiRect"}, "components": [{"type": "Text", "fields": {"text": "hello"}}]},
    {"name": "Ok",
     "transform": {"type": "UiRect", "fields": {"anchorMin": [0, 0], "anchorMax": [0, 0],
                                                 "anchoredPosition": [150, 150], "sizeDelta": [100, 100]}},
     "components": [
       {"type": "Image"},
       {"type": "Button", "fields": {
         "m_OnClick": [{"target": {"$object": "Tip"}, "method": "SetActive", "argument": false}],
         "colors": {"pressedColor": [1, 0, 0, 1], "fadeDuration": 0.25}}}]},
    {"name": "Volume",
     "transform": {"type": "UiRect", "fields": {"anchorMin": [0, 0], "anchorMax": [0, 0],
                                                 "anchoredPosition": [400, 110], "sizeDelta": [200, 20]}},
     "components": [{"type": "Image"},
                    {"type": "Slider", "fields": {"maxValue": 10, "wholeNumbers": true, "value": 7,
                                                  "handleRect": {"$object": "Volume/Area/Handle"}}}],
     "children": [{"name": "Area", "transform": {"type": "UiRect", "fields": {"anchorMin": [0, 0], "anchorMax": [1, 1],
                                                                              "sizeDelta": [0, 0]}},
                   "children": [{"name": "Handle", "transform": {"type": "UiRect", "fields": {"sizeDelta": [20, 0]}}}]}]},
    {"name": "Options", "components": [{"type": "ToggleGroup", "fields": {"allowSwitchOff": true}}]},
    {"name": "Sound", "transform": {"type": "UiRect"},
     "components": [{"type": "Toggle", "fields": {"isOn": true, "group": {"$object": "Options"}}}]},
    {"name": "List", "transform": {"type": "UiRect"},
     "components": [{"type": "ScrollRect", "fields": {"content": {"$object": "List/Content"}, "horizontal": false,
                                                      "movementType": 2, "decelerationRate": 0.5}}],
     "children": [{"name": "Content", "transform": {"type": "UiRect"}}]}
  ]
})";

}  // namespace

TEST_F(UiTemplateTest, ATemplateBuildsWorkingControlsFromTheirRegisteredFields) {
    // The callback finds nothing, yet the dialog's references still have to resolve: they are
    // $object paths within the template itself.
    auto dialog = Template::Parse(kDialog, "dialog", [](const std::string&, const TypeInfo*) { return nullptr; });
    SceneObject* root = dialog->Instantiate(canvas->transform());
    ASSERT_NE(root, nullptr);
    Step();

    auto* button = root->FindChild("Ok")->GetComponent<Button>();
    EXPECT_EQ(button->colors().pressedColor, (Color{1, 0, 0, 1}));
    EXPECT_FLOAT_EQ(button->colors().fadeDuration, 0.25f);
    auto* slider = root->FindChild("Volume")->GetComponent<Slider>();
    EXPECT_FLOAT_EQ(slider->value(), 7);
    // The value 7 in a range of 0 to 10 puts the handle's anchor at 7 / 10 of its area.
    EXPECT_FLOAT_EQ(slider->handleRect()->anchorMin().x, 0.7f);
    auto* sound = root->FindChild("Sound")->GetComponent<Toggle>();
    EXPECT_TRUE(sound->isOn());
    ASSERT_NE(sound->group(), nullptr);
    EXPECT_EQ(sound->group()->ActiveToggles(), (std::vector<Toggle*>{sound}));
    auto* list = root->FindChild("List")->GetComponent<ScrollRect>();
    // The JSON lists the ScrollRect before the child it refers to, so this holds only if
    // references are linked once that child exists.
    EXPECT_EQ(list->content.get(), root->FindChild("List/Content")->transform());
    // The JSON gives the enum as the number 2.
    EXPECT_EQ(list->movementType, MovementType::Clamped);

    SceneObject* tip = root->FindChild("Tip");
    pointer->Click({150, 150});
    EXPECT_FALSE(tip->activeSelf()) << "the template listener ran";
    // The slider spans x 300 to 500, so 460 lies at (460 - 300) / 200 = 0.8 of it, which is 8 on
    // the 0 to 10 range. The handle, 20 wide around x 440, ends at 450, so the click lands on the
    // bare track.
    pointer->Click({460, 110});
    EXPECT_FLOAT_EQ(slider->value(), 8);
}

TEST_F(UiTemplateTest, EveryUiComponentIsFoundByName) {
    for (const char* name : {"UiRect", "Canvas", "CanvasScaler", "CanvasGroup", "Camera", "EventSystem", "EventTrigger",
                             "RectMask2D", "Image", "Text", "RichText", "Button", "Toggle", "ToggleGroup", "Slider",
                             "Scrollbar", "ScrollRect", "InputField", "RichTextInputField", "Dropdown", "LayoutElement",
                             "HorizontalLayoutGroup", "VerticalLayoutGroup", "GridLayoutGroup", "ContentSizeFitter"}) {
        const TypeInfo* type = TypeRegistry::Instance().Find(name);
        ASSERT_NE(type, nullptr) << name;
        // UiRect passes by the second condition: it is a kind of Transform, which the template
        // sets under its own key and not among the components.
        EXPECT_TRUE(type->CanAdd() || type->IsA(Transform::StaticType())) << name;
    }
    for (const char* name : {"PointerEventData", "AxisEventData", "BaseEventData"})
        EXPECT_NE(TypeRegistry::Instance().Find(name)->Create(), nullptr) << name << " can be made by scripts";
}
