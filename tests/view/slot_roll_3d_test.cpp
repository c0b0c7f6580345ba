// The drum reel, frame by frame with a fixed dt of 1/64 s: six items on half a cylinder, stops from rest
// that turn the drum back onto its angles with every jump reported in order, one item, a negative row
// count, the radius, and its Lua functions, which the view's teardown leaves and its destruction takes.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "engine/scene_object.h"
#include "engine/transform.h"
#include "tests/support/lua_ui_fixture.h"
#include "view/reference_component.h"
#include "view/slot_roll_3d.h"

using namespace engine;
using view::SlotRoll3D;

namespace {

// A power of two, so frame times add up without rounding: 0.5 s is exactly 32 frames and 0.125 s
// exactly 8. The frame counts checked below rely on that.
constexpr float kDt = 1.0f / 64.0f;

// rolls(name) builds a callback that logs the item's own name, where recorder's entries show only
// the type, as in "end(SceneObject)". math.type gives nil for anything but a number, so an object
// is logged through its sceneObject and a plain number as itself.
constexpr const char* kRolls = R"lua(
    function rolls(name)
        return function(a, n, list)
            local who = math.type(a) and tostring(a) or a.sceneObject.name
            __calls[#__calls + 1] = name .. "(" .. who .. "," .. tostring(n) .. (list and ("," .. list) or "") .. ")"
        end
    end
)lua";

using Floats = std::vector<float>;

class SlotRoll3DTest : public testsupport::LuaUiFixture {
protected:
    // The drum hangs below the object that carries the ReferenceComponent, which lets the last
    // test call the view's sweep and see whether it reaches a child.
    SlotRoll3DTest() {
        view = SceneObject::Create("View");
        refs = view->AddComponent<view::ReferenceComponent>();
        drumObject = SceneObject::Create("Drum", view->transform());
        drum = drumObject->AddComponent<SlotRoll3D>();
        drum->Startcurve = AnimationCurve({{0, 1, 0, 0}});  // full speed at once
        SetGlobal("drum", drum);
        SetGlobal("refs", refs);
        Run(kRolls);
    }
    // Call it before drum:Init, which lays out what ScrollItem holds. The x of 2 is there for
    // ExpectPlaced to find unchanged.
    void AddItems(int n) {
        for (int k = 0; k < n; ++k) {
            auto* item = SceneObject::Create("I" + std::to_string(k), drumObject->transform());
            item->transform()->SetLocalPosition({2, 0, 0});
            items.push_back(item->transform());
            drum->ScrollItem.emplace_back(item->transform());
        }
    }
    Floats Angles() const {
        Floats out;
        for (size_t k = 0; k < items.size(); ++k) out.push_back(drum->ItemValue(static_cast<int>(k)));
        return out;
    }
    // The limit keeps a drum that never rests from hanging the test; the frame count then fails
    // the comparison instead.
    int RunToRest(int limit = 1000) {
        int frames = 0;
        while (drum->Rolling() && frames < limit) {
            Step(1, kDt);
            ++frames;
        }
        return frames;
    }
    // Each item stands on the circle of radius r at its angle, turned to face outwards.
    void ExpectPlaced(float r) {
        for (size_t k = 0; k < items.size(); ++k) {
            SCOPED_TRACE("item " + std::to_string(k));
            // Angle 0 is the front at z = -r, 90 the top and -90 the bottom: with r = 3, an item
            // at 30 stands at y = 1.5, z = -2.6.
            const double a = drum->ShownValue(static_cast<int>(k)) * std::numbers::pi / 180;
            const Vector3 p = items[k]->localPosition();
            EXPECT_EQ(p.x, 2) << "the first item's x";
            EXPECT_NEAR(p.y, std::sin(a) * r, 1e-4);
            EXPECT_NEAR(p.z, -std::cos(a) * r, 1e-4);
            const Vector3 facing = items[k]->localRotation() * Vector3{0, 0, -1};
            EXPECT_NEAR(facing.x, 0, 1e-5);
            EXPECT_NEAR(facing.y, std::sin(a), 1e-5);
            EXPECT_NEAR(facing.z, -std::cos(a), 1e-5);
        }
    }

    SceneObject* view;
    view::ReferenceComponent* refs;
    SceneObject* drumObject;
    SlotRoll3D* drum;
    // Parallel to drum->ScrollItem: index k means the same item in both.
    std::vector<Transform*> items;
};

}  // namespace

// 180 / 6 gives the 30 degrees. The sixth item would stand at -90, the bottom, and is moved to 90,
// so it is reported twice: as 6 when laid out, then as 0 for the jump.
TEST_F(SlotRoll3DTest, SixItemsStandThirtyDegreesApartWithTheLowestWaitingAtTheTop) {
    AddItems(6);
    Run("drum:Init(rolls('roll'))");
    EXPECT_EQ(Angles(), (Floats{60, 30, 0, -30, -60, 90}));
    EXPECT_EQ(Calls(), (Strings{"roll(I0,1)", "roll(I1,2)", "roll(I2,3)", "roll(I3,4)", "roll(I4,5)", "roll(I5,6)",
                                "roll(I5,0)"}));
    ExpectPlaced(3);
}

