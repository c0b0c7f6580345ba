// UI events forwarded to Lua: every kind with its event data, the local point and the inside flag, the
// registrars' releases, destruction and the trigger entries that never run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "engine/input.h"
#include "engine/ui/event_trigger.h"
#include "engine/ui/screen_geometry.h"
#include "tests/support/lua_ui_fixture.h"
#include "view/lua_behaviour.h"

using engine::Vector2;
using view::LuaBehaviour;

namespace {

// Checks how a LuaBehaviour on a UI rectangle turns engine events into calls of Lua functions, and
// how long it holds on to those functions. Each row here pairs a registrar with the name its
// recorder writes, so one loop can register a function for every listed event and another can look
// for each name among the recorded calls. Tests register through Lua, produce events with the
// pointer, keys, selection or direct handler calls, then compare the recorded text. The ownership
// tests compare LiveRefs with a count taken at their start, so a function that is kept too long or
// released twice shows as a difference.
constexpr const char* kAll[][2] = {
    {"AddOnPointerClick", "click"}, {"AddOnPointerDown", "down"}, {"AddOnPointerEnter", "enter"},
    {"AddOnPointerExit", "exit"}, {"AddOnPointerUp", "up"}, {"AddOnSelect", "select"},
    {"AddOnUpdateSelected", "updateSelected"}, {"AddOnCancel", "cancel"}, {"AddOnDeselect", "deselect"},
    {"AddOnBeginDrag", "beginDrag"}, {"AddOnDrag", "drag"}, {"AddOnEndDrag", "endDrag"}, {"AddOnDrop", "drop"},
    {"AddOnMove", "move"}, {"AddOnInitializePotentialDrag", "initializePotentialDrag"}, {"AddOnScroll", "scroll"},
    {"AddOnSubmit", "submit"},
};

class LuaBehaviourTest : public testsupport::LuaUiFixture {
protected:
    LuaBehaviourTest() {
        // 200 x 100 at (100, 100): its pivot (the centre) is at screen (200, 150).
        panel = MakeRect("panel", {100, 100, 200, 100});
        lb = panel->sceneObject()->AddComponent<LuaBehaviour>();
        SetGlobal("lb", lb);
        // This frame lets lb start. Before that its pointer handlers fail for want of a rectangle,
        // as PointerEventsBeforeStartFailButOthersWork shows.
        Step();
    }
    void RegisterAll() {
        for (auto& [registrar, name] : kAll) Run(std::string("lb:") + registrar + "(recorder('" + name + "'))");
    }
    engine::ui::UiRect* panel;
    LuaBehaviour* lb;
};

// Cuts a recorded call at its first parenthesis, so "enter(PointerEventData,(-50,-20),true)" gives
// "enter". Text without one comes back whole, because substr accepts npos as a length.
std::string NameOf(const std::string& call) { return call.substr(0, call.find('(')); }

}  // namespace

// The order of the gestures matters, since each sets up the next: the press inside the panel
// followed by a move gives the drag events, and the later drag from the other object gives exit on
// its way out and drop on its return. The keys come after the selection because move, submit and
// cancel go to the selected object.
TEST_F(LuaBehaviourTest, EveryEventKindReachesLuaWithItsData) {
    RegisterAll();
    pointer->MoveTo({150, 130});
    pointer->Press({150, 130});
    pointer->MoveTo({210, 160}, 4);
    pointer->Release();
    pointer->Click({200, 150});
    pointer->Scroll({250, 170}, {0, 1});
    // A drag from another object that ends over the panel drops there.
    MakeRect("source", {500, 100, 50, 50})->sceneObject()->AddComponent<LuaBehaviour>();
    // The source needs its own first frame too, or its pointer handlers would fail when the drag
    // begins on it.
    Step();
    pointer->Drag({525, 125}, {260, 140}, 6);
    eventSystem->SetSelectedGameObject(panel->sceneObject(), nullptr);
    engine->input().QueueKey(engine::KeyCode::RightArrow, true);
    engine->input().QueueKey(engine::KeyCode::Return, true);
    engine->input().QueueKey(engine::KeyCode::Escape, true);
    Step();
    // Clearing the selection is what produces deselect, so it has to follow the frame that handles
    // the keys.
    eventSystem->SetSelectedGameObject(nullptr, nullptr);
    pointer->MoveTo({700, 500});

    const Strings calls = Calls();
    std::set<std::string> seen;
    for (const auto& c : calls) seen.insert(NameOf(c));
    for (auto& [registrar, name] : kAll) EXPECT_TRUE(seen.count(name)) << name << " never arrived";

    // Looks for the exact text anywhere in the list, so the order of the calls and repeated drag
    // or move events do not matter.
    auto has = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) != calls.end(); };
    // Local points are from the pivot; the size decides inside.
    EXPECT_TRUE(has("enter(PointerEventData,(-50,-20),true)"));
    // Screen (150,130) less the pivot's (200,150) gives (-50,-20). The exit is reported where the
    // next drag starts: (525,125) gives (325,-25), outside the panel.
    EXPECT_TRUE(has("down(PointerEventData,(-50,-20),true)"));
    EXPECT_TRUE(has("click(PointerEventData,(0,0),true)"));
    EXPECT_TRUE(has("scroll(PointerEventData,(50,20),true)"));
    EXPECT_TRUE(has("exit(PointerEventData,(325,-25),false)"));
    EXPECT_TRUE(has("drop(PointerEventData,(60,-10),true)"));
    EXPECT_TRUE(has("move(AxisEventData)"));
    EXPECT_TRUE(has("submit(BaseEventData)"));
    EXPECT_TRUE(has("cancel(BaseEventData)"));
    EXPECT_TRUE(has("select(BaseEventData)"));
    EXPECT_TRUE(has("deselect(BaseEventData)"));
}

