// The timer service as Lua uses it: when ticks and end functions run, the order of queued stops, ticks
// and additions within one update, pauses and resets, clearing, errors, and the release of every
// function it held.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "scriptutil/timer_manager.h"
#include "tests/scriptutil/lua_world.h"
#include "tests/support/engine_fixture.h"

using scriptutil::TimerManager;

namespace {

class TimerTest : public testsupport::EngineFixture {
protected:
    TimerTest() {
        timer = engine::SceneObject::Create("Main")->AddComponent<TimerManager>();
        lua.env->SetGlobal("Timer", timer);
        // Calls are logged as "<what>@<update>"; the update number is set before each update.
        lua.Run(R"(
            U = 0
            log = {}
            function note(s) log[#log + 1] = s .. "@" .. U end
            function f(id) note("f") end
            function e(id) note("e") end
        )");
        baseRefs = lua.env->LiveRefCount();
    }

    // Runs updates (the number Lua sees goes on from the last one) of dt seconds each.
    void Update(int count, float dt) {
        for (int i = 0; i < count; ++i) {
            lua.Run("U = U + 1");
            timer->Advance(dt);
        }
    }
    std::string Log() { return lua.Eval("table.concat(log, ' ')"); }
    int64_t HeldRefs() { return lua.env->LiveRefCount() - baseRefs; }
    int64_t IdOf(const std::string& global) { return std::stoll(lua.Eval(global)); }

    scriptutiltest::LuaWorld lua;
    TimerManager* timer = nullptr;
    int64_t baseRefs = 0;
};

// Added before update 1, which puts it in the table; update 2 is the first to add time.
TEST_F(TimerTest, WhenTicksAndEndFunctionsRun) {
    const struct {
        const char* add;
        float dt;
        int updates;
        const char* expected;
    } cases[] = {
        {"1.0, f", 0.25f, 8, "f@5"},
        {"0.5, f, e, 3", 0.25f, 10, "f@3 f@5 f@7 e@7"},
        {"0.5, f, e, -1", 0.25f, 10, "f@3 f@5 f@7 f@9"},
        {"0.5, f, e, 0", 0.25f, 6, "f@3 e@3"},
        {"0.5, f, e, 1", 0.25f, 6, "f@3 e@3"},
        // Ten 0.1 s frames in 32-bit floats reach 1.0 on the tenth.
        {"1.0, f", 0.1f, 12, "f@11"},
        // The overshoot is dropped: 1.2 s, 2.4 s, 3.6 s.
        {"1.0, f, e, 3", 0.3f, 14, "f@5 f@9 f@13 e@13"},
        {"0, f, e, 3", 0.25f, 6, "f@2 f@3 f@4 e@4"},
        {"-1, f, nil, 2", 0.25f, 6, "f@2 f@3"},
        // At most once per update, whatever the frame time.
        {"1.0, f, e, 3", 10.0f, 6, "f@2 f@3 f@4 e@4"},
        {"0.5, nil, e, 2", 0.5f, 5, "e@3"},
        {"0/0, f, e, 1", 0.25f, 8, ""},
        {"1/0, f, e, 1", 1e30f, 8, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.add);
        lua.Run(std::string("log = {}; U = 0; id = Timer:AddTimerEvent(") + c.add + ")");
        Update(c.updates, c.dt);
        EXPECT_EQ(Log(), c.expected);
        lua.Run("Timer:StopTimer(id)");
        Update(1, c.dt);
        EXPECT_TRUE(timer->timersInOrder().empty());
        EXPECT_EQ(HeldRefs(), 0);
    }
}

TEST_F(TimerTest, TheTickGetsItsIdAndAnEndedTimerStaysUntilStopped) {
    lua.Run("id = Timer:AddTimerEvent(1.0, function(got) seen = got; ty = math.type(got) end)");
    const int64_t id = IdOf("id");
    Update(5, 0.25f);
    EXPECT_EQ(IdOf("seen"), id);
    EXPECT_EQ(lua.Eval("ty"), "integer");
    const scriptutil::TimerInfo* ended = timer->Find(id);
    ASSERT_NE(ended, nullptr);
    EXPECT_TRUE(ended->release);
    EXPECT_EQ(ended->loopnumber, 0);
    EXPECT_EQ(HeldRefs(), 0) << "an ended timer holds no function";
    Update(20, 0.25f);
    EXPECT_NE(timer->Find(id), nullptr);
    lua.Run("Timer:StopTimer(id)");
    Update(1, 0.25f);
    EXPECT_EQ(timer->Find(id), nullptr);
}

TEST_F(TimerTest, StopsThenTicksThenAdditionsWithinOneUpdate) {
    // A fires every update; at update 3 its tick stops B (after it in the walk) and adds C.
    lua.Run(R"(
        A = Timer:AddTimerEvent(0, function()
            note("A")
            if U == 3 then Timer:StopTimer(B); C = Timer:AddTimerEvent(0, function() note("C") end, nil, -1) end
        end, nil, -1)
        B = Timer:AddTimerEvent(0, function() note("B") end, function() note("B-end") end, -1)
    )");
    Update(5, 0.1f);
    // B still ticks in update 3 (the stop waits), C joins at its end and ticks from update 4.
    EXPECT_EQ(Log(), "A@2 B@2 A@3 B@3 A@4 C@4 A@5 C@5");
    lua.Run("Timer:StopAllTimer()");
    Update(1, 0.1f);
    EXPECT_EQ(HeldRefs(), 0);
}

TEST_F(TimerTest, StopAndPauseInTheFrameOfTheAddition) {
    lua.Run("stopped = Timer:AddTimerEvent(0.5, f, e, 3); Timer:StopTimer(stopped)");
    lua.Run("paused = Timer:AddTimerEvent(0.5, function() note('p') end); Timer:PlayPausedTimer(paused, true)");
    lua.Run("Timer:ResetTimerLoop(paused, 5); Timer:ResetTimerTime(paused, 100)");
    EXPECT_EQ(timer->pendingStops(), 1u);
    Update(1, 0.25f);
    EXPECT_EQ(timer->pendingStops(), 1u) << "the stop waits for its timer to join the table";
    Update(10, 0.25f);
    // The stopped timer never ran; the pause and the resets came too early to matter.
    EXPECT_EQ(Log(), "p@3");
    EXPECT_EQ(timer->Find(IdOf("stopped")), nullptr);
    EXPECT_EQ(timer->pendingStops(), 0u);
    EXPECT_EQ(HeldRefs(), 0) << "the stopped timer's two functions went";
}

TEST_F(TimerTest, StopsOfUnknownIdsAreDropped) {
    lua.Run("id = Timer:AddTimerEvent(0.5, f, nil, -1)");
    Update(1, 0.25f);
    lua.Run("Timer:StopTimer(12345); Timer:StopTimer(id); Timer:StopTimer(id)");
    EXPECT_EQ(timer->pendingStops(), 3u);
    Update(1, 0.25f);
    EXPECT_EQ(timer->pendingStops(), 0u);
    EXPECT_TRUE(timer->timersInOrder().empty());
    // A stop of a removed timer, many times over, leaves nothing behind either.
    for (int i = 0; i < 1000; ++i) lua.Run("Timer:StopTimer(id)");
    Update(1, 0.25f);
    EXPECT_EQ(timer->pendingStops(), 0u);
}

TEST_F(TimerTest, StopAllTimerSparesAdditionsOfTheSameFrame) {
    lua.Run("a = Timer:AddTimerEvent(0.5, f, e, -1); b = Timer:AddTimerEvent(0.25, f)");
    Update(3, 0.25f);  // b has ended, a runs
    ASSERT_EQ(timer->timersInOrder().size(), 2u);
    lua.Run("Timer:StopAllTimer(); c = Timer:AddTimerEvent(0.25, function() note('c') end)");
    Update(2, 0.25f);
    ASSERT_EQ(timer->timersInOrder().size(), 1u);
    EXPECT_EQ(timer->timersInOrder()[0].id, IdOf("c"));
    lua.Run("log = {}; Timer:StopAllTimer()");
    Update(1, 0.25f);
    EXPECT_TRUE(timer->timersInOrder().empty());
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(HeldRefs(), 0);
}

TEST_F(TimerTest, PausesAndResets) {
    lua.Run("id = Timer:AddTimerEvent(1.0, f, e, 2)");
    Update(3, 0.25f);  // joined, then 0.5 s
    lua.Run("Timer:PlayPausedTimer(id, true)");
    Update(40, 0.25f);
    EXPECT_FLOAT_EQ(timer->Find(IdOf("id"))->time, 0.5f) << "a paused timer keeps its time";
    lua.Run("Timer:PlayPausedTimer(id, false)");
    Update(2, 0.25f);
    EXPECT_EQ(Log(), "f@45");
    // A reset of the time restarts the interval.
    Update(3, 0.25f);
    lua.Run("Timer:ResetTimerTime(id, 0)");
    Update(4, 0.25f);
    EXPECT_EQ(Log(), "f@45 f@52 e@52");
    // An ended timer stays ended, whatever its loop count becomes.
    lua.Run("Timer:ResetTimerLoop(id, 3); Timer:PlayPausedAllTimer(false)");
    Update(10, 0.25f);
    EXPECT_EQ(Log(), "f@45 f@52 e@52");
    EXPECT_TRUE(timer->Find(IdOf("id"))->release);
}

TEST_F(TimerTest, PauseAllTouchesTheTableOnly) {
    lua.Run("a = Timer:AddTimerEvent(0.25, function() note('a') end, nil, -1)");
    Update(1, 0.25f);
    lua.Run("b = Timer:AddTimerEvent(0.25, function() note('b') end, nil, -1); Timer:PlayPausedAllTimer(true)");
    Update(3, 0.25f);
    EXPECT_EQ(Log(), "b@3 b@4");
    lua.Run("Timer:PlayPausedAllTimer(false)");
    Update(1, 0.25f);
    EXPECT_EQ(Log(), "b@3 b@4 a@5 b@5");
}

TEST_F(TimerTest, ChangesFromInsideTheTickTakeEffectAtOnce) {
    lua.Run(R"(
        looped = Timer:AddTimerEvent(0.25, function(id) note("l"); if U == 2 then Timer:ResetTimerLoop(id, 5) end end)
        self_stop = Timer:AddTimerEvent(0.25, function(id) note("s"); Timer:StopTimer(id) end, e, -1)
    )");
    Update(2, 0.25f);
    EXPECT_EQ(timer->Find(IdOf("looped"))->loopnumber, 4) << "set to 5 inside its tick, then counted down";
    EXPECT_EQ(Log(), "l@2 s@2");
    Update(3, 0.25f);
    // The timer that stopped itself ticked once, was removed by the next update and never ended.
    EXPECT_EQ(Log(), "l@2 s@2 l@3 l@4 l@5");
    EXPECT_EQ(timer->Find(IdOf("self_stop")), nullptr);
}

TEST_F(TimerTest, ClearingForgetsQueuedStopsAndDropsQueuedAdditions) {
    lua.Run("running = Timer:AddTimerEvent(0.25, f, e, -1)");
    Update(2, 0.25f);
    lua.Run("Timer:StopTimer(running); queued = Timer:AddTimerEvent(0.25, f, e, -1)");
    ASSERT_GT(HeldRefs(), 0);
    lua.Run("Timer:ClearAllLuaFunction()");
    EXPECT_EQ(HeldRefs(), 0);
    EXPECT_EQ(timer->pendingStops(), 0u);
    EXPECT_EQ(timer->pendingAdditions(), 0u);
    Update(5, 0.25f);
    // The stopped timer stays as an ended entry; the queued one never arrives; nothing ends.
    ASSERT_EQ(timer->timersInOrder().size(), 1u);
    EXPECT_TRUE(timer->Find(IdOf("running"))->release);
    EXPECT_EQ(timer->Find(IdOf("queued")), nullptr);
    EXPECT_EQ(Log(), "f@2");
}

TEST_F(TimerTest, ClearingFromInsideATickEndsEveryTimer) {
    lua.Run(R"(
        first = Timer:AddTimerEvent(0.25, function() note("1"); Timer:ClearAllLuaFunction() end, e, 1)
        second = Timer:AddTimerEvent(0.25, function() note("2") end, e, -1)
    )");
    Update(4, 0.25f);
    EXPECT_EQ(Log(), "1@2") << "the first's end function went with the clearing, the second never ticked";
    EXPECT_EQ(HeldRefs(), 0);
    EXPECT_TRUE(timer->Find(IdOf("second"))->release);
}

TEST_F(TimerTest, AnErrorInATickLeavesTheUpdateThere) {
    lua.Run(R"(
        fail = true
        bad = Timer:AddTimerEvent(0.5, function() note("bad"); if fail then error("tick failed") end end, e, 2)
        after = Timer:AddTimerEvent(0.25, function() note("after") end, nil, -1)
    )");
    Update(2, 0.25f);  // after ticks at 2
    lua.Run("U = U + 1; late = Timer:AddTimerEvent(0, function() note('late') end, nil, -1)");
    try {
        timer->Advance(0.25f);
        ADD_FAILURE() << "the tick's error did not come out";
    } catch (const script::Error& err) {
        EXPECT_NE(std::string(err.what()).find("tick failed"), std::string::npos);
    }
    // The later timer did not tick and the addition waits; the failed tick fires again next update.
    EXPECT_EQ(Log(), "after@2 bad@3");
    EXPECT_EQ(timer->pendingAdditions(), 1u);
    lua.Run("fail = false");
    Update(1, 0.25f);
    EXPECT_EQ(Log(), "after@2 bad@3 bad@4 after@4");
    Update(2, 0.25f);
    EXPECT_EQ(Log(), "after@2 bad@3 bad@4 after@4 after@5 late@5 bad@6 e@6 after@6 late@6");
}

TEST_F(TimerTest, TheFrameDrivesItWithScaledTime) {
    lua.Run("id = Timer:AddTimerEvent(1.0, f)");
    engine->time().SetTimeScale(0.5f);
    Step(4, 0.5f);  // joins, then 0.25 s per frame
    EXPECT_EQ(Log(), "");
    lua.Run("U = 99");
    Step(1, 0.5f);
    EXPECT_EQ(Log(), "f@99");
}

TEST_F(TimerTest, DestroyingTheComponentReleasesItsFunctions) {
    lua.Run("Timer:AddTimerEvent(0.5, f, e, -1); Timer:AddTimerEvent(0.5, f, e, -1)");
    Update(1, 0.1f);
    lua.Run("Timer:AddTimerEvent(0.5, f, e, -1)");
    ASSERT_EQ(HeldRefs(), 6);
    engine::Destroy(timer->sceneObject());
    Step();
    EXPECT_EQ(HeldRefs(), 0);
}

TEST_F(TimerTest, AViewCanCarryATimerServiceOfItsOwn) {
    lua.env->SetGlobal("view", engine::SceneObject::Create("View"));
    lua.Run(R"(
        own = view:AddComponent("TimerManager")
        counts = { own = 0, main = 0 }
        own:AddTimerEvent(0, function() counts.own = counts.own + 1 end, nil, 2)
        Timer:AddTimerEvent(0, function() counts.main = counts.main + 1 end, nil, 1)
    )");
    Step(4);
    EXPECT_EQ(lua.Eval("counts.own .. ' ' .. counts.main"), "2 1");
    EXPECT_EQ(lua.Eval("view:GetComponent('TimerManager') == own"), "true");
}

TEST_F(TimerTest, LuaSeesTheRecordType) {
    lua.Run(R"(
        local r = Native.TimerInfo()
        fields = table.concat({r.loopnumber, tostring(r.paused), tostring(r.release), r.interval, r.time, r.id}, ",")
        r.loopnumber = -1; r.interval = 0.5; r["function"] = f; r.Endfunction = e
        changed = r.loopnumber .. "," .. r.interval .. "," .. tostring(r["function"] == f)
    )");
    EXPECT_EQ(lua.Eval("fields"), "1,false,false,0.0,0.0,0");
    EXPECT_EQ(lua.Eval("changed"), "-1,0.5,true");
    EXPECT_NE(lua.ErrorOf("Timer:AddTimerEvent('soon', f)"), "no error");
    EXPECT_NE(lua.ErrorOf("Timer:AddTimerEvent(1, f, nil, 2^40)").find("32-bit"), std::string::npos);
}

}  // namespace
