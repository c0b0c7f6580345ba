// The flat slot reel, frame by frame with a fixed dt of 1/64 s (so the stop's sums are exact): the
// four-item layout, stops from rest and from full speed that end on the grid with every jump reported in
// order, the start curve, the quick stop, the refusals, a missing curve, the inactive paths, and the Lua
// functions it holds going at the teardown and with the reel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/content/template.h"
#include "engine/scene_object.h"
#include "tests/support/lua_ui_fixture.h"
#include "view/reference_component.h"
#include "view/slot_roll.h"

using namespace engine;
using view::SlotRoll;

namespace {

// A power of two keeps the tests' times whole in frames: 0.25 s is 16 frames and 0.125 s is 8.
// Many checks compare floats with EXPECT_EQ and count frames exactly, so a dt such as 1/60 would
// break them.
constexpr float kDt = 1.0f / 64.0f;
// The log text the missing-curve test counts, to tell frames that looked for the start curve from
// frames that did not.
const std::string kNoCurve = "缺少转轮开始曲线!!!!!!!!!!!!!!!!!!!!!!!!!!";

// A view whose reel window holds four items 100 high, and whose start curve rises linearly from 0 to 1
// over a quarter second.
constexpr const char* kView = R"({
  "name": "View", "transform": {"type": "UiRect"},
  "components": [{"type": "ReferenceComponent"}],
  "children": [{"name": "Reel", "transform": {"type": "UiRect", "fields": {"sizeDelta": [80, 10]}},
    "components": [{"type": "SlotRoll", "fields": {
      "Startcurve": [[0, 0, 4, 4], [0.25, 1, 4, 4]],
      "ScrollItem": [{"$component": {"object": "Reel/I0", "type": "UiRect"}},
                     {"$component": {"object": "Reel/I1", "type": "UiRect"}},
                     {"$component": {"object": "Reel/I2", "type": "UiRect"}},
                     {"$component": {"object": "Reel/I3", "type": "UiRect"}}]}}],
    "children": [
      {"name": "I0", "transform": {"type": "UiRect", "fields": {"sizeDelta": [80, 100], "anchoredPosition": [7, 0]}}},
      {"name": "I1", "transform": {"type": "UiRect", "fields": {"sizeDelta": [80, 100]}}},
      {"name": "I2", "transform": {"type": "UiRect", "fields": {"sizeDelta": [80, 100]}}},
      {"name": "I3", "transform": {"type": "UiRect", "fields": {"sizeDelta": [80, 100]}}}]}]
})";

// rolls(name) records "name(item,n)" for an item transform, "name(k,n,list)" in reference mode; numbers
// as Lua prints them, so an integer shows without a decimal point.
constexpr const char* kRolls = R"lua(
    function rolls(name)
        return function(a, n, list)
            local who = math.type(a) and tostring(a) or a.sceneObject.name
            __calls[#__calls + 1] = name .. "(" .. who .. "," .. tostring(n) .. (list and ("," .. list) or "") .. ")"
        end
    end
)lua";

// Builds the view for each test but does not initialise the reel, so a test must run Serialize or
// Init itself before it expects the grid. Lua sees the reel as "reel" and the view's reference
// component as "refs".
class SlotRollTest : public testsupport::LuaUiFixture {
protected:
    SlotRollTest() {
        // The resolver answers nullptr to every lookup, which is enough because the template names
        // only objects inside itself.
        auto t = Template::Parse(kView, "view", [](const std::string&, const TypeInfo*) { return nullptr; });
        view = t->Instantiate(canvas->transform());
        reelObject = view->FindChild("Reel");
        reel = reelObject->GetComponent<SlotRoll>();
        // The order here is the item index that Shown() and the expected lists rely on, so entry 1
        // is I1 wherever it is on the reel.
        for (const char* name : {"I0", "I1", "I2", "I3"}) items.push_back(reelObject->FindChild(name)->transform());
        SetGlobal("reel", reel);
        SetGlobal("refs", view->GetComponent<view::ReferenceComponent>());
        Run(kRolls);
    }

