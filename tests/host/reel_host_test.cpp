// The slot reels in the host's world: Lua adds them by name, spins and stops a drum through its bindings,
// and the view's teardown takes the flat reel's functions.
#include <gtest/gtest.h>

#include "engine/scene_object.h"
#include "script/env.h"
#include "tests/host/host_fixture.h"

namespace hosttest {
namespace {

constexpr const char* kEntry = "Assets/Games/PreDownLoad/SuperRes/Lua/EntryPoint.lua";

class ReelHostTest : public HostFixture {};

}  // namespace

TEST_F(ReelHostTest, LuaSpinsADrumAndTheViewsTeardownTakesTheReelsFunctions) {
    WriteContent(kEntry, "");
    Launch();
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    auto* view = engine::SceneObject::Create("View");
    auto* drum = engine::SceneObject::Create("Drum", view->transform());
    engine::SceneObject::Create("A", drum->transform());
    engine::SceneObject::Create("B", drum->transform());
    main->LuaState()->SetGlobal("view", view);
    main->LuaState()->SetGlobal("drumObject", drum);
    // The baseline is read after both globals are set and before the script stores a function, so
    // the later differences count only what the components took hold of.
    const int64_t before = main->LuaState()->LiveRefCount();
    Lua(R"(
        refs = view:AddComponent("ReferenceComponent")
        drum = drumObject:AddComponent("SlotRoll3D")
        drum.ScrollItem = {drumObject.transform:GetChild(0), drumObject.transform:GetChild(1)}
        drum.Startcurve = {{0, 1}}
        drum.Endcallback = function() print("stopped") end
        drum:Init(function(t, n) print("roll " .. t.sceneObject.name .. " " .. n) end)
        print("start " .. tostring(drum:StartRoll()) .. " stop " .. tostring(drum:EndRoll(nil, 0.1)))
        reel = view:AddComponent("SlotRoll")
        reel.Endcallback = function() end
        print("speed " .. reel.Speed)
    )");
    // The end callback prints from a later step, not from EndRoll itself, so the test steps on,
    // with 60 as the limit, until the text is in the log.
    ASSERT_TRUE(StepUntil([&] { return log->Contains("stopped"); }, 60));
    // These lines are looked up one by one, so their order in the log is not checked.
    for (const char* line : {"roll A 1", "roll B 2", "roll B 0", "start true stop true", "speed -3000.0", "roll A -1",
                             "roll B -2"})
        EXPECT_TRUE(log->Contains(line)) << line;
    // The three are the function given to Init, the drum's Endcallback and the reel's Endcallback.
    // Clearing through refs on the view releases the reel's one, which leaves two. The drum sits
    // on a child object and gives up its pair only when its own ClearAllLuaFunction runs.
    EXPECT_EQ(main->LuaState()->LiveRefCount(), before + 3);
    Lua("refs:ClearAllLuaFunction()");
    EXPECT_EQ(main->LuaState()->LiveRefCount(), before + 2) << "the drum keeps its two";
    Lua("drum:ClearAllLuaFunction()");
    EXPECT_EQ(main->LuaState()->LiveRefCount(), before);
}

}  // namespace hosttest
