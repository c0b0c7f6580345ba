// A thousand restarts of a world that fills every slot the host has: afterwards nothing of an old world
// is held and the Lua memory of a world stays where it was after the first restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "host/test_log.h"
#include "script/env.h"
#include "scriptutil/timer_manager.h"
#include "services/sdk_util.h"
#include "tests/host/host_fixture.h"

namespace hosttest {
namespace {

constexpr const char* kEntry = "Assets/Games/PreDownLoad/SuperRes/Lua/EntryPoint.lua";
constexpr int kRestarts = 1000;

constexpr const char* kEntryScript = R"(
ON = {}
EvtMgr = { Send = function(name, ...) local h = ON[name]; if h then h(...) end end }
local frames = 0
function SetDeltaTime(dt) frames = frames + 1 end
local tick = function() if WANT_RESTART then WANT_RESTART = false; Main.ReStart = true end end
Main:AddUpdate(tick)
Main:AddUpdate(tick)
Main:AddUpdate(function() frames = frames + 1 end)
-- Countdowns that end over and over, also across restarts.
ON.OnCutDownTimeEnd = function(name) Main.CutDownTime[name] = 0.05 end
Main.CutDownTime["hygiene.short"] = 0.05
Main.CutDownTime["hygiene.long"] = 0.5
function Waiter() end
-- Timers of every kind in every world; the entries that the last world's timers left are stopped first.
Timer:StopAllTimer()
TICKS = 0
Timer:AddTimerEvent(0.01, function() TICKS = TICKS + 1 end, Waiter, -1)
Timer:AddTimerEvent(0.01, Waiter, Waiter, 1)
Timer:AddTimerEvent(1000, Waiter, Waiter, 3)
Timer:StopTimer(Timer:AddTimerEvent(0.01, Waiter, Waiter, -1))
Timer:AddTimerEvent(0, function() Timer:AddTimerEvent(0.01, Waiter, Waiter, 2) end, nil, -1)
Net.OnConnected = Waiter
Net.OnDisconnected = Waiter
Net.OnMsgRec = function(message) end
HELD = { Main, UIRoot, Main.CutDownTime, Main.LuaState, Net, Timer, GameUpdate, Updateobj }
)";

class RestartHygieneTest : public HostFixture {
protected:
    // What Lua cannot reach yet: the waiter registry.
    void FillNativeSlots() {
        script::Env& env = *main->LuaState();
        main->MainLuaCallBack[1].push_back(env.GetGlobalFunction("Waiter"));
        main->MainLuaCallBack[2].push_back(env.GetGlobalFunction("Waiter"));
    }

    // Every function reference the host holds belongs to the current world.
    void ExpectOnlyCurrentReferences() {
        const uint64_t now = main->LuaState()->generation();
        for (const auto& f : main->_updateLuaFunc) EXPECT_EQ(f.generation(), now);
        EXPECT_EQ(main->_setDeltaTime.generation(), now);
        for (const auto& [key, list] : main->MainLuaCallBack)
            for (const auto& f : list) EXPECT_EQ(f.generation(), now);
        for (const scriptutil::TimerInfo& t : main->Timer->timersInOrder()) {
            if (!t.function.IsEmpty()) {
                EXPECT_EQ(t.function.generation(), now);
            }
            if (!t.Endfunction.IsEmpty()) {
                EXPECT_EQ(t.Endfunction.generation(), now);
            }
        }
        EXPECT_EQ(main->UILog->LuaState, main->SharedLuaState());
        EXPECT_EQ(services::SDKUtil::LuaState, main->SharedLuaState());
    }

    double CollectedMemoryKB() {
        Lua("collectgarbage('collect')");
        return main->LuaState()->MemoryKB();
    }
};

TEST_F(RestartHygieneTest, AThousandRestartsLeaveNothingOfOldWorlds) {
    WriteContent(kEntry, kEntryScript);
    Launch();
    ASSERT_TRUE(StepUntil([&] { return Started(); }));

    double baselineKB = 0, lowestKB = 0, highestKB = 0;
    size_t baselineObjects = 0, baselineHandles = 0, baselineTimers = 0;
    for (int restart = 1; restart <= kRestarts; ++restart) {
        SCOPED_TRACE(restart);
        FillNativeSlots();
        Step(3);  // let the countdowns, update functions and timers run
        ASSERT_GT(LuaInteger("TICKS"), 0);
        std::shared_ptr<script::Env> old = main->SharedLuaState();
        ASSERT_GT(old->LiveRefCount(), 0);

        // Half the requests come from an update function, half from outside the frame.
        if (restart % 2) Lua("WANT_RESTART = true");
        else main->ReStart = true;
        log->Clear();
        Step();
        ASSERT_TRUE(old->IsDisposed());
        ASSERT_EQ(old->LiveRefCount(), 0);  // the host released all it held before disposing
        std::weak_ptr<script::Env> oldWorld = old;
        old.reset();

        ASSERT_TRUE(StepUntil([&] { return Started(); }));
        // Nothing keeps the old world once the new one exists (SDKUtil holds it until the next Init).
        ASSERT_TRUE(oldWorld.expired());
        ExpectOnlyCurrentReferences();
        if (HasFailure()) return;

        const double kb = CollectedMemoryKB();
        if (restart == 1) {
            baselineKB = lowestKB = highestKB = kb;
            baselineObjects = engine->ObjectCount();
            baselineHandles = content->LiveHandleCount();
            baselineTimers = main->Timer->timersInOrder().size();
            continue;
        }
        ASSERT_NEAR(kb, baselineKB, baselineKB * 0.05);
        lowestKB = std::min(lowestKB, kb);
        highestKB = std::max(highestKB, kb);
        ASSERT_EQ(engine->ObjectCount(), baselineObjects);
        ASSERT_EQ(content->LiveHandleCount(), baselineHandles);
        // Ended timers of old worlds do not pile up.
        ASSERT_EQ(main->Timer->timersInOrder().size(), baselineTimers);
    }
    RecordProperty("LuaMemoryKB", std::to_string(baselineKB));
    RecordProperty("LuaMemoryKBRange", std::to_string(lowestKB) + ".." + std::to_string(highestKB));
}

}  // namespace
}  // namespace hosttest