    // Where the items are shown (local y), by index.
    std::vector<float> Shown() const {
        std::vector<float> out;
        for (auto* t : items) out.push_back(t->localPosition().y);
        return out;
    }
    // Steps frames until the reel stops, at most limit; the number of frames.
    int RunToRest(int limit = 1000) {
        // The count includes the last frame, in which Rolling() turns false. The limit keeps a
        // reel that does not stop from hanging the test; the result is then the limit itself,
        // which fails the callers' checks.
        int frames = 0;
        while (reel->Rolling() && frames < limit) {
            Step(1, kDt);
            ++frames;
        }
        return frames;
    }
    SceneObject* view;
    SceneObject* reelObject;
    SlotRoll* reel;
    std::vector<Transform*> items;
};

using Floats = std::vector<float>;

}  // namespace

TEST_F(SlotRollTest, LaysOutFourItemsWithTheLowestWaitingAboveAndSizesTheWindowToThreeRows) {
    Run("reel:Serialize()");
    // The template gives the window a height of 10; laying out replaces it with three rows of 100
    // and leaves the width of 80 alone.
    EXPECT_EQ(dynamic_cast<ui::UiRect*>(reelObject->transform())->sizeDelta(), (Vector2{80, 300}));
    EXPECT_TRUE(reel->IsInit());
    // Rows go down from 100 in steps of 100, which would put I3 at -200. That is the lower edge,
    // where an item jumps up by four rows, so it waits at 200.
    EXPECT_EQ(Shown(), (Floats{100, 0, -100, 200}));
    EXPECT_TRUE(Calls().empty()) << "Serialize keeps no item callback";

    Run("reel:Init(rolls('roll'))");
    EXPECT_EQ(Calls(), (Strings{"roll(I0,1)", "roll(I1,2)", "roll(I2,3)", "roll(I3,4)", "roll(I3,0)"}))
        << "the fill in index order, then the lowest item's jump to the top with the counter of no stop";
    for (auto* t : items) EXPECT_EQ(t->localPosition().x, 7) << "every item at the first item's x";
}

