/*
 * Drives the standard controls as a user would, with simulated pointer moves, typed characters and
 * queued keys, and checks their values, their visuals and what they report to listeners. Each
 * control clamps or filters a new value first, then updates its graphics, and raises its change
 * event only if the value really changed. Setters ending in WithoutNotify do the same but stay
 * silent. Most tests collect reports in a list, so extra, missing or misordered events all show.
 */
#include <gtest/gtest.h>

#include "engine/ui/button.h"
#include "engine/ui/dropdown.h"
#include "engine/ui/input_field.h"
#include "engine/ui/scrollbar.h"
#include "engine/ui/slider.h"
#include "engine/ui/text.h"
#include "engine/ui/toggle.h"
#include "tests/support/ui_fixture.h"

using namespace engine;
using namespace engine::ui;

namespace {

// Only the slider needs a shared builder, since it takes a root, an area and a handle nested in
// each other.
class ControlsTest : public testsupport::UiFixture {
protected:
    // A horizontal slider 200 px long with a handle, from x 100 to 300 at y 100..120.
    Slider* MakeSlider() {
        // The root is 200 px wide and starts at x 100, so a press at x gives (x - 100) / 200 on
        // the default range of 0 to 1.
        UiRect* root = MakeRect("slider", {100, 100, 200, 20});
        auto* slider = root->sceneObject()->AddComponent<Slider>();
        UiRect* area = MakeRect("area", {0, 0, 200, 20}, root, false);
        UiRect* handle = MakeRect("handle", {0, 0, 20, 20}, area);
        // With no offset the handle sits exactly on its anchors, which the slider moves, so the
        // anchor can be read as the normalized value.
        handle->SetAnchoredPosition({0, 0});
        slider->SetHandleRect(handle);
        return slider;
    }
};

}  // namespace

TEST_F(ControlsTest, AButtonThatIsNotInteractableRaisesNothing) {
    auto* button = MakeRect("ok", {100, 100, 100, 100})->sceneObject()->AddComponent<Button>();
    int clicks = 0;
    button->onClick.AddListener([&] { ++clicks; });
    button->SetInteractable(false);
    pointer->Click({150, 150});
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(button->currentSelectionState(), SelectionState::Disabled);
    EXPECT_EQ(eventSystem->currentSelectedGameObject(), nullptr) << "a disabled control takes no selection";

    button->SetInteractable(true);
    // The group sits on the canvas, above the button, whose own flag is on again. Either lock is
    // enough to stop a click.
    auto* group = canvas->sceneObject()->AddComponent<CanvasGroup>();
    group->interactable = false;
    pointer->Click({150, 150});
    EXPECT_EQ(clicks, 0) << "a canvas group above can lock it too";
    // Unlocked before the right click, so that only the choice of button can be what stops it.
    group->interactable = true;
    pointer->Click({150, 150}, InputButton::Right);
    EXPECT_EQ(clicks, 0) << "only the primary button clicks";
    pointer->Click({150, 150});
    EXPECT_EQ(clicks, 1);
}

TEST_F(ControlsTest, TheStateTintFollowsThePointer) {
    UiRect* r = MakeRect("ok", {100, 100, 100, 100});
    auto* button = r->sceneObject()->AddComponent<Button>();
    auto* image = r->sceneObject()->GetComponent<Image>();
    // No line here assigns the graphic: the button picked up the image on its own object.
    EXPECT_EQ(button->targetGraphic.get(), image);
    pointer->MoveTo({150, 150});
    EXPECT_EQ(image->tint(), button->colors().highlightedColor);
    pointer->Press({150, 150});
    EXPECT_EQ(image->tint(), button->colors().pressedColor);
    pointer->Release();
    // The pointer is still over the button, but the click also selected it, and the selected
    // colour wins over the highlight.
    EXPECT_EQ(image->tint(), button->colors().selectedColor);

    // A submit shows the pressed state for the fade duration, then the current one again.
    pointer->MoveTo({700, 500});
    // Queued keys take effect in the next frame, hence the Step before the tint is read.
    engine->input().QueueKey(KeyCode::Return, true);
    Step();
    EXPECT_EQ(image->tint(), button->colors().pressedColor);
    engine->input().QueueKey(KeyCode::Return, false);
    // Ten frames are enough for the fade to run out. The tint goes back to selected, the state the
    // button has now.
    Step(10);
    EXPECT_EQ(image->tint(), button->colors().selectedColor);
}

