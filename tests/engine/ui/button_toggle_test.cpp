// The button's long click, point-down and point-up beside its click, as event sequences from pointer
// gestures; the toggle's on and off objects and its timed switch-off.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/ui/button.h"
#include "engine/ui/toggle.h"
#include "tests/support/ui_fixture.h"

using namespace engine;
using namespace engine::ui;

namespace {

// Listeners write into one shared list, so a test sees the order of events across all four signals
// and not just their counts.
class ButtonToggleTest : public testsupport::UiFixture {
protected:
    // A button over x 100..200, y 100..200 that records its four events.
    Button* MakeButton(float holdTime) {
        // The listeners capture the fixture and append to its list, so the list must be cleared
        // between gestures when buttons are made in turn.
        auto* button = MakeRect("b", {100, 100, 100, 100})->sceneObject()->AddComponent<Button>();
        button->CheckLongPointerTime = holdTime;
        button->onClick.AddListener([this] { events.push_back("click"); });
        button->onLongClick.AddListener([this] { events.push_back("long"); });
        button->onPointDown.AddListener([this] { events.push_back("down"); });
        button->onPointUp.AddListener([this] { events.push_back("up"); });
        return button;
    }
    std::vector<std::string> events;
};

using Strings = std::vector<std::string>;

}  // namespace

TEST_F(ButtonToggleTest, GesturesRaiseDownUpAndEitherAClickOrALongClick) {
    // At 60 frames a second: a hold of 10 frames is short of 0.5 s, one of 40 frames is past it.
    struct Case {
        const char* name;
        float holdTime;
        bool interactable;
        std::function<void(PointerSimulator&)> gesture;
        Strings want;
    };
    // The first point is the middle of the button, the second lies well outside it.
    const Vector2 on{150, 150}, off{400, 400};
    // A long click fires during the hold, so it comes before "up" and takes the place of the
    // click. A hold time of 0 turns long clicks off: even 90 frames, 1.5 s, end in a click.
    // Leaving the button ends the wait and loses the click, yet "up" still arrives. The secondary
    // button raises only down and up, and a locked button raises nothing.
    const Case cases[] = {
        {"no hold time", 0, true, [&](PointerSimulator& p) { p.Press(on); p.Wait(90); p.Release(); },
         {"down", "up", "click"}},
        {"released early", 0.5f, true, [&](PointerSimulator& p) { p.Press(on); p.Wait(10); p.Release(); },
         {"down", "up", "click"}},
        {"held past the time", 0.5f, true, [&](PointerSimulator& p) { p.Press(on); p.Wait(40); p.Release(); },
         {"down", "long", "up"}},
        {"long click, then a quick one", 0.5f, true,
         [&](PointerSimulator& p) { p.Press(on); p.Wait(40); p.Release(); p.Click(on); },
         {"down", "long", "up", "down", "up", "click"}},
        {"dragged off during the hold", 0.5f, true,
         [&](PointerSimulator& p) { p.Press(on); p.Wait(5); p.MoveTo(off); p.Wait(40); p.Release(); },
         {"down", "up"}},
        {"secondary button", 0.5f, true,
         [&](PointerSimulator& p) { p.Press(on, InputButton::Right); p.Wait(40); p.Release(InputButton::Right); },
         {"down", "up"}},
        {"not interactable", 0.5f, false, [&](PointerSimulator& p) { p.Press(on); p.Wait(40); p.Release(); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        Button* button = MakeButton(c.holdTime);
        button->SetInteractable(c.interactable);
        Step();
        c.gesture(*pointer);
        // Another 40 frames, about 0.67 s, outlast the 0.5 s hold time, so a wait still running
        // after the release would show up as a stray "long".
        pointer->Wait(40);
        EXPECT_EQ(events, c.want);
        EXPECT_FALSE(button->longClickWaiting());
        // The next case puts its button on the same rectangle, so this one has to go first, with a
        // frame run after the call.
        engine->Destroy(button->sceneObject());
        Step();
    }
}

TEST_F(ButtonToggleTest, ASubmitClicksEvenRightAfterALongClick) {
    Button* button = MakeButton(0.5f);
    Step();
    pointer->Press({150, 150});
    pointer->Wait(40);
    // False means the current press has already become a long click, which is what holds back the
    // click on release.
    EXPECT_FALSE(button->NotLongClick());
    events.clear();
    // The pointer is still down and the long click still marked, but a submit does not come from
    // that press and must click regardless.
    pointer->Submit();
    EXPECT_EQ(events, Strings{"click"});
}

TEST_F(ButtonToggleTest, OnAndOffObjectsShowTheValue) {
    UiRect* r = MakeRect("t", {100, 100, 50, 50});
    auto* toggle = r->sceneObject()->AddComponent<Toggle>();
    SceneObject* onObj = SceneObject::Create("on", r);
    SceneObject* offObj = SceneObject::Create("off", r);
    toggle->IsOnObj = onObj;
    toggle->NotOnObj = offObj;
    Step();
    // Neither object was switched by the test: the toggle applied its starting value to both.
    EXPECT_FALSE(onObj->activeSelf());
    EXPECT_TRUE(offObj->activeSelf()) << "the toggle starts off";
    for (bool value : {true, false, true}) {
        // Going on, off and on again takes both objects through both states. They are read with no
        // Step between, so SetIsOn has to update them at once.
        toggle->SetIsOn(value);
        EXPECT_EQ(onObj->activeSelf(), value);
        EXPECT_EQ(offObj->activeSelf(), !value);
    }
}

TEST_F(ButtonToggleTest, AutoFalseSwitchesTheToggleOffAgain) {
    UiRect* r = MakeRect("t", {100, 100, 50, 50});
    auto* toggle = r->sceneObject()->AddComponent<Toggle>();
    // The time is in seconds, counted from the moment the toggle goes on.
    toggle->AutoFalse = 2;
    std::vector<std::string> reports;
    toggle->onValueChanged.AddListener([&](bool on) { reports.push_back(on ? "on" : "off"); });
    Step();
    pointer->Click({125, 125});
    EXPECT_EQ(reports, Strings{"on"});
    Step(100, 0.01f);  // 1 s
    EXPECT_TRUE(toggle->isOn());
    // 105 frames add 1.05 s, about 2.05 s in all since the click, which leaves a small margin over
    // the 2 s limit.
    Step(105, 0.01f);  // past 2 s
    EXPECT_FALSE(toggle->isOn());
    EXPECT_EQ(reports, (Strings{"on", "off"}));
    // Another 3 s pass with the toggle off. Its own change to off must neither start a new
    // countdown nor report a second time.
    Step(300, 0.01f);  // the switch-off's own routine finds it off
    EXPECT_EQ(reports, (Strings{"on", "off"}));

    toggle->AutoFalse = 0;
    toggle->SetIsOn(true);
    // 3 s is longer than the delay used before, so a leftover countdown would have fired by now.
    Step(300, 0.01f);
    EXPECT_TRUE(toggle->isOn()) << "0 switches the switch-off off";
}