TEST_F(SlotRollTest, StopFromRestTravelsExactlyBackToTheGridNumberingEveryJumpInOrder) {
    // The distance is 4 + endNum rows. With endNum 1 that is 500 over 16 frames, 31.25 a frame: I2
    // starts at -100, reaches the edge at -200 after 100 and again after 500, so it jumps first
    // and fifth.
    struct Case {
        int endNum;
        int travelFrames;  // of 1/64 s at the distance over 0.25 s
        Strings jumps;
        Floats rest;
    };
    const Case cases[] = {
        {0, 16, {"roll(I2,-1)", "roll(I1,-2)", "roll(I0,-3)", "roll(I3,-4)"}, {100, 0, -100, 200}},
        {1, 16, {"roll(I2,-1)", "roll(I1,-2)", "roll(I0,-3)", "roll(I3,-4)", "roll(I2,-5)"}, {0, -100, 200, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("EndNum " + std::to_string(c.endNum));
        // Init reports the fill through the same item callback, so the record is cleared before
        // the roll. A fresh Init in each case also puts the items back in their first order.
        Run("reel:Init(rolls('roll')); reel.Endcallback = recorder('endcb')");
        ClearCalls();
        EXPECT_EQ(Eval("reel:StartRoll(recorder('start'))"), "true");
        // The stop is asked for before any frame has run, so full speed is not reached and the
        // start function is not called.
        EXPECT_EQ(Eval("reel:EndRoll(recorder('end'), 0.25, " + std::to_string(c.endNum) + ", 0.125)"), "true");

        Step(c.travelFrames, kDt);
        EXPECT_EQ(Calls(), c.jumps) << "every jump of the travel, and no start call";
        EXPECT_EQ(Shown(), c.rest) << "the travel ends on the grid";

        // Overshoot by 50 at the stop's speed, then back at 50 / 0.125 s.
        float lowest = Shown()[1];
        int springFrames = 0;
        // The first call beyond the jumps marks the end of the stop, so the loop counts the
        // completion frame too. The bound of 100 ends it if no call comes.
        while (Calls().size() == c.jumps.size() && springFrames < 100) {
            Step(1, kDt);
            ++springFrames;
            lowest = std::min(lowest, Shown()[1]);
        }
        EXPECT_EQ(lowest, c.rest[1] - 50) << "the overshoot goes on in the travel's direction";
        // For endNum 0 the overshoot runs at 25 a frame and takes two frames to cover 50. For
        // endNum 1 it runs at 31.25, and the second frame is cut short at 50. The return is 6.25 a
        // frame in both.
        EXPECT_EQ(springFrames, 2 + 8 + 1) << "two overshoot frames, eight back, then the completion";
        Strings expected = c.jumps;
        // The stop's own function comes before Endcallback and is given the scene object, while
        // Endcallback gets no argument.
        expected.insert(expected.end(), {"end(SceneObject)", "endcb()"});
        EXPECT_EQ(Calls(), expected);
        EXPECT_EQ(Shown(), c.rest) << "at rest exactly on the grid";
        EXPECT_FALSE(reel->Rolling());
        Step(3, kDt);
        EXPECT_EQ(Calls().size(), expected.size()) << "nothing after the stop";
    }
}

TEST_F(SlotRollTest, StartFollowsTheCurveThenFullSpeedThenStopsOnTheGrid) {
    // A negative speed moves the items down. At -3200 a full-speed frame covers 50, half a row, so
    // an item can jump at most once between two readings.
    Run("reel.Speed = -3200; reel:Init(rolls('roll'))");
    ClearCalls();
    ASSERT_EQ(Eval("reel:StartRoll(recorder('start'))"), "true");
    // The curve is 4t: frame k moves by dt * k/16 * 3200 = 3.125 k until it reaches 1 at frame 16.
    for (int k = 1; k <= 16; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        const float before = reel->ItemValue(0);
        Step(1, kDt);
        float moved = reel->ItemValue(0) - before;
        // Movement is downward, so a positive difference means the item was moved up by four rows
        // of 100 in this frame. Taking 400 off gives back the distance travelled.
        if (moved > 0) moved -= 400;  // it jumped
        EXPECT_NEAR(moved, -3.125f * static_cast<float>(k), 1e-3);
    }
    const Strings starting = Calls();
    EXPECT_EQ(std::count(starting.begin(), starting.end(), "start(SceneObject)"), 0) << "still starting";
    // The first 16 frames sum to 3.125 * 136 = 425 and these 24 add 1200, so the stop below begins
    // 1625 down, 25 past a grid line.
    for (int k = 17; k <= 40; ++k) {
        const float before = reel->ItemValue(0);
        Step(1, kDt);
        float moved = reel->ItemValue(0) - before;
        if (moved > 0) moved -= 400;
        EXPECT_NEAR(moved, -50, 1e-3) << "full speed at frame " << k;
        if (k == 17) {
            const Strings calls = Calls();
            // The call just after those recorded in the start phase must be the start call. The
            // size test gives an empty string instead of reading past the end when frame 17
            // recorded nothing.
            EXPECT_EQ(calls.size() > starting.size() ? calls[starting.size()] : "", "start(SceneObject)")
                << "the start call comes at the first full-speed frame, before its jumps";
        }
    }
    Strings calls = Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "start(SceneObject)"), 1) << "the start call comes once";
    for (const std::string& call : calls) {
        if (call != "start(SceneObject)") {
            EXPECT_EQ(call.substr(call.size() - 3), ",0)") << "free-spin jumps pass 0";
        }
    }

    ClearCalls();
    ASSERT_EQ(Eval("reel:EndRoll(recorder('end'), 0.25, 0, 0.125)"), "true");
    // The reel is 25 past a grid line, so the top item stands at 175 and has 375 to go to the
    // edge, about 23.4 a frame. That makes 16 frames of travel, 3 of overshoot, 8 back and the
    // completion, 28 in all.
    EXPECT_LE(RunToRest(), 40);
    calls = Calls();
    // An ASSERT, because the lines below index into the list and read its last entry.
    ASSERT_EQ(calls.size(), 5u) << "each item jumps once, then the stop call";
    for (size_t i = 0; i + 1 < calls.size(); ++i)
        EXPECT_EQ(calls[i].substr(calls[i].find(',') + 1), "-" + std::to_string(i + 1) + ")")
            << "the stop numbers its jumps from -1";
    EXPECT_EQ(calls.back(), "end(SceneObject)");
    Floats rest = Shown();
    // Which item rests on which row depends on how far the reel has spun, so only the set of
    // heights is compared.
    std::sort(rest.begin(), rest.end());
    const Floats grid{-100, 0, 100, 200};
    for (size_t i = 0; i < grid.size(); ++i) EXPECT_NEAR(rest[i], grid[i], 1e-3) << "on the grid";
}