TEST_F(ControlsTest, TogglesSwitchByClickAndAGroupKeepsOneOn) {
    auto* group = SceneObject::Create("group")->AddComponent<ToggleGroup>();
    Toggle* toggles[3];
    std::vector<std::string> reports;
    for (int i = 0; i < 3; ++i) {
        // The toggles start at x 100, 200 and 300 and are 50 wide, so clicks at 125 and 225 hit
        // the middle of the first and second.
        UiRect* r = MakeRect("t", {100.0f + 100.0f * static_cast<float>(i), 100, 50, 50});
        toggles[i] = r->sceneObject()->AddComponent<Toggle>();
        toggles[i]->graphic = Handle<Graphic>(MakeRect("check", {0, 0, 50, 50}, r)->sceneObject()->GetComponent<Image>());
        toggles[i]->SetGroup(group);
        // The index is captured by value because the loop variable is gone when the listener runs.
        // A report reads "1+" when toggle 1 goes on and "1-" when it goes off.
        toggles[i]->onValueChanged.AddListener([&reports, i](bool on) { reports.push_back(std::to_string(i) + (on ? "+" : "-")); });
    }
    Step();
    EXPECT_TRUE(toggles[0]->isOn()) << "a group that needs one on switches its first on when it starts";
    // Toggle 0 is already on, so this click asks to switch it off. The group refuses, because that
    // would leave none on.
    pointer->Click({125, 125});
    EXPECT_TRUE(toggles[0]->isOn());
    EXPECT_TRUE(toggles[0]->graphic->sceneObject()->activeSelf()) << "the checkmark shows";
    // The group switches the old toggle off before the new one reports, which is why "0-" stands
    // before "1+" in the list.
    pointer->Click({225, 125});
    EXPECT_FALSE(toggles[0]->isOn());
    EXPECT_TRUE(toggles[1]->isOn());
    EXPECT_FALSE(toggles[0]->graphic->sceneObject()->activeSelf());
    pointer->Click({225, 125});
    EXPECT_TRUE(toggles[1]->isOn()) << "the group needs one on";
    EXPECT_EQ(reports, (std::vector<std::string>{"0+", "0-", "1+"})) << "refused switch-offs report nothing";

    group->SetAllowSwitchOff(true);
    // Now the last one may go off. That adds the fourth report, "1-".
    pointer->Click({225, 125});
    EXPECT_FALSE(group->AnyTogglesOn());
    // The silent setter adds no report, but the group still counts the toggle as active.
    toggles[2]->SetIsOnWithoutNotify(true);
    EXPECT_EQ(reports.size(), 4u);
    EXPECT_EQ(group->ActiveToggles(), (std::vector<Toggle*>{toggles[2]}));
}

TEST_F(ControlsTest, ASliderClampsAndRoundsItsValue) {
    Slider* slider = MakeSlider();
    slider->SetMinValue(10);
    slider->SetMaxValue(20);
    std::vector<float> reports;
    // Attached after the range is set, so whatever the new limits do to the starting value stays
    // out of the list.
    slider->onValueChanged.AddListener([&](float v) { reports.push_back(v); });
    struct Case {
        float set;
        bool whole;
        float want;
    };
    // 25 and -3 are held at the ends of 10..20. With whole numbers on, 14.6 rounds up to 15 and
    // 14.4 down to 14.
    const Case cases[] = {{15.5f, false, 15.5f}, {25, false, 20}, {-3, false, 10}, {14.6f, true, 15}, {14.4f, true, 14}};
    for (const Case& c : cases) {
        slider->SetWholeNumbers(c.whole);
        slider->SetValue(c.set);
        EXPECT_FLOAT_EQ(slider->value(), c.want) << c.set;
    }
    EXPECT_EQ(reports, (std::vector<float>{15.5f, 20, 10, 15, 14}));
    slider->SetValue(14);
    EXPECT_EQ(reports.size(), 5u) << "an unchanged value is not reported";
    // A silent set must still move the handle: 12 lies at (12 - 10) / (20 - 10) = 0.2 of the
    // range, and the anchor below shows it.
    slider->SetValueWithoutNotify(12);
    EXPECT_EQ(reports.size(), 5u);
    EXPECT_FLOAT_EQ(slider->normalizedValue(), 0.2f);
    EXPECT_EQ(slider->handleRect()->anchorMin().x, 0.2f);
}

TEST_F(ControlsTest, PressingAndDraggingASliderSetsItsValueWithinTheRange) {
    Slider* slider = MakeSlider();
    // At value 0 the handle is centred on x 100 and reaches to 110, so this press lands on the
    // bare track: (150 - 100) / 200 = 0.25.
    pointer->Press({150, 110});
    EXPECT_FLOAT_EQ(slider->value(), 0.25f) << "a press on the track jumps there";
    pointer->MoveTo({250, 110}, 4);
    EXPECT_FLOAT_EQ(slider->value(), 0.75f);
    // x 500 is 200 px beyond the end. The drag goes on outside the control, and the value stops at
    // the maximum.
    pointer->MoveTo({500, 110}, 2);
    EXPECT_FLOAT_EQ(slider->value(), 1) << "dragged past the end";
    pointer->Release();

    slider->SetDirection(SliderDirection::RightToLeft);
    // With the direction turned round the same spot counts from the other end: 1 - 0.25 = 0.75.
    pointer->Click({150, 110});
    EXPECT_FLOAT_EQ(slider->value(), 0.75f);
}

