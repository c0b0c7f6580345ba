// Frame, key and physics-step hooks, and contact reports with their data value.
#include <gtest/gtest.h>

#include "engine/physics/physics.h"
#include "engine/input.h"
#include "tests/support/lua_ui_fixture.h"
#include "view/collision_tigger_listener.h"
#include "view/lua_fixed_update.h"
#include "view/lua_late_update.h"
#include "view/lua_param_behaviour.h"
#include "view/lua_update.h"

using namespace view;

namespace {

// Counts the engine's own physics steps and frames, to compare the hooks with.
class StepCounter : public engine::Component {
    ENGINE_TYPE(StepCounter, engine::Component)
public:
    // Compared with the Lua hooks' counts, so the tests need not assume how many physics steps fit
    // into a frame.
    int fixed = 0, frames = 0;
    void FixedUpdate() override { ++fixed; }
    void Update() override { ++frames; }
};
ENGINE_DEFINE_TYPE(StepCounter, "ViewTestStepCounter", [](engine::TypeBuilder<StepCounter>&) {})

class HooksTest : public testsupport::LuaUiFixture {
protected:
    HooksTest() {
        object = engine::SceneObject::Create("hooks");
        SetGlobal("object", object);
    }
    void Key(engine::KeyCode key, bool down) { engine->input().QueueKey(key, down); }
    engine::SceneObject* object;
};

}  // namespace

TEST_F(HooksTest, UpdateThenEscapeThenHomeInTheFrameTheKeysWentDown) {
    SetGlobal("u", object->AddComponent<LuaUpdate>());
    Run("u:AddUpdateFunc(recorder('update')); u:AddEscapeFunc(recorder('escape')); u:AddHomeFunc(recorder('home'))");
    Step();
    EXPECT_EQ(Calls(), Strings{"update()"});
    ClearCalls();
    Key(engine::KeyCode::Escape, true);
    Step();
    // The key is down for a second frame without a new press, so just the update hook may run.
    Step();  // still held
    EXPECT_EQ(Calls(), (Strings{"update()", "escape()", "update()"}));
    // The release takes a frame of its own, so that the next press counts as new.
    Key(engine::KeyCode::Escape, false);
    Step();
    ClearCalls();
    // Home is queued first, yet escape is expected first: the order is the component's, not that
    // of the key events.
    Key(engine::KeyCode::Home, true);
    Key(engine::KeyCode::Escape, true);
    Step();
    EXPECT_EQ(Calls(), (Strings{"update()", "escape()", "home()"}));

    // A bound function holds one reference. Adding nil in place of the update function frees one,
    // and the two removals free two more, hence base - 3.
    const int64_t base = LiveRefs();
    Run("u:AddUpdateFunc(nil)");
    EXPECT_EQ(LiveRefs(), base - 1);
    Run("u:RemoveEscapeFunc(); u:RemoveHomeFunc()");
    EXPECT_EQ(LiveRefs(), base - 3);
    ClearCalls();
    // Both keys are let go and Escape is pressed anew, since a key still held would call nothing
    // even if its function had stayed.
    Key(engine::KeyCode::Home, false);
    Key(engine::KeyCode::Escape, false);
    Step();
    Key(engine::KeyCode::Escape, true);
    Step();
    EXPECT_TRUE(Calls().empty());
}

TEST_F(HooksTest, AnErrorInTheUpdateFunctionSkipsThatFramesKeys) {
    SetGlobal("u", object->AddComponent<LuaUpdate>());
    // The update function runs before the keys are looked at, and its error ends the component's
    // work for that frame.
    Run("u:AddUpdateFunc(function() error('boom') end); u:AddEscapeFunc(recorder('escape'))");
    Key(engine::KeyCode::Escape, true);
    Step();
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(log->Contains("boom"));
}

TEST_F(HooksTest, PhysicsStepAndLateHooksRunInTheirOwnPhases) {
    auto* counter = object->AddComponent<StepCounter>();
    SetGlobal("fixed", object->AddComponent<LuaFixedUpdate>());
    SetGlobal("late", object->AddComponent<LuaLateUpdate>());
    // The late hook answers to the physics hook's names.
    Run(R"(
        n = {fixed = 0, late = 0}
        fixed:AddFixedUpdateFunc(function() n.fixed = n.fixed + 1 end)
        late:AddFixedUpdateFunc(function() n.late = n.late + 1 end)
    )");
    // With steps of 0.02 s, ten frames of 0.05 s make about 25 physics steps, enough to tell the
    // two hooks apart.
    Step(10, 0.05f);
    ASSERT_GT(counter->fixed, counter->frames) << "a frame of 0.05 s holds more than one physics step";
    EXPECT_EQ(Eval("n.fixed"), std::to_string(counter->fixed));
    EXPECT_EQ(Eval("n.late"), std::to_string(counter->frames));

    // The counter stays enabled and goes on counting, which proves that physics still steps while
    // the hooks' numbers stand still.
    const int fixedBefore = counter->fixed, framesBefore = counter->frames;
    object->GetComponent<LuaFixedUpdate>()->SetEnabled(false);
    object->GetComponent<LuaLateUpdate>()->SetEnabled(false);
    Step(5, 0.05f);
    ASSERT_GT(counter->fixed, fixedBefore);
    EXPECT_EQ(Eval("n.fixed"), std::to_string(fixedBefore)) << "disabled, it is not stepped";
    EXPECT_EQ(Eval("n.late"), std::to_string(framesBefore));

    const int64_t base = LiveRefs();
    Run("late:RemoveFixedUpdateFunc(); fixed:ClearAllLuaFunction()");
    EXPECT_EQ(LiveRefs(), base - 2);
}