TEST_F(SlotRollTest, QuickEndShortensARunningStopOnceAndOnlyWhenFaster) {
    Run("reel:Init()");
    EXPECT_EQ(Eval("reel:QuickEnd()"), "false") << "not rolling";
    Run("reel:StartRoll()");
    EXPECT_EQ(Eval("reel:QuickEnd()"), "false") << "not stopping";
    ASSERT_EQ(Eval("reel:EndRoll(nil, 1, 0, 0.125)"), "true");  // 400 in a second: 6.25 a frame
    Step(2, kDt);
    EXPECT_EQ(Eval("reel:QuickEnd(0)"), "false") << "a time of 0";
    // Ten seconds for the remaining 387.5 is 38.75 a second, against the 400 a second the stop
    // already runs at.
    EXPECT_EQ(Eval("reel:QuickEnd(10)"), "false") << "slower than the stop already is";
    EXPECT_EQ(Eval("reel:QuickEnd(0.125)"), "true");
    // This time would be faster again than the 0.125 just accepted, so only the limit of one quick
    // stop per stop can refuse it.
    EXPECT_EQ(Eval("reel:QuickEnd(0.0625)"), "false") << "a second quick stop in one stop";
    // The remaining 387.5 in 8 frames, the overshoot at that speed (48.4375 a frame), 8 back, the completion.
    EXPECT_EQ(RunToRest(), 8 + 2 + 8 + 1);
    EXPECT_EQ(Shown(), (Floats{100, 0, -100, 200}));
}

TEST_F(SlotRollTest, StartAndStopRefuseWhileTheyCannotApply) {
    Run("reel:Init()");
    // The recorders are passed only to calls that must be refused, and the accepted calls pass
    // none. Any entry in the record at the end would therefore come from a refused function.
    EXPECT_EQ(Eval("reel:EndRoll(recorder('end'))"), "false") << "not rolling";
    EXPECT_EQ(Eval("reel:StartRoll()"), "true");
    EXPECT_EQ(Eval("reel:StartRoll(recorder('start'))"), "false") << "already rolling";
    EXPECT_EQ(Eval("reel:EndRoll()"), "true");
    EXPECT_EQ(Eval("reel:EndRoll(recorder('end'))"), "false") << "already stopping";
    RunToRest();
    EXPECT_TRUE(Calls().empty()) << "refused functions are not kept";
}

TEST_F(SlotRollTest, AMissingCurveLogsEveryFrameMovesNothingAndTheStopStillWorks) {
    // An empty table clears the curve the template set. Without it the start phase has no speed to
    // apply, so the items stay on the grid.
    Run("reel.Startcurve = {}; reel:Init()");
    Run("reel:StartRoll()");
    Step(3, kDt);
    EXPECT_EQ(log->Count(kNoCurve), 3u);
    EXPECT_EQ(Shown(), (Floats{100, 0, -100, 200}));
    // The stop works from distance and time and does not read the curve, so it can finish from
    // this state and adds nothing to the log.
    EXPECT_EQ(Eval("reel:EndRoll(nil, 0.25)"), "true");
    EXPECT_LT(RunToRest(), 100);
    EXPECT_EQ(log->Count(kNoCurve), 3u) << "not while stopping";
    EXPECT_EQ(Shown(), (Floats{100, 0, -100, 200}));
}

