// Tween and skeleton events handed to Lua functions through Util, frame by frame with a fixed dt.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/media/skeleton.h"
#include "engine/media/tween.h"
#include "engine/scene_object.h"
#include "script/args.h"
#include "scriptutil/util.h"
#include "tests/scriptutil/lua_world.h"
#include "tests/support/engine_fixture.h"

using scriptutil::Util;

namespace {

// Gives each test an engine to step and a Lua world whose note() collects words in the table
// calls. Tests attach Lua functions through Util, drive the tweens, and then compare the words and
// the number of live references.
class UtilBridgeTest : public testsupport::EngineFixture {
protected:
    // Util's registries are static and outlive a world, so they are emptied before the new one is
    // made and a test starts with no entries from an earlier one.
    UtilBridgeTest() {
        Util::RemoveAllUtilLuaCallBack();
        lua = std::make_unique<scriptutiltest::LuaWorld>();
        lua->Run("calls = {} ; function note(s) calls[#calls + 1] = s end");
    }
    ~UtilBridgeTest() override {
        // The lua member still exists while this body runs, so the functions are released into a
        // living world. The hash function is put back as well, because one test replaces it.
        Util::RemoveAllUtilLuaCallBack();
        Util::HashCodeOf = [](const engine::Object& o) { return o.GetHashCode(); };
    }

    std::string Calls() { return lua->Eval("table.concat(calls, ' ')"); }
    // Tests compare this number before and after a step, so references held for other reasons
    // cancel out.
    int64_t Live() { return lua->env->LiveRefCount(); }
    // Every function registered under the object has been released (fired or removed).
    bool AllReleased(int32_t key) {
        auto it = Util::UtilLuaCallBack.find(key);
        // A released function leaves an empty entry in its list, while a removal by key erases the
        // list itself. An unknown key therefore gives false, and this can be asked only while the
        // list is still registered.
        if (it == Util::UtilLuaCallBack.end()) return false;
        for (auto& f : it->second)
            if (!f.IsEmpty()) return false;
        return true;
    }
    // Leaves the tween in the global tw, where later scripts of the test find it until the next
    // call overwrites it. The pointer returned owns nothing, so a test that outlasts the tween
    // needs a Handle or must stop using it.
    engine::Tween* LuaTween(const std::string& expression) {
        lua->Run("tw = " + expression);
        lua_State* L = lua->env->state();
        lua_getglobal(L, "tw");
        bool present = false;
        auto* t = script::detail::ToInstance<engine::Tween>(L, -1, present);
        lua_pop(L, 1);
        return t;
    }