TEST_F(HooksTest, ParamsComeFromTheObjectAndReachLua) {
    auto* p = object->AddComponent<LuaParamBehaviour>();
    SetGlobal("p", p);
    // Lua prints an integer 0 as "0" and a float as "0.0", so this also checks that the number
    // arrives as an integer.
    EXPECT_EQ(Eval("p.mIntParam .. '/' .. p.mStrParam .. '/'"), "0//");
    Run("p.mIntParam = 7; p.mStrParam = 'seven'");
    EXPECT_EQ(p->mIntParam, 7);
    EXPECT_EQ(p->mStrParam, "seven");
}

TEST_F(HooksTest, GetFindsOrAddsTheListenerAndSetsItsData) {
    auto* other = object->AddComponent<StepCounter>();
    SetGlobal("other", other);
    // An object, its transform and another of its components lead to the same listener. The data
    // given last wins, so a.Data is d2, and a further get without data finds that listener again.
    Run(R"(
        L = Native.CollisionTiggerListener
        d1, d2 = {}, {}
        a = L.get(object)
        b = L.get(object.transform, d1)
        c = L.get(other, d2)
        same = rawequal(a, b) and rawequal(b, c) and rawequal(a.Data, d2)
        again = rawequal(L.get(object), a)
    )");
    EXPECT_EQ(Eval("same"), "true");
    EXPECT_EQ(Eval("again"), "true");
    EXPECT_EQ(object->GetComponents<CollisionTiggerListener>().size(), 1u);
    // The calls with and without data are tried separately, as both have to refuse a missing
    // target.
    EXPECT_NE(ErrorOf("L.get(nil)").find("target is missing"), std::string::npos);
    EXPECT_NE(ErrorOf("L.get(nil, d1)").find("target is missing"), std::string::npos);
}

TEST_F(HooksTest, ContactsAndTriggersReachLuaWithTheirRecordAndData) {
    // One physics step per frame of 0.02 s; the listener's object has the rigid body.
    object->AddComponent<engine::Rigidbody>();
    auto* own = object->AddComponent<engine::BoxCollider>();
    engine::SceneObject* otherObject = engine::SceneObject::Create("other");
    auto* other = otherObject->AddComponent<engine::BoxCollider>();
    other->transform()->SetPosition({10, 0, 0});  // apart: only the held contact counts
    const int64_t base = LiveRefs();
    // note records whether the second argument is the very table given to get: "true" stands for
    // identity, not for equal contents. Setting OnEnterFunc twice replaces the first recorder,
    // which must not show up in the calls.
    Run(R"(
        data = {name = 'd'}
        local l = Native.CollisionTiggerListener.get(object, data)
        local function note(kind)
            return function(what, d) recorder(kind)(what, rawequal(d, data)) end
        end
        l.OnEnterFunc = recorder('first enter')
        l.OnEnterFunc = note('enter')
        l.OnStayFunc = note('stay')
        l.OnExitFunc = note('exit')
    )");
    EXPECT_EQ(LiveRefs(), base + 4) << "three functions and the data; the replaced function was released";
    auto& physics = engine::Physics::Current();
    // The first step reports the enter, a second one the stay, and the step after the removal the
    // exit; contact(2) therefore gives one call of each kind.
    auto contact = [&](int steps) {
        physics.AddContact(*own, *other, {1, 0, 0});
        Step(steps, 0.02f);
        physics.RemoveContact(*own, *other);
        Step(1, 0.02f);
    };
    contact(2);
    // As a trigger the contact hands Lua the other collider in place of a Collision record.
    other->isTrigger = true;
    contact(2);
    EXPECT_EQ(Calls(), (Strings{"enter(Collision,true)", "stay(Collision,true)", "exit(Collision,true)",
                                "enter(BoxCollider,true)", "stay(BoxCollider,true)", "exit(BoxCollider,true)"}));

    auto* listener = object->GetComponent<CollisionTiggerListener>();
    listener->ClearAllLuaFunction();
    EXPECT_EQ(LiveRefs(), base) << "Data goes too";
    ClearCalls();
    // The same contact again, now with no functions left to call.
    contact(1);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(HooksTest, DestroyedHooksReleaseTheirFunctions) {
    const int64_t base = LiveRefs();
    SetGlobal("u", object->AddComponent<LuaUpdate>());
    SetGlobal("f", object->AddComponent<LuaFixedUpdate>());
    SetGlobal("l", object->AddComponent<LuaLateUpdate>());
    Run(R"(
        u:AddUpdateFunc(recorder('u')); u:AddEscapeFunc(recorder('e')); u:AddHomeFunc(recorder('h'))
        f:AddFixedUpdateFunc(recorder('f')); l:AddFixedUpdateFunc(recorder('l'))
        Native.CollisionTiggerListener.get(object, {}).OnStayFunc = recorder('s')
    )");
    // Five hook functions, the stay function and the listener's data table make 7.
    EXPECT_EQ(LiveRefs(), base + 7);
    engine->Destroy(object);
    // Destruction completes in this frame and releases the references, although the globals u, f
    // and l still name the components.
    Step();
    EXPECT_EQ(LiveRefs(), base);
}