TEST_F(SlotRoll3DTest, StopFromRestTurnsHalfADrumPlusRowsAndEndsOnTheAngles) {
    struct Case {
        int endNum;
        // For EndNum 0, 180 degrees in 32 frames is 5.625 a frame, so one frame covers the 5; for
        // -8, 60 degrees is 1.875 a frame, which takes three.
        int overshootFrames;  // 5 degrees at the travel's speed
        Strings jumps;
        Floats rest;
    };
    const Case cases[] = {
        {0, 1, {"roll(I4,-1)", "roll(I3,-2)", "roll(I2,-3)", "roll(I1,-4)", "roll(I0,-5)", "roll(I5,-6)"},
         {60, 30, 0, -30, -60, 90}},
        {1, 1, {"roll(I4,-1)", "roll(I3,-2)", "roll(I2,-3)", "roll(I1,-4)", "roll(I0,-5)", "roll(I5,-6)", "roll(I4,-7)"},
         {30, 0, -30, -60, 90, 60}},
        // the rows stay inside the absolute value: |90 + 90 - 8 * 30| = 60 forwards
        {-8, 3, {"roll(I4,-1)", "roll(I3,-2)"}, {0, -30, -60, 90, 60, 30}},
    };
    AddItems(6);
    // Init runs again for each case, putting the angles back and restarting the row numbers, so
    // the first jump is always -1.
    for (const Case& c : cases) {
        SCOPED_TRACE("EndNum " + std::to_string(c.endNum));
        Run("drum.SpringbackAngle = 5; drum:Init(rolls('roll')); drum.Endcallback = recorder('endcb')");
        ClearCalls();
        Run("drum:StartRoll(recorder('start'))");
        // No frame passes between StartRoll and EndRoll, and the exact call lists below hold no
        // "start" entry: a stop asked for this early leaves that callback uncalled.
        ASSERT_EQ(Eval("drum:EndRoll(recorder('end'), 0.5, " + std::to_string(c.endNum) + ", 0.125)"), "true");
        // 32 frames of travel at distance / 0.5 s; the overshoot, 8 frames back, the completion.
        Step(32, kDt);
        EXPECT_EQ(Calls(), c.jumps) << "the jump at exactly -90 comes in its frame";
        // The angles are already final here, though the overshoot and the way back are still to
        // come.
        EXPECT_EQ(Angles(), c.rest);
        EXPECT_EQ(RunToRest(), c.overshootFrames + 8 + 1);
        Strings expected = c.jumps;
        expected.insert(expected.end(), {"end(SceneObject)", "endcb()"});
        EXPECT_EQ(Calls(), expected);
        // Compared exactly, so the spring back may leave no rounding residue in the shown angles.
        for (size_t k = 0; k < items.size(); ++k) EXPECT_EQ(drum->ShownValue(static_cast<int>(k)), c.rest[k]);
        ExpectPlaced(3);
    }
}

// One item has a spacing of 180, which puts it at -90 and wraps it at once, hence the second call
// with 0.
TEST_F(SlotRoll3DTest, OneItemStartsAtTheBottomAndWrapsToTheTop) {
    AddItems(1);
    Run("drum:Init(rolls('roll'))");
    EXPECT_EQ(Angles(), Floats{90});
    EXPECT_EQ(Calls(), (Strings{"roll(I0,1)", "roll(I0,0)"}));
}

TEST_F(SlotRoll3DTest, ANewRadiusShowsAtTheNextPlacement) {
    AddItems(6);
    // Setting ItemR moves nothing by itself: the items keep radius 3 until a rolling frame places
    // them again.
    Run("drum:Init(); drum.ItemR = 5");
    ExpectPlaced(3);
    Run("drum:StartRoll()");
    Step(1, kDt);
    ExpectPlaced(5);
}

TEST_F(SlotRoll3DTest, AMissingCurveLogsTheReelsErrorAndMovesNothing) {
    AddItems(6);
    drum->Startcurve = {};
    Run("drum:Init(); drum:StartRoll()");
    Step(2, kDt);
    // One error for each of the two frames, since the roll stays pending without a curve.
    EXPECT_EQ(log->Count("缺少转轮开始曲线!!!!!!!!!!!!!!!!!!!!!!!!!!"), 2u);
    EXPECT_EQ(Angles(), (Floats{60, 30, 0, -30, -60, 90}));
}

TEST_F(SlotRoll3DTest, TheViewsTeardownLeavesItsFunctionsAndItsOwnClearOrDestructionTakesThem) {
    AddItems(6);
    const int64_t baseline = LiveRefs();
    Run("drum:Init(rolls('roll')); drum.Endcallback = recorder('endcb'); drum:StartRoll(recorder('start'))");
    // Three references: the roll function, Endcallback and the start callback. The second round
    // below never calls StartRoll and so holds two.
    EXPECT_EQ(LiveRefs(), baseline + 3);
    Run("refs:ClearAllLuaFunction()");
    EXPECT_EQ(LiveRefs(), baseline + 3) << "the sweep does not reach the drum";
    Run("drum:ClearAllLuaFunction()");
    EXPECT_EQ(LiveRefs(), baseline);

    Run("drum:Init(rolls('roll')); drum.Endcallback = recorder('endcb')");
    EXPECT_EQ(LiveRefs(), baseline + 2);
    engine->Destroy(drumObject);
    Step();
    EXPECT_EQ(LiveRefs(), baseline);
}