TEST_F(LuaBehaviourTest, InsideIsStrictWithinTheSizeDeltaAboutThePivot) {
    struct Case {
        Vector2 pivot, size, local;
        bool inside;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // On each axis the point must lie strictly between -pivot * size and (1 - pivot) * size. For a
    // width of 100 that is -50 to 50 with pivot 0.5, 0 to 100 with pivot 0 and -100 to 0 with
    // pivot 1. A point on an edge is outside, even when the other axis is well within.
    const Case cases[] = {
        {{0.5f, 0.5f}, {100, 50}, {49.9f, 0}, true},   {{0.5f, 0.5f}, {100, 50}, {50, 0}, false},
        {{0.5f, 0.5f}, {100, 50}, {0, -25}, false},    {{0, 0}, {100, 50}, {0, 10}, false},
        {{0, 0}, {100, 50}, {0.1f, 10}, true},         {{0, 0}, {100, 50}, {99.9f, 49.9f}, true},
        {{1, 1}, {100, 50}, {-50, -20}, true},         {{1, 1}, {100, 50}, {-100, -20}, false},
    };
    engine::ui::UiRect* r = MakeRect("probe", {0, 0, 100, 50}, nullptr, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pivot " << c.pivot.x << "," << c.pivot.y << " local " << c.local.x << ","
                                        << c.local.y);
        r->SetPivot(c.pivot);
        r->SetSizeDelta(c.size);
        // The screen point that lands on c.local.
        Vector2 origin;
        // Converting screen (0,0) measures the offset between the two spaces, and subtracting it
        // turns a wanted local point back into a screen point. With the pivot at screen (50,25),
        // origin is (-50,-25), so local (49.9,0) is asked for as screen (99.9,25). It is measured
        // anew for each case because the pivot changes.
        ASSERT_TRUE(engine::ui::ScreenPointToLocalPointInRectangle(*r, {0, 0}, nullptr, origin));
        Vector2 local;
        const bool inside = LuaBehaviour::LocalPoint(*r, {c.local.x - origin.x, c.local.y - origin.y}, nullptr, local);
        EXPECT_EQ(inside, c.inside);
    }
    // A point that cannot be converted counts as the pivot.
    Vector2 local{7, 7};
    // The last case left the pivot at (1,1), where the local point (0,0) lies on the edge and
    // would count as outside. The starting value of (7,7) shows that the fallback really writes
    // the point.
    r->SetPivot({0.5f, 0.5f});
    EXPECT_TRUE(LuaBehaviour::LocalPoint(*r, {nan, 0}, nullptr, local));
    EXPECT_EQ(local, (Vector2{0, 0}));
}

TEST_F(LuaBehaviourTest, AStretchedRectangleTestsInsideByItsSizeDeltaNotItsLaidOutSize) {
    // Stretched over the canvas with a size delta of (-700, -500): laid out 100 x 100 about the centre.
    engine::ui::UiRect* r = MakeRect("stretched", {0, 0, 10, 10});
    r->SetAnchorMin({0, 0});
    r->SetAnchorMax({1, 1});
    // With anchors at opposite corners the size delta is added to the canvas size: 800 - 700 and
    // 600 - 500 give 100 x 100. A negative size leaves no value between the two bounds of the
    // inside test, so no point of this rectangle counts as inside, although the click still
    // arrives.
    r->SetSizeDelta({-700, -500});
    r->SetAnchoredPosition({0, 0});
    auto* stretched = r->sceneObject()->AddComponent<LuaBehaviour>();
    SetGlobal("stretched", stretched);
    Step();
    Run("stretched:AddOnPointerClick(recorder('click'))");
    pointer->Click({440, 340});  // 40 px right of the centre: in the laid-out rectangle, past the size delta
    EXPECT_EQ(Calls(), Strings{"click(PointerEventData,(40,40),false)"});
}