TEST_F(ControlsTest, AScrollbarHandleFollowsItsDragInSteps) {
    UiRect* root = MakeRect("bar", {100, 100, 200, 20});
    auto* bar = root->sceneObject()->AddComponent<Scrollbar>();
    UiRect* area = MakeRect("area", {0, 0, 200, 20}, root, false);
    // A size of zero leaves the handle's width entirely to its anchors, so a bar size of 0.5 on a
    // 200 px track gives the 100 px checked below.
    UiRect* handle = MakeRect("handle", {0, 0, 0, 0}, area);
    handle->SetAnchoredPosition({0, 0});
    bar->SetHandleRect(handle);
    bar->SetSize(0.5f);
    EXPECT_EQ(handle->rect().width, 100);

    // Grab the handle in its middle (x 150) and move 50 px: a quarter of the track, half of the travel.
    pointer->Drag({150, 110}, {200, 110}, 5);
    // The handle fills half of the track, so its travel is 200 - 100 = 100 px and 50 px of drag is
    // a value of 0.5. The left anchor is the value times the free part, 0.5 x 0.5 = 0.25.
    EXPECT_FLOAT_EQ(bar->value(), 0.5f);
    EXPECT_FLOAT_EQ(handle->anchorMin().x, 0.25f);
    // The handle now spans x 150..250 and is grabbed in its middle again. Only 50 px of travel are
    // left, so the 200 px drag ends at 1.
    pointer->Drag({200, 110}, {400, 110}, 5);
    EXPECT_FLOAT_EQ(bar->value(), 1);

    // Three steps allow the values 0, 0.5 and 1, and a value goes to the nearest: 0.6 to 0.5, 0.8
    // to 1.
    bar->SetNumberOfSteps(3);
    bar->SetValue(0.6f);
    EXPECT_FLOAT_EQ(bar->value(), 0.5f);
    bar->SetValue(0.8f);
    EXPECT_FLOAT_EQ(bar->value(), 1);
}

TEST_F(ControlsTest, TypingIntoAFieldReportsEachChangeAndTheEndOfTheEdit) {
    UiRect* r = MakeRect("field", {100, 100, 200, 40});
    auto* field = r->sceneObject()->AddComponent<InputField>();
    auto* label = MakeRect("label", {0, 0, 200, 40}, r, false)->sceneObject()->AddComponent<Text>();
    auto* hint = MakeRect("hint", {0, 0, 200, 40}, r, false)->sceneObject()->AddComponent<Text>();
    field->textComponent = Handle<Text>(label);
    field->placeholder = Handle<Graphic>(hint);
    // The limit counts characters, not bytes: the accented letter takes two bytes in UTF-8, so the
    // full text below has five characters in six bytes.
    field->SetCharacterLimit(5);
    std::vector<std::string> changes, ends;
    field->onValueChanged.AddListener([&](std::string t) { changes.push_back(t); });
    field->onEndEdit.AddListener([&](std::string t) { ends.push_back(t); });
    Step();
    EXPECT_TRUE(hint->enabled());

    // Typed text goes to the focused field only. These characters are dropped and do not turn up
    // after the click.
    pointer->Type("ignored");
    EXPECT_TRUE(changes.empty()) << "not focused yet";
    pointer->Click({150, 120});
    EXPECT_TRUE(field->isFocused());
    pointer->Type("h\xC3\xA9");
    // The two exclamation marks exceed the limit. They are dropped without a report, so the list
    // below has one entry for each accepted character and one for the backspace.
    pointer->Type("llo!!");
    EXPECT_EQ(field->text(), "h\xC3\xA9llo") << "five characters, the accent counting one";
    pointer->Type("\b");
    EXPECT_EQ(changes, (std::vector<std::string>{"h", "h\xC3\xA9", "h\xC3\xA9l", "h\xC3\xA9ll", "h\xC3\xA9llo", "h\xC3\xA9ll"}));
    EXPECT_EQ(label->text(), "h\xC3\xA9ll");
    EXPECT_FALSE(hint->enabled());

    // In a single-line field a line break ends the edit and is not added to the text.
    pointer->Type("\n");
    EXPECT_FALSE(field->isFocused());
    EXPECT_EQ(ends, (std::vector<std::string>{"h\xC3\xA9ll"}));
    // The field is still selected after the edit ended, and that is what lets a submit open it
    // again.
    pointer->Submit();
    EXPECT_TRUE(field->isFocused()) << "Return on the selected field edits again";
    pointer->Click({700, 500});
    EXPECT_EQ(ends.size(), 2u) << "losing the selection ends the edit";

    // The break goes out before the text is cut to five characters. Cutting first would keep
    // "line" plus the break and leave only four.
    field->SetText("line\nbreak");
    EXPECT_EQ(field->text(), "lineb") << "a single line keeps no break, and the limit holds";
}