    std::unique_ptr<scriptutiltest::LuaWorld> lua;
};

TEST_F(UtilBridgeTest, ToRunsFromStartToEndThenCompletesOnceAndReleasesBoth) {
    const int64_t before = Live();
    // lastAtComplete copies the newest value at the moment of completion, so 100.0 there proves
    // that the final update came before the complete call.
    lua->Run(R"(
        values = {}
        tw = Util.To(0, 100, 2, function(v) values[#values + 1] = v end, function(...) note('c' .. select('#', ...)) ; lastAtComplete = values[#values] end)
    )");
    EXPECT_EQ(Live(), before + 2);
    Step(150, 1.0f / 60);  // 2.5 s
    EXPECT_EQ(Calls(), "c0") << "complete once, with no arguments";
    EXPECT_EQ(lua->Eval("lastAtComplete"), "100.0");
    EXPECT_EQ(lua->Eval("values[#values]"), "100.0");
    // The values must never fall, and two seconds at 60 steps each give about 120 of them, so more
    // than 100 shows that the function ran step by step.
    EXPECT_EQ(lua->Eval("(function() for i = 2, #values do if values[i] < values[i - 1] then return false end end return #values > 100 end)()"), "true");
    EXPECT_EQ(Live(), before) << "update and complete released";
}

// Each event's function runs once, and is released, though the event comes again.
TEST_F(UtilBridgeTest, EachTweenEventCallsItsFunctionOnceAndReleasesIt) {
    // A case without a drive function is the waypoint case, which needs a path on a scene object
    // instead of a tween made in Lua.
    struct Case {
        const char* member;
        const char* tween;               // Lua expression
        std::function<void(engine::Tween&, testsupport::EngineFixture&)> drive;
        const char* expected;
    };
    // Where an event can come again, the drive makes it do so: three loops of 0.5 s all end within
    // the 2 s stepped, for example, yet a single x is expected. The kill is the exception, as it
    // comes once.
    const Case cases[] = {
        {"DoTweenOnKill", "Util.To(0, 1, 1)", [](engine::Tween& t, auto&) { t.Kill(); }, "x"},
        {"DoTweenOnStepComplete", "Util.To(0, 1, 0.5):SetLoops(3)",
         [this](engine::Tween&, auto&) { Step(120, 1.0f / 60); }, "x"},
        {"DoTweenOnComplete", "Util.To(0, 1, 0.5):SetAutoKill(false)",
         [this](engine::Tween& t, auto&) {
             // One second passes the end of a 0.5 s tween. Auto-kill is off, so the tween survives
             // its completion and Restart can bring it to a second one.
             Step(60, 1.0f / 60);
             t.Restart();
             Step(60, 1.0f / 60);
         },
         "x"},
        {"DoTweenOnPause", "Util.To(0, 1, 1)",
         [](engine::Tween& t, auto&) {
             t.Pause();
             t.Play();
             t.Pause();
         },
         "x"},
        {"DoTweenOnPlay", "Util.To(0, 1, 1)",
         [](engine::Tween& t, auto&) {
             t.Pause();
             t.Play();
             t.Pause();
             t.Play();
         },
         "x"},
        {"DoTweenOnStart", "Util.To(0, 1, 0.2):SetLoops(2)", [this](engine::Tween&, auto&) { Step(60, 1.0f / 60); }, "x"},
        {"DoTweenOnRewind", "Util.To(0, 1, 1)",
         [this](engine::Tween& t, auto&) {
             // A few steps move the tween off its start, so that there is something to rewind.
             Step(3, 1.0f / 60);
             t.Rewind();
             t.Rewind();
         },
         "x"},
        {"DoTweenOnWaypointChange", "Native.Util.To(0, 1, 1)", nullptr, "x0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        lua->Run("calls = {}");
        engine::Tween* t = nullptr;
        engine::Handle<engine::SceneObject> mover;
        if (c.drive) {
            t = LuaTween(c.tween);
        } else {
            // A path through two waypoints: the function hears the first only.
            mover = engine::Handle<engine::SceneObject>(engine::SceneObject::Create("Mover"));
            t = engine::Tweens::Current().LocalPath(*mover->transform(), {{1, 0, 0}, {2, 0, 0}}, 1);
            lua->env->SetGlobal("tw", static_cast<engine::Object*>(t));
        }
        ASSERT_NE(t, nullptr);
        // The handle turns false once the tween is destroyed, which lets the end of the loop ask
        // whether anything is left to kill.
        engine::Handle<engine::Tween> held(t);
        const int32_t key = t->GetHashCode();  // the tween may be gone after the drive
        // Counted after the tween exists and before the function is attached, so the difference is
        // that one function.
        const int64_t before = Live();
        // The function notes x followed by its arguments: a bare x means that none came, and x0
        // means one argument, the waypoint index 0.
        lua->Run(std::string("Util.") + c.member + "(tw, function(...) note('x' .. table.concat({...}, ',')) end)");
        EXPECT_EQ(Live(), before + 1);
        // 90 steps are 1.5 s, enough for the one-second path to pass both waypoints.
        if (c.drive) c.drive(*t, *this);
        else Step(90, 1.0f / 60);
        t = nullptr;  // the tween may be gone
        EXPECT_EQ(Calls(), c.expected);
        EXPECT_EQ(Live(), before) << "released after its call";
        EXPECT_TRUE(AllReleased(key));
        // Some tweens outlive their drive, such as the one without auto-kill. They are ended here,
        // before the mover that a path works on is destroyed, so that nothing runs on into the
        // next case.
        if (held) held->Kill();
        if (mover) engine->DestroyImmediate(mover.get());
        Step();
    }
}

TEST_F(UtilBridgeTest, UpdateRunsEveryStepUntilKillWhichReleasesIt) {
    engine::Tween* t = LuaTween("Util.To(0, 1, 10)");
    // The update function differs from the others in that it stays after a call. It is filed in
    // the general list and under the same key in UtilUpdateLuaCallBack, and the kill has to clear
    // both.
    lua->Run(R"(
        steps = 0
        Util.DoTweenOnUpdate(tw, function(...) steps = steps + 1 ; args = select('#', ...) end)
        Util.DoTweenOnKill(tw, function() note('kill' .. steps) end)
    )");
    const int32_t key = t->GetHashCode();
    ASSERT_TRUE(Util::UtilUpdateLuaCallBack.contains(key));
    Step(5, 1.0f / 60);
    EXPECT_EQ(lua->Eval("steps"), "5");
    EXPECT_EQ(lua->Eval("args"), "0");
    // The five steps after the kill must leave the counter at 5.
    t->Kill();
    Step(5, 1.0f / 60);
    EXPECT_EQ(lua->Eval("steps"), "5");
    EXPECT_EQ(Calls(), "kill5");
    EXPECT_FALSE(Util::UtilUpdateLuaCallBack.contains(key)) << "the kill takes the update function along";
    // To files two entries even when no function is given, so update and kill come third and
    // fourth.
    ASSERT_EQ(Util::UtilLuaCallBack[key].size(), 4u) << "To's two, the update and the kill function";
    for (auto& f : Util::UtilLuaCallBack[key]) EXPECT_TRUE(f.IsEmpty());

    // A second update function replaces the first, which is released.
    engine::Tween* u = LuaTween("Util.To(0, 1, 10)");
    lua->Run("Util.DoTweenOnUpdate(tw, function() note('a') end) ; Util.DoTweenOnUpdate(tw, function() note('b') end)");
    // Index 2 is the first update function, after To's two empty entries; its replacement is at
    // index 3.
    auto first = Util::UtilLuaCallBack[u->GetHashCode()][2];
    EXPECT_TRUE(first.IsEmpty());
    lua->Run("calls = {}");
    Step(2, 1.0f / 60);
    EXPECT_EQ(Calls(), "b b");
}

TEST_F(UtilBridgeTest, SlotsReplaceWhatWasThere) {
    // DoTweenOnComplete replaces To's completion: c is never called and u stays until a removal.
    engine::Tween* t = LuaTween("Util.To(0, 1, 0.5, function() end, function() note('c') end)");
    // Each call takes over the tween's completion slot but appends to the list, which ends up as
    // To's update, To's complete, first, second. The replaced functions keep their references
    // until the key is removed.
    lua->Run("Util.DoTweenOnComplete(tw, function() note('first') end) ; Util.DoTweenOnComplete(tw, function() note('second') end)");
    const int32_t key = t->GetHashCode();
    Step(60, 1.0f / 60);
    EXPECT_EQ(Calls(), "second");
    auto& list = Util::UtilLuaCallBack[key];
    ASSERT_EQ(list.size(), 4u) << "both complete functions are in the list";
    EXPECT_FALSE(list[0].IsEmpty()) << "the update function of To stays registered";
    EXPECT_FALSE(list[1].IsEmpty()) << "To's complete function was never called";
    EXPECT_FALSE(list[2].IsEmpty()) << "the replaced function waits for a removal";
    EXPECT_TRUE(list[3].IsEmpty()) << "the one called was released";
    const int64_t before = Live();
    Util::RemoveUtilLuaCallBack(key);
    // Three of the four entries still held a function; the called one had already given up its
    // reference.
    EXPECT_EQ(Live(), before - 3);
    EXPECT_FALSE(Util::UtilLuaCallBack.contains(key));
}

TEST_F(UtilBridgeTest, NilFunctionsAreRecordedAndKillStillReleasesTheUpdate) {
    engine::Tween* t = LuaTween("Util.To(0, 1, 10)");
    // A nil function still takes an entry, the fourth here, and still installs the kill handling
    // that releases the update function.
    lua->Run("Util.DoTweenOnUpdate(tw, function() end) ; Util.DoTweenOnKill(tw, nil)");
    const int32_t key = t->GetHashCode();
    EXPECT_EQ(Util::UtilLuaCallBack[key].size(), 4u);
    t->Kill();
    EXPECT_FALSE(Util::UtilUpdateLuaCallBack.contains(key));
    EXPECT_TRUE(AllReleased(key));
}

TEST_F(UtilBridgeTest, RemovalsReleaseEverythingAndLaterEventsCallNothing) {
    engine::Tween* a = LuaTween("Util.To(0, 1, 1, function() note('ua') end, function() note('ca') end)");
    // ta keeps the first tween within reach of Lua, because the next LuaTween call overwrites tw.
    lua->Run(R"(
        ta = tw
        Util.DoTweenOnUpdate(ta, function() note('a') end)
        Util.DoTweenOnKill(ta, function() note('ka') end)
    )");
    engine::Handle<engine::Tween> b(LuaTween("Util.To(0, 1, 1, nil, function() note('cb') end)"));
    lua->Run("Util.DoTweenOnStepComplete(tw, function() note('sb') end)");
    // Six functions are attached by now: ua, ca, a and ka on the first tween, cb and sb on the
    // second. The drops by 4 and then by 2 below follow from that.
    const int64_t base = Live();

    Util::RemoveUtilLuaCallBack(123456789);  // registered nowhere
    EXPECT_EQ(Live(), base);

    lua->Run("Util.RemoveUtilLuaCallBack(ta:GetHashCode())");
    EXPECT_FALSE(Util::UtilLuaCallBack.contains(a->GetHashCode()));
    EXPECT_FALSE(Util::UtilUpdateLuaCallBack.contains(a->GetHashCode()));
    EXPECT_EQ(Live(), base - 4);
    // The first tween goes on running and is then killed, so update and kill events do reach its
    // handlers, whose functions are gone.
    Step(2, 1.0f / 60);
    a->Kill();
    EXPECT_EQ(Calls(), "") << "a's handlers stay on it but call nothing";

    lua->Run("Util.RemoveAllUtilLuaCallBack()");
    EXPECT_TRUE(Util::UtilLuaCallBack.empty());
    EXPECT_TRUE(Util::UtilUpdateLuaCallBack.empty());
    EXPECT_EQ(Live(), base - 6);
    // 1.5 s carries the second tween past its one-second end, where it would have noted both sb
    // and cb.
    Step(90, 1.0f / 60);
    EXPECT_FALSE(b) << "b ran to its end";
    EXPECT_EQ(Calls(), "");
}

TEST_F(UtilBridgeTest, TwoTweensSharingAHashCode) {
    // Every object now gets the code 7, so all tweens of this test share one key in the
    // registries.
    Util::HashCodeOf = [](const engine::Object&) { return 7; };
    LuaTween("Util.To(0, 1, 0.5, function() note('u1') end, function() note('c1') end)");
    lua->Run("Util.DoTweenOnKill(tw, function() note('k1') end) ; first = tw");
    EXPECT_EQ(Util::UtilLuaCallBack[7].size(), 3u);
    const int64_t before = Live();
    LuaTween("Util.To(0, 1, 1, nil, function() note('c2') end)");
    // The second tween's list takes the place of the first's, whose functions are released.
    EXPECT_EQ(Live(), before - 3 + 1);
    ASSERT_EQ(Util::UtilLuaCallBack[7].size(), 2u);
    Step(90, 1.0f / 60);
    EXPECT_EQ(Calls(), "c2") << "the first tween ends silently";

    // Removal by the shared code releases what both attached since.
    LuaTween("Util.To(0, 1, 1)");
    lua->Run("second = tw ; Util.DoTweenOnComplete(second, function() note('x') end)");
    LuaTween("Util.To(0, 1, 1)");
    // z goes onto the earlier tween after the later one's To has started a new list, so list 7
    // holds functions of both tweens when it is removed.
    lua->Run("Util.DoTweenOnComplete(tw, function() note('y') end) ; Util.DoTweenOnComplete(second, function() note('z') end)");
    lua->Run("Util.RemoveUtilLuaCallBack(7)");
    lua->Run("calls = {}");
    Step(90, 1.0f / 60);
    EXPECT_EQ(Calls(), "");
}

TEST_F(UtilBridgeTest, BadTweensAreArgumentErrors) {
    EXPECT_NE(lua->ErrorOf("Util.DoTweenOnKill(nil, function() end)").find("Tween expected"), std::string::npos);
    LuaTween("Util.To(0, 1, 1)");
    // The Lua global tw still refers to the tween after it is freed, and using it must raise an
    // error instead of reaching the freed object.
    engine::Tweens::Current().KillAll();
    Step();  // a killed tween is freed at the next update
    EXPECT_NE(lua->ErrorOf("Util.DoTweenOnComplete(tw, function() end)").find("destroyed"), std::string::npos);
    EXPECT_NE(lua->ErrorOf("Util.To(0, 1, 1, 5)").find("function expected"), std::string::npos);
}

class SkeletonBridgeTest : public UtilBridgeTest {
protected:
    // The state works on a raw pointer to data. data is declared before state and therefore
    // destroyed after it, an order that has to stay. Lua receives a raw pointer too, so the
    // fixture remains the owner.
    SkeletonBridgeTest() {
        data = std::make_shared<engine::SkeletonData>();
        data->AddAnimation("idle", 1);
        data->AddAnimation("win", 0.5f);
        state = std::make_shared<engine::AnimationState>(data.get());
        lua->env->SetGlobal("state", static_cast<engine::Object*>(state.get()));
    }
    // Adds up the handlers still attached to the five events, which shows whether a handler left
    // its event after its call and not merely fell silent.
    int Handlers() {
        return state->Start.count() + state->Interrupt.count() + state->End.count() + state->Dispose.count() +
               state->Complete.count();
    }
    std::shared_ptr<engine::SkeletonData> data;
    std::shared_ptr<engine::AnimationState> state;
};

TEST_F(SkeletonBridgeTest, EachStateEventCallsOnceWithItsEntryThenDetaches) {
    // rec builds a function that notes its tag, the entry's animation name and the number of
    // further arguments, so start:idle0 means that the entry came alone.
    lua->Run(R"(
        local function rec(tag) return function(entry, ...) note(tag .. ':' .. entry.animationName .. select('#', ...)) end end
        Util.AnimationStateStart(state, rec('start'))
        Util.AnimationStateInterrupt(state, rec('interrupt'))
        Util.AnimationStateEnd(state, rec('end'))
        Util.AnimationStateDispose(state, rec('dispose'))
        Util.AnimationStateComplete(state, rec('complete'))
    )");
    const int64_t before = Live();
    EXPECT_EQ(Handlers(), 5);
    state->SetAnimation(0, "idle", true);
    // idle lasts 1 s and loops, so 2.5 s complete it twice while the function is called once.
    state->Update(2.5f);  // two completions
    // Replacing idle raises its interrupt, end and dispose. Replacing win in turn raises events
    // again, which must find no handler left.
    state->SetAnimation(0, "win", false);
    state->SetAnimation(0, "idle", false);
    state->Update(1.5f);
    EXPECT_EQ(Calls(), "start:idle0 complete:idle0 interrupt:idle0 end:idle0 dispose:idle0");
    EXPECT_EQ(Handlers(), 0);
    EXPECT_EQ(Live(), before - 5);
    EXPECT_TRUE(AllReleased(state->GetHashCode()));
    // The emptied entries stay in the list: released does not mean erased.
    EXPECT_EQ(Util::UtilLuaCallBack[state->GetHashCode()].size(), 5u);
}

TEST_F(SkeletonBridgeTest, NameFilters) {
    // The third argument limits a function to one animation, compared with case. Leaving it out
    // accepts any name, while an explicit nil accepts none, so the binding must tell these two
    // calls apart.
    lua->Run(R"(
        Util.AnimationStateComplete(state, function(e) note('win:' .. e.animationName) end, 'win')
        Util.AnimationStateEnd(state, function(e) note('any:' .. e.animationName) end)
        Util.AnimationStateStart(state, function(e) note('none') end, nil)
        Util.AnimationStateStart(state, function(e) note('Win') end, 'Win')
        Util.AnimationStateStart(state, function(e) note('empty:' .. e.animationName) end, '')
    )");
    state->SetAnimation(0, "idle", true);
    state->Update(3);  // idle completes three times: ignored by the win filter
    EXPECT_EQ(Calls(), "empty:idle");
    state->SetAnimation(0, "win", true);
    // win lasts 0.5 s and loops, so it completes twice in 1.2 s and the filtered function runs for
    // the first completion.
    state->Update(1.2f);
    EXPECT_EQ(Calls(), "empty:idle any:idle win:win") << "once each, the first matching event only";
    EXPECT_EQ(state->Start.count(), 2) << "nil and a name in other case match nothing and stay";
    EXPECT_EQ(state->Complete.count(), 0);
    EXPECT_EQ(state->End.count(), 0);
}

TEST_F(SkeletonBridgeTest, RemovedStateFunctionsAreNeverCalled) {
    lua->Run("Util.AnimationStateStart(state, function() note('s') end) ; Util.AnimationStateEnd(state, function() note('e') end)");
    lua->Run("Util.RemoveUtilLuaCallBack(state:GetHashCode())");
    // Starting idle raises the start event, and replacing it with win ends idle, so each of the
    // two handlers meets one event after its function was removed.
    state->SetAnimation(0, "idle", false);
    state->SetAnimation(0, "win", false);
    EXPECT_EQ(Calls(), "");
    EXPECT_EQ(Handlers(), 0) << "each handler left its event at its first match, calling nothing";
}

// The restart: the old world's functions leave the registries before it is disposed; tweens and states
// that still run call nothing of it, and the new world's functions work beside them.
TEST_F(SkeletonBridgeTest, ADisposedWorldLeavesNoReferenceAndIsNeverCalled) {
    engine::Tween* t = LuaTween("Util.To(0, 1, 1, function() note('u') end, function() note('c') end)");
    engine::Handle<engine::Tween> running(t);
    lua->Run(R"(
        Util.DoTweenOnUpdate(tw, function() note('update') end)
        Util.DoTweenOnKill(tw, function() note('kill') end)
        Util.AnimationStateStart(state, function() note('start') end)
    )");
    Step(10, 1.0f / 60);  // mid-tween
    // The generation tells one world's functions from another's. It is read while the world is
    // alive, and the drop comes before Dispose, so the references are given back to a state that
    // still exists.
    const uint64_t old = lua->env->generation();
    Util::DropWorldLuaCallBack(old);
    // Zero, not a difference: apart from the functions registered here, the world holds no
    // references of its own.
    EXPECT_EQ(lua->env->LiveRefCount(), 0);
    for (auto& [key, list] : Util::UtilLuaCallBack)
        for (auto& f : list) EXPECT_NE(f.generation(), old);
    EXPECT_TRUE(Util::UtilLuaCallBack.empty());
    EXPECT_TRUE(Util::UtilUpdateLuaCallBack.empty());
    lua->env->Dispose();

    lua = std::make_unique<scriptutiltest::LuaWorld>();
    lua->Run("calls = {} ; function note(s) calls[#calls + 1] = s end");
    lua->env->SetGlobal("state", static_cast<engine::Object*>(state.get()));
    // The tween has used a sixth of its second and is still running, so the pointer is valid and
    // the new world can attach to it.
    lua->env->SetGlobal("tw", static_cast<engine::Object*>(t));
    lua->Run("Util.DoTweenOnStepComplete(tw, function() note('new') end)");
    Step(60, 1.0f / 60);  // to the end of the tween, no raise
    state->SetAnimation(0, "idle", false);
    EXPECT_FALSE(running);
    // The old world's update, kill, complete and start functions all had an event to answer in
    // this stretch, and none did.
    EXPECT_EQ(Calls(), "new");
}

TEST_F(UtilBridgeTest, AWorldDisposedWithoutCleanUpIsDroppedAtTheNextTouch) {
    engine::Tween* t = LuaTween("Util.To(0, 1, 5)");
    lua->Run("Util.DoTweenOnUpdate(tw, function() note('old') end) ; Util.DoTweenOnComplete(tw, function() note('old') end)");
    const int32_t key = t->GetHashCode();
    // No DropWorldLuaCallBack comes first this time, so the registries keep functions whose world
    // is gone.
    lua->env->Dispose();
    Step(3, 1.0f / 60);  // the update function of the gone world is skipped, nothing raised

    lua = std::make_unique<scriptutiltest::LuaWorld>();
    lua->Run("calls = {} ; function note(s) calls[#calls + 1] = s end");
    lua->env->SetGlobal("tw", static_cast<engine::Object*>(t));
    // Registering a function is the touch that clears out the gone world's entries: update and
    // complete leave the list, and the new function moves up to index 2.
    lua->Run("Util.DoTweenOnKill(tw, function() note('new') end)");
    const auto& list = Util::UtilLuaCallBack[key];
    ASSERT_EQ(list.size(), 3u) << "To's two nil entries and the new function; the old world's are gone";
    EXPECT_TRUE(list[2].IsCallable());
    t->Kill();
    EXPECT_EQ(Calls(), "new");
    EXPECT_TRUE(Util::UtilUpdateLuaCallBack.empty());
}

}  // namespace

namespace {

// A Lua error leaves by the package that raised the event: the state's call throws it, the tween engine
// reports it and goes on with the other tweens.
TEST_F(SkeletonBridgeTest, ALuaErrorReachesThePackageThatRaisedTheEvent) {
    // The start event is raised inside SetAnimation, so the Lua error comes out of that call as an
    // exception.
    lua->Run("Util.AnimationStateStart(state, function() error('boom in start') end)");
    try {
        state->SetAnimation(0, "idle", false);
        ADD_FAILURE() << "no error";
    } catch (const script::Error& e) {
        EXPECT_NE(std::string(e.what()).find("boom in start"), std::string::npos);
    }

    // Two tweens end at the same time. The first one's error must reach the log without keeping
    // the second from its completion.
    LuaTween("Util.To(0, 1, 0.1, nil, function() error('boom in complete') end)");
    LuaTween("Util.To(0, 1, 0.1, nil, function() note('other') end)");
    log->Clear();
    // 20 steps are a third of a second, well past the 0.1 s that both tweens last.
    Step(20, 1.0f / 60);
    EXPECT_TRUE(log->Contains("boom in complete"));
    EXPECT_EQ(Calls(), "other");
}

}  // namespace