TEST_F(SlotRollTest, PausedFreezesTheReel) {
    Run("reel:Init(); reel:StartRoll(); reel:EndRoll(nil, 0.25, 0, 0.125)");
    Step(3, kDt);
    const Floats at = Shown();
    Run("reel.Paused = true");
    Step(10, kDt);
    EXPECT_EQ(Shown(), at);
    Run("reel.Paused = false");
    // Three of the 16 travel frames were used before the pause and the ten paused ones count for
    // nothing, so 13 are left, then overshoot, return and completion.
    EXPECT_EQ(RunToRest(), 13 + 2 + 8 + 1);
}

TEST_F(SlotRollTest, OnAnInactiveObjectStartAndStopCallBackAtOnceAndNothingMoves) {
    Run("reel:Init(); reel.Endcallback = recorder('endcb')");
    // With the object inactive, a start does not wait for full speed and a stop does not wait for
    // the grid: both call back inside the Lua call itself.
    reelObject->SetActive(false);
    EXPECT_EQ(Eval("reel:StartRoll(recorder('start'))"), "true");
    EXPECT_EQ(Calls(), Strings{"start(SceneObject)"});
    EXPECT_FALSE(reel->Rolling());
    EXPECT_EQ(Eval("reel:EndRoll(recorder('end'))"), "true");
    EXPECT_EQ(Calls(), (Strings{"start(SceneObject)", "end(SceneObject)", "endcb()"}));
    // The start on the inactive object left one stop to be claimed, although Rolling() is false.
    // The first EndRoll takes it, so a second has nothing to end.
    EXPECT_EQ(Eval("reel:EndRoll(recorder('end'))"), "false") << "the pending stop was used";
    EXPECT_EQ(Shown(), (Floats{100, 0, -100, 200}));
}

TEST_F(SlotRollTest, InitOnASpinningReelDropsThePendingCallbacksUncalled) {
    Run("reel:Init(); reel.Endcallback = recorder('endcb')");
    // Taken after Endcallback is set, so that function is part of the count. Init must release the
    // start and stop functions and keep this one.
    const int64_t before = LiveRefs();
    Run("reel:StartRoll(recorder('start')); reel:EndRoll(recorder('end'), 0.25)");
    Step(2, kDt);
    Run("reel:Init()");
    EXPECT_FALSE(reel->Rolling());
    EXPECT_EQ(LiveRefs(), before) << "start and stop functions released";
    // Frames after the Init show that no part of the old stop lives on: nothing moves and no
    // function is called late.
    Step(40, kDt);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(Shown(), (Floats{100, 0, -100, 200}));
}

TEST_F(SlotRollTest, ReferenceModeCallsWithTheIndexAndTheListName) {
    // Each item gets a reference component of its own, which the reel takes the transforms of.
    for (size_t k = 0; k < items.size(); ++k) {
        auto* r = items[k]->sceneObject()->AddComponent<view::ReferenceComponent>();
        SetGlobal("r" + std::to_string(k), r);
    }
    // ScrollItem is emptied so that its four entries afterwards can only come from the references.
    // The callback then gets an index counted from 0 in place of a transform, while the fill's
    // counter still runs from 1.
    Run("reel.ScrollRefItem = {r0, r1, r2, r3}; reel.ScrollItem = {}; reel:Init(rolls('roll'))");
    EXPECT_EQ(Calls(), (Strings{"roll(0,1,AllReelRef)", "roll(1,2,AllReelRef)", "roll(2,3,AllReelRef)",
                                "roll(3,4,AllReelRef)", "roll(3,0,AllReelRef)"}));
    EXPECT_EQ(Eval("#reel.ScrollItem"), "4") << "rebuilt from the references";
    EXPECT_EQ(Shown(), (Floats{100, 0, -100, 200}));
}