TEST_F(ControlsTest, ARichTextFieldShowsItsTextOnARichText) {
    UiRect* r = MakeRect("field", {100, 100, 200, 40});
    auto* field = r->sceneObject()->AddComponent<RichTextInputField>();
    auto* label = MakeRect("label", {0, 0, 200, 40}, r, false)->sceneObject()->AddComponent<RichText>();
    field->textComponent = Handle<RichText>(label);
    std::string last;
    field->onValueChanged.AddListener([&](std::string t) { last = t; });
    pointer->Click({150, 120});
    pointer->Type("ab");
    EXPECT_EQ(label->text(), "ab");
    EXPECT_EQ(last, "ab");
    // Both kinds of field share InputFieldBase, but neither derives from the other, so code that
    // looks for an InputField does not find this one.
    EXPECT_EQ(dynamic_cast<InputField*>(static_cast<InputFieldBase*>(field)), nullptr);
}

TEST_F(ControlsTest, ADropdownClampsItsValueToTheOptionsAndShowsTheChoice) {
    UiRect* r = MakeRect("dd", {100, 100, 200, 40});
    auto* dropdown = r->sceneObject()->AddComponent<Dropdown>();
    auto* caption = MakeRect("caption", {0, 0, 200, 40}, r, false)->sceneObject()->AddComponent<Text>();
    dropdown->captionText = Handle<Text>(caption);
    std::vector<int> reports;
    dropdown->onValueChanged.AddListener([&](int v) { reports.push_back(v); });

    // With an empty list the value stays 0, and since nothing changed no report is made.
    dropdown->SetValue(2);
    EXPECT_EQ(dropdown->value(), 0) << "no options, nothing to choose";
    // Adding options refreshes the caption for the current index 0, again without a report.
    dropdown->AddOptions(std::vector<std::string>{"low", "mid", "high"});
    EXPECT_EQ(caption->text(), "low");
    dropdown->SetValue(9);
    EXPECT_EQ(dropdown->value(), 2);
    EXPECT_EQ(caption->text(), "high");
    // 7 is clamped to the last index, 2, which is already the value. That is why the list below
    // holds a single 2.
    dropdown->SetValue(7);
    dropdown->SetValueWithoutNotify(1);
    EXPECT_EQ(caption->text(), "mid");
    EXPECT_EQ(reports, (std::vector<int>{2}));
    // Clearing resets the index to 0 and empties the caption, so no text of a removed option stays
    // visible.
    dropdown->ClearOptions();
    EXPECT_EQ(dropdown->value(), 0);
    EXPECT_EQ(caption->text(), "");

    // The list opens on a click even though it has no options at this point.
    pointer->Click({150, 120});
    EXPECT_TRUE(dropdown->expanded());
    // The key is only queued here; the list closes in the frame run by Step.
    engine->input().QueueKey(KeyCode::Escape, true);
    Step();
    EXPECT_FALSE(dropdown->expanded());
}

TEST_F(ControlsTest, TextMeasuresItsLinesAndRichTextKeepsItsSpriteTags) {
    struct Case {
        const char* text;
        Vector2 size;
    };
    const Case cases[] = {
        {"", {0, 0}},
        {"abcd", {40, 20}},
        {"ab\nabcdef", {60, 40}},
        {"<b>ab</b><color=#ff0000>c</color>", {30, 20}},
        {"\xE4\xB8\xAD\xE6\x96\x87", {40, 20}},  // two wide characters
        {"a < b", {50, 20}},                      // not a tag
    };
    for (const Case& c : cases) EXPECT_EQ(MeasureText(c.text, 20, 1, true, false), c.size) << c.text;

    auto* rich = MakeRect("rich", {0, 0, 100, 100})->sceneObject()->AddComponent<RichText>();
    rich->SetFontSize(20);
    rich->SetText("Win <sprite=3> x<sprite name=\"coin\">!");
    // The text is handed back with its tags in place; they are only interpreted for measuring and
    // for SpriteTags, which lists them in text order.
    EXPECT_EQ(rich->text(), "Win <sprite=3> x<sprite name=\"coin\">!");
    EXPECT_EQ(rich->SpriteTags(), (std::vector<std::string>{"<sprite=3>", "<sprite name=\"coin\">"}));
    // Seven characters remain outside the tags, spaces included: "Win ", " x" and "!". Each is 10
    // wide, and each sprite takes a full 20, which makes 110.
    EXPECT_FLOAT_EQ(rich->preferredWidth(), 7 * 10 + 2 * 20);
}
