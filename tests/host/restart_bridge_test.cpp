// A restart while tweens and a skeleton state carry functions of the old world: the registries keep no
// reference of it, the tweens run on calling nothing of it, and the new world's functions work.
#include <gtest/gtest.h>

#include <memory>

#include "engine/media/skeleton.h"
#include "script/env.h"
#include "scriptutil/util.h"
#include "tests/host/host_fixture.h"

namespace hosttest {
namespace {

// Starts a tween and an animation state with Lua callbacks in one world, restarts the host while
// the tween is under way, then repeats the start in the next world. The callbacks print the number
// of the world that made them, so the log tells a call into the disposed world from a call into
// the live one. The callback registries of scriptutil::Util are static, so the test clears them on
// entry and the fixture clears them again on destruction.
constexpr const char* kEntry = "Assets/Games/PreDownLoad/SuperRes/Lua/EntryPoint.lua";

// Start copies WORLD into a local, so its functions go on printing the number of the world that
// made them. The test must therefore set WORLD and state before it calls Start.
constexpr const char* kEntryScript = R"(
EvtMgr = { Send = function() end }
Util = Native.Util
function Start(state)
    calls = {}
    local world = WORLD
    local function note(s) calls[#calls + 1] = s ; print('called ' .. s .. ' of world ' .. world) end
    tw = Util.To(0, 1, 1, function() note('update') end, function() note('complete') end)
    Util.DoTweenOnUpdate(tw, function() note('step') end)
    Util.DoTweenOnKill(tw, function() note('kill') end)
    Util.AnimationStateStart(state, function() note('start') end)
end
)";

class RestartBridgeTest : public HostFixture {
protected:
    // Runs before HostFixture's destructor. The registries are static and would otherwise carry
    // this test's functions into the next one.
    ~RestartBridgeTest() override { scriptutil::Util::RemoveAllUtilLuaCallBack(); }
    bool AnyOf(uint64_t generation) {
        for (const auto& [key, list] : scriptutil::Util::UtilLuaCallBack)
            for (const auto& f : list)
                if (f.generation() == generation) return true;
        for (const auto& [key, f] : scriptutil::Util::UtilUpdateLuaCallBack)
            if (f.generation() == generation) return true;
        return false;
    }
};

TEST_F(RestartBridgeTest, ARestartMidTweenLeavesNoReferenceOfTheOldWorld) {
    scriptutil::Util::RemoveAllUtilLuaCallBack();
    WriteContent(kEntry, kEntryScript);
    Launch();
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    auto data = std::make_shared<engine::SkeletonData>();
    data->AddAnimation("idle", 1);
    auto state = std::make_shared<engine::AnimationState>(data.get());
    main->LuaState()->SetGlobal("state", static_cast<engine::Object*>(state.get()));
    main->LuaState()->SetGlobal("WORLD", static_cast<int64_t>(main->LuaState()->generation()));
    Lua("Start(state)");
    Step(10);
    ASSERT_NE(LuaText("table.concat(calls, ' ')"), "");

    // Keeps the Env object alive past the restart, so that its disposal and its reference count
    // can still be read.
    std::shared_ptr<script::Env> old = main->SharedLuaState();
    const uint64_t oldGeneration = old->generation();
    // Without a registered function at this point, the same check after the restart would prove
    // nothing.
    ASSERT_TRUE(AnyOf(oldGeneration));
    main->ReStart = true;
    Step();
    ASSERT_TRUE(old->IsDisposed());
    EXPECT_EQ(old->LiveRefCount(), 0) << "released before the world was disposed";
    EXPECT_FALSE(AnyOf(oldGeneration));
    log->Clear();

    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    main->LuaState()->SetGlobal("state", static_cast<engine::Object*>(state.get()));
    main->LuaState()->SetGlobal("WORLD", static_cast<int64_t>(main->LuaState()->generation()));
    Lua("Start(state)");
    Step(90);  // both tweens to their ends
    // Setting the animation fires the start function, which is why start follows complete and kill
    // in calls.
    state->SetAnimation(0, "idle", false);
    const std::string oldWorld = "of world " + std::to_string(oldGeneration);
    for (const auto& line : log->Texts()) EXPECT_EQ(line.find(oldWorld), std::string::npos) << line;
    EXPECT_NE(LuaText("table.concat(calls, ' ')").find("complete kill start"), std::string::npos);
    EXPECT_TRUE(log->Contains("called complete of world " + std::to_string(main->LuaState()->generation())));
    EXPECT_TRUE(log->Contains("called kill of world " + std::to_string(main->LuaState()->generation())));
    EXPECT_TRUE(log->Contains("called start of world " + std::to_string(main->LuaState()->generation())));
}

}  // namespace
}  // namespace hosttest