TEST_F(LuaBehaviourTest, RegistrarsReleaseWhatTheyReplaceAndAFunctionMayReplaceItself) {
    // Taken after the fixture's setup, so the later differences count just the functions this test
    // registers.
    const int64_t base = LiveRefs();
    Run("lb:AddOnPointerClick(recorder('first'))");
    Run("lb:AddOnPointerClick(recorder('second'))");
    EXPECT_EQ(LiveRefs(), base + 1) << "the first function was released";
    pointer->Click({200, 150});
    EXPECT_EQ(Calls(), Strings{"second(PointerEventData,(0,0),true)"});

    ClearCalls();
    // The running function gives up its own slot, so it must stay alive until it returns. The
    // replacement is not run by the same click, but by the second one.
    Run(R"(lb:AddOnPointerClick(function(...)
        recorder('self')(...)
        lb:AddOnPointerClick(recorder('next'))
    end))");
    pointer->Click({200, 150});
    pointer->Click({200, 150});
    EXPECT_EQ(Calls(), (Strings{"self(PointerEventData,(0,0),true)", "next(PointerEventData,(0,0),true)"}));

    Run("lb:AddOnPointerClick(nil)");
    EXPECT_EQ(LiveRefs(), base);
    ClearCalls();
    pointer->Click({200, 150});
    EXPECT_TRUE(Calls().empty());

    Run("lb.onUp = recorder('up'); lb.onUp = recorder('up2')");
    EXPECT_EQ(LiveRefs(), base + 1) << "a direct assignment releases what it replaces too";
    lb->ClearAllLuaFunction();
    EXPECT_EQ(LiveRefs(), base);
}

TEST_F(LuaBehaviourTest, TriggerEntriesOfTheBaseNeverRun) {
    int entries = 0;
    // A listener added to the trigger's own list for the same event kind; the click below must
    // reach the Lua function and leave this count at 0.
    lb->AddEntry(engine::ui::EventKind::PointerClick).AddListener([&](engine::ui::BaseEventData*) { ++entries; });
    Run("lb:AddOnPointerClick(recorder('click'))");
    pointer->Click({200, 150});
    EXPECT_EQ(entries, 0);
    EXPECT_EQ(Calls().size(), 1u);
}

TEST_F(LuaBehaviourTest, HandlersCalledFromLuaBehaveAsDeliveries) {
    // The event made in Lua carries just a position, and the handler works out the local point
    // itself: (250,150) less the pivot gives (50,0).
    Run(R"(
        lb:AddOnPointerDown(recorder('down'))
        lb:AddOnSubmit(recorder('submit'))
        local e = Native.PointerEventData()
        e.position = Native.Vector2(250, 150)
        lb:OnPointerDown(e)
        lb:OnSubmit(Native.BaseEventData())
    )");
    EXPECT_EQ(Calls(), (Strings{"down(PointerEventData,(50,0),true)", "submit(BaseEventData)"}));
}

TEST_F(LuaBehaviourTest, PointerEventsBeforeStartFailButOthersWork) {
    auto* early = MakeRect("early", {500, 100, 50, 50})->sceneObject()->AddComponent<LuaBehaviour>();
    SetGlobal("early", early);
    Run("early:AddOnPointerDown(recorder('down')); early:AddOnSelect(recorder('select'))");
    // No Step has run since the component was added, so it has no rectangle to convert the point
    // with. Select carries no point and therefore works already.
    EXPECT_NE(ErrorOf("early:OnPointerDown(Native.PointerEventData())").find("no UI rectangle"), std::string::npos);
    Run("early:OnSelect(Native.BaseEventData())");
    EXPECT_EQ(Calls(), Strings{"select(BaseEventData)"});
}

TEST_F(LuaBehaviourTest, DestructionCallsTheDestroyFunctionOnceThenReleasesEverything) {
    const int64_t base = LiveRefs();
    Run(R"(
        lb:AddOnPointerClick(recorder('click'))
        lb:AddOnDestroy(recorder('onDestroy slot'))
        lb:AddOnDestroyFunc(function()
            recorder('destroyed')(lb.onClick ~= nil)
            lb:ClearAllLuaFunction()
        end)
    )");
    // One reference for each of the three slots: click, onDestroy and the destroy function.
    EXPECT_EQ(LiveRefs(), base + 3);
    engine->Destroy(panel->sceneObject());
    Step();
    EXPECT_EQ(Calls(), Strings{"destroyed(true)"}) << "once, with the other slots still set; onDestroy is never called";
    // The destroy function clears the slots, its own included, while it is running. The release
    // that follows on destruction must then find nothing left, or the count would drop below base.
    EXPECT_EQ(LiveRefs(), base);
}

TEST_F(LuaBehaviourTest, RemoveOnDestroyFuncReleasesIt) {
    const int64_t base = LiveRefs();
    Run("lb:AddOnDestroyFunc(recorder('destroyed')); lb:RemoveOnDestroyFunc()");
    EXPECT_EQ(LiveRefs(), base);
    // The object is still destroyed after the removal, to show that the slot is really empty and
    // not merely uncounted.
    engine->Destroy(panel->sceneObject());
    Step();
    EXPECT_TRUE(Calls().empty());
}