TEST_F(SlotRollTest, AnItemHeightThatIsNotPositiveRefusesInitWithAnError) {
    // Infinity and NaN are here because a plain test for zero or less would let them through.
    for (float h : {0.0f, -100.0f, std::numeric_limits<float>::infinity(), std::nanf("")}) {
        SCOPED_TRACE("height " + std::to_string(h));
        log->Clear();
        // Changing the first item alone is enough for Init to refuse. The cast is used unchecked
        // because the template makes each item a UiRect.
        dynamic_cast<ui::UiRect*>(items[0])->SetSizeDelta({80, h});
        Run("reel:Init(rolls('roll'))");
        EXPECT_FALSE(reel->IsInit());
        EXPECT_EQ(log->Texts(LogType::Error).size(), 1u);
        EXPECT_TRUE(log->Contains("is not a positive number"));
        EXPECT_TRUE(Calls().empty()) << "no item was laid out";
        Run("reel:StartRoll()");
        Step(2, kDt);
        // I1 was not laid out, so it is still at the 0 it has from the template, even though the
        // reel has been started.
        EXPECT_EQ(Shown()[1], 0) << "nothing moves";
        // StartRoll is accepted without items, so EndRoll finds a rolling reel it cannot bring to
        // the grid and raises an error instead of returning false.
        EXPECT_NE(ErrorOf("reel:EndRoll()").find("has no items"), std::string::npos);
    }
}

TEST_F(SlotRollTest, EndRollOnARollingReelWithNoItemsRaisesALuaError) {
    // A reel added straight to an object has no items and has not been through Init, yet it can be
    // started.
    auto* bare = MakeRect("Bare", {0, 0, 100, 100})->sceneObject()->AddComponent<SlotRoll>();
    SetGlobal("bare", bare);
    EXPECT_EQ(Eval("bare:StartRoll()"), "true");
    EXPECT_NE(ErrorOf("bare:EndRoll(recorder('end'))").find("has no items"), std::string::npos);
}

TEST_F(SlotRollTest, PhasesWithSpeedsThatCannotFinishTakeTheirWholeDistanceInOneFrame) {
    struct Case {
        const char* setup;
        const char* stop;
        int frames;
        Floats rest;
    };
    const Case cases[] = {
        // travel, overshoot, return, completion
        {"reel.LastTime = -1", "reel:EndRoll(nil, 0, 0, 0.125)", 1 + 1 + 8 + 1, {100, 0, -100, 200}},
        {"reel.LastTime = 0", "reel:EndRoll(nil, 0, 0, 0.125)", 1 + 1 + 8 + 1, {100, 0, -100, 200}},
        {"reel.EndPingPongTime = -0.2", "reel:EndRoll(nil, 0.25)", 16 + 2 + 1 + 1, {100, 0, -100, 200}},
        {"reel.EndPingPongTime = 0", "reel:EndRoll(nil, 0.25)", 16 + 2 + 1 + 1, {100, 0, -100, 200}},
        // -5 rows against 4 to the edge: no travel and a speed below 0 for the overshoot
        {"", "reel:EndRoll(nil, 0.25, -5, 0.125)", 1 + 8 + 1, {100, 0, -100, 200}},
        {"reel.SpringbackDis = 0", "reel:EndRoll(nil, 0.25)", 16 + 1, {100, 0, -100, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setup) + "; " + c.stop);
        // The cases share one reel, so the settings are put back before each one; otherwise a
        // LastTime of -1 would carry over into the cases after it.
        Run("reel.LastTime = 0.3; reel.EndPingPongTime = 0.2; reel.SpringbackDis = 50; reel:Init()");
        Run(c.setup);
        Run("reel:StartRoll()");
        Run(c.stop);
        // With no usable travel time, the 400 of travel and the 50 of overshoot take one frame
        // each, and the return keeps its own 0.125 s. With -5 rows the distance is 4 - 5 = -1 row,
        // so the travel takes no frame at all. A SpringbackDis of 0 removes both overshoot and
        // return.
        EXPECT_EQ(RunToRest(), c.frames);
        EXPECT_EQ(Shown(), c.rest);
    }
}

TEST_F(SlotRollTest, SeveralRowsInOneFrameReportOneJumpEachInOrder) {
    Run("reel:Init(rolls('roll'))");
    ClearCalls();
    Run("reel:StartRoll(); reel:EndRoll(nil, 0.25, 2)");
    // Two extra rows make the distance 6 * 100, and one frame as long as the stop covers it. A row
    // passes the edge at each 100, so six jumps are due at once and must be reported from the
    // nearest to the edge onwards.
    Step(1, 0.25f);  // the whole 600 in one frame
    EXPECT_EQ(Calls(), (Strings{"roll(I2,-1)", "roll(I1,-2)", "roll(I0,-3)", "roll(I3,-4)", "roll(I2,-5)", "roll(I1,-6)"}));
    EXPECT_EQ(Shown(), (Floats{-100, 200, 100, 0}));
}

TEST_F(SlotRollTest, TheTeardownAndTheReelsDestructionReleaseEveryFunctionItHolds) {
    const int64_t baseline = LiveRefs();
    Run("reel:Init(rolls('roll')); reel.Endcallback = recorder('endcb'); reel:StartRoll(recorder('start'));"
        "reel:EndRoll(recorder('end'))");
    // One reference each for the item callback, Endcallback, the start function and the stop
    // function.
    EXPECT_EQ(LiveRefs(), baseline + 4);
    Run("refs:ClearAllLuaFunction()");
    EXPECT_EQ(LiveRefs(), baseline) << "the view's teardown reaches the reel";

    Run("reel:Init(rolls('roll')); reel.Endcallback = recorder('endcb'); reel:StartRoll(recorder('start'))");
    EXPECT_EQ(LiveRefs(), baseline + 3);
    // Destruction takes effect in the next frame, so the count is read only after a Step.
    engine->Destroy(reelObject);
    Step();
    EXPECT_EQ(LiveRefs(), baseline) << "nothing stays behind a destroyed reel";
}

TEST_F(SlotRollTest, AnyFrameTimesAndStopMomentsEndOnTheGridWithTheJumpsNumberedFromMinusOne) {
    // Uneven frame times (a long one now and then), stops at different moments of the start and the full
    // speed, and different row counts; a fixed seed keeps the runs the same every time.
    std::mt19937 random(29);
    std::uniform_real_distribution<float> frame(0.004f, 0.04f);
    std::uniform_int_distribution<int> framesBeforeStop(0, 60), rows(0, 6);
    // Init runs once for all twenty runs, so each run starts from the item order the last one
    // left.
    Run("reel:Init(rolls('roll'))");
    for (int run = 0; run < 20; ++run) {
        // The two draws must stay in this order: they share one generator, and swapping them would
        // change each later run.
        const int before = framesBeforeStop(random), endNum = rows(random);
        SCOPED_TRACE("run " + std::to_string(run) + ": stop after " + std::to_string(before) + " frames, " +
                     std::to_string(endNum) + " rows");
        // About one frame in ten lasts 0.3 s, longer than the whole 0.2 s travel, so a stop can
        // have all its jumps in a single frame.
        auto dt = [&] { return random() % 10 == 0 ? 0.3f : frame(random); };
        Run("reel:StartRoll(recorder('start'))");
        for (int f = 0; f < before; ++f) Step(1, dt());
        // Drops the start call and the free-spin jumps numbered 0, so that what is left belongs to
        // the stop alone.
        ClearCalls();
        ASSERT_EQ(Eval("reel:EndRoll(recorder('end'), 0.2, " + std::to_string(endNum) + ", 0.1)"), "true");
        int frames = 0;
        while (reel->Rolling() && frames < 500) {
            Step(1, dt());
            ++frames;
        }
        ASSERT_FALSE(reel->Rolling()) << "the stop ends";
        const Strings calls = Calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "end(SceneObject)");
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "end(SceneObject)"), 1);
        int jump = 0;
        for (const std::string& call : calls) {
            // The stop function's own entry is in the same list and carries no number.
            if (call.rfind("roll(", 0) != 0) continue;
            EXPECT_EQ(call.substr(call.find(',') + 1), std::to_string(--jump) + ")") << "consecutive from -1";
        }
        EXPECT_EQ(-jump, 4 + endNum) << "every item once, then one more per row";
        Floats rest = Shown();
        std::sort(rest.begin(), rest.end());
        const Floats grid{-100, 0, 100, 200};
        for (size_t i = 0; i < grid.size(); ++i) EXPECT_NEAR(rest[i], grid[i], 1e-3) << "on the grid";
    }
}
