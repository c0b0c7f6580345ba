// A view's teardown: control bindings released, the swept kinds cleared in their order over the
// subtree in pre-order, LuaOnDestroy last and once, and nothing of Lua left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/ui/button.h"
#include "engine/ui/slider.h"
#include "scriptutil/timer_manager.h"
#include "tests/support/lua_ui_fixture.h"
#include "view/collision_tigger_listener.h"
#include "view/lua_behaviour.h"
#include "view/lua_fixed_update.h"
#include "view/lua_late_update.h"
#include "view/lua_update.h"
#include "view/reference_component.h"
#include "view/teardown.h"

using namespace view;
using engine::SceneObject;

namespace {

// A global because the probes are made by the engine and have no way to reach the fixture. The
// fixture empties it before each test.
std::vector<std::string> cleared;

// Swept kinds of the test's own: each notes "<rank>:<object>" when cleared.
class ProbeBase : public engine::Component {
public:
    explicit ProbeBase(int rank) : rank_(rank) {}
    // Not virtual: each probe type is registered under its own rank and inherits this function.
    // The rank in the text comes from the constructor, so it must equal the one given to Register.
    void ClearAllLuaFunction() { cleared.push_back(std::to_string(rank_) + ":" + sceneObject()->name()); }

private:
    int rank_;
};
class FirstProbe : public ProbeBase {
    // The engine is told the base is Component, so ProbeBase is no type of its own to it and the
    // two probes count as unrelated kinds.
    ENGINE_TYPE(FirstProbe, engine::Component)
public:
    FirstProbe() : ProbeBase(0) {}
};
class LastProbe : public ProbeBase {
    ENGINE_TYPE(LastProbe, engine::Component)
public:
    LastProbe() : ProbeBase(99) {}
};
ENGINE_DEFINE_TYPE(FirstProbe, "ViewTestProbeFirst", [](engine::TypeBuilder<FirstProbe>&) {})
ENGINE_DEFINE_TYPE(LastProbe, "ViewTestProbeLast", [](engine::TypeBuilder<LastProbe>&) {})

class TeardownTest : public testsupport::LuaUiFixture {
protected:
    TeardownTest() {
        // The registered kinds outlive a test while the fixture is built anew for each one. The
        // static makes the registration happen once per process instead of once per test.
        static bool registered = [] {
            TeardownKinds::Register<FirstProbe>(0);
            TeardownKinds::Register<LastProbe>(99);
            return true;
        }();
        (void)registered;
        cleared.clear();
        // root (refs, LuaBehaviour) / child (timers, update hooks) / grandchild (LuaBehaviour, listener)
        root = MakeRect("root", {0, 0, 400, 400});
        child = MakeRect("child", {0, 0, 200, 200}, root);
        grandchild = MakeRect("grandchild", {0, 0, 100, 100}, child);
        refs = root->sceneObject()->AddComponent<ReferenceComponent>();
        SetGlobal("refs", refs);
        SetGlobal("rootLb", root->sceneObject()->AddComponent<LuaBehaviour>());
        SetGlobal("deepLb", grandchild->sceneObject()->AddComponent<LuaBehaviour>());
        SetGlobal("timer", child->sceneObject()->AddComponent<scriptutil::TimerManager>());
        SetGlobal("update", child->sceneObject()->AddComponent<LuaUpdate>());
        SetGlobal("fixed", child->sceneObject()->AddComponent<LuaFixedUpdate>());
        SetGlobal("late", child->sceneObject()->AddComponent<LuaLateUpdate>());
        SetGlobal("grandchild", grandchild->sceneObject());
        // The button and the slider are not under root, so a sweep of the view's subtree does not
        // reach them. Their functions can only be released through the bindings that refs holds.
        button = MakeRect("button", {500, 100, 100, 100})->sceneObject()->AddComponent<engine::ui::Button>();
        button->CheckLongPointerTime = 0.5f;
        SetGlobal("button", button);
        slider = MakeRect("slider", {500, 300, 100, 20})->sceneObject()->AddComponent<engine::ui::Slider>();
        SetGlobal("slider", slider);
        Step();
    }

    // Lua functions on every kind of component of the view, and bound controls outside it.
    void FillEverything() {
        Run(R"(
            rootLb:AddOnPointerClick(recorder('root click'))
            rootLb:AddOnDestroyFunc(recorder('root destroyed'))
            deepLb:AddOnPointerDown(recorder('deep down'))
            deepLb.onDestroy = recorder('deep onDestroy')
            timer:AddTimerEvent(1, recorder('tick'), recorder('end'), -1)
            update:AddUpdateFunc(function() end)
            update:AddEscapeFunc(recorder('escape'))
            fixed:AddFixedUpdateFunc(function() end)
            late:AddFixedUpdateFunc(function() end)
            local l = Native.CollisionTiggerListener.get(grandchild, {})
            l.OnEnterFunc = recorder('enter')
            refs:AddEvent(button, recorder('click'), recorder('long'), recorder('point down'), recorder('point up'))
            refs:AddEvent(slider, recorder('slid'))
        )");
    }

    engine::ui::UiRect *root, *child, *grandchild;
    ReferenceComponent* refs;
    engine::ui::Button* button;
    engine::ui::Slider* slider;
};

}  // namespace

TEST_F(TeardownTest, KindsAreSweptByRankOverTheSubtreeInPreOrderAndLuaOnDestroyComesLast) {
    // Added in an order that is not the tree's, so the expected root, child, grandchild can only
    // come from the walk and not from the order of creation.
    for (engine::ui::UiRect* r : {grandchild, root, child}) r->sceneObject()->AddComponent<LastProbe>();
    child->sceneObject()->AddComponent<LastProbe>();  // a second one on one object is left out
    SceneObject* sibling = SceneObject::Create("sibling", root);
    // The sibling comes last in pre-order but holds the lowest rank. Seeing it first shows that
    // one kind is swept over the whole subtree before the next kind starts.
    sibling->AddComponent<FirstProbe>();
    sibling->SetActive(false);  // inactive objects are swept too
    FillEverything();
    Run(R"(
        refs.LuaOnDestroy = function()
            recorder('last')(rootLb.onClick == nil and deepLb.onDown == nil)
        end
    )");
    Run("refs:ClearAllLuaFunction()");
    EXPECT_EQ(cleared, (std::vector<std::string>{"0:sibling", "99:root", "99:child", "99:grandchild"}));
    EXPECT_EQ(Calls(), Strings{"last(true)"}) << "after the sweep; destroy functions are not called by it";
}

TEST_F(TeardownTest, ClearingReleasesEverySweptFunctionAndLeavesTheLateHook) {
    const int64_t base = LiveRefs();
    FillEverything();
    Run("refs.LuaOnDestroy = recorder('last')");
    Run("refs:ClearAllLuaFunction()");
    // The base was taken before anything was filled, so the one left over is the function given to
    // the LuaLateUpdate component. LuaOnDestroy has been called and released by now.
    EXPECT_EQ(LiveRefs(), base + 1) << "only the late hook keeps its function";
    // Removes the LuaOnDestroy entry of the first teardown, so that any call recorded below is a
    // new one.
    ClearCalls();
    Run("refs:ClearAllLuaFunction()");
    EXPECT_TRUE(Calls().empty()) << "a second teardown calls nothing";
    EXPECT_EQ(LiveRefs(), base + 1);

    // The bound controls outside the view call nothing now, extra listeners included.
    pointer->Press({550, 150});
    pointer->Wait(40);
    pointer->Release();
    slider->SetValue(0.7f);
    Step(70);  // the timer would have ticked
    EXPECT_TRUE(Calls().empty());
    EXPECT_FALSE(log->Contains("released")) << "a released function is never called";

    // The component stays usable.
    Run("refs:AddEvent(slider, recorder('again'))");
    // A quarter is exact in a float, so Lua prints it as 0.25 and the text can be compared.
    slider->SetValue(0.25f);
    EXPECT_EQ(Calls(), Strings{"again(Slider,0.25)"});
}

TEST_F(TeardownTest, OnlyTheFirstComponentOfAKindOnAnObjectIsSwept) {
    auto* second = root->sceneObject()->AddComponent<LuaBehaviour>();
    SetGlobal("second", second);
    // Taken with both components in place and no functions set, so the difference after the sweep
    // is the second component's function alone.
    const int64_t base = LiveRefs();
    Run("rootLb:AddOnPointerUp(recorder('a')); second:AddOnPointerUp(recorder('b'))");
    Run("refs:ClearAllLuaFunction()");
    EXPECT_EQ(LiveRefs(), base + 1);
    engine->Destroy(second);
    Step();
    EXPECT_EQ(LiveRefs(), base) << "the second clears itself when destroyed";
}

TEST_F(TeardownTest, DestroyingTheViewLeavesNoLiveReference) {
    const int64_t base = LiveRefs();
    FillEverything();
    Run("refs.LuaOnDestroy = recorder('view destroyed')");
    // No explicit teardown here: destroying the root has to start it, LuaOnDestroy included.
    engine->Destroy(root->sceneObject());
    Step();
    EXPECT_EQ(LiveRefs(), base);
    const Strings calls = Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "view destroyed()"), 1);
    // Whichever clears first, the LuaBehaviour's destroy function runs at most once.
    EXPECT_LE(std::count(calls.begin(), calls.end(), "root destroyed()"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "deep onDestroy()"), 0);
}

TEST_F(TeardownTest, LuaOnDestroyRunsOnceEvenWhenItFailsOrRecurses) {
    const int64_t base = LiveRefs();
    // The function calls the teardown again from inside itself. A count of 1 shows that the hook
    // is given up before it is called; otherwise the inner call would enter it again without end.
    Run(R"(
        count = 0
        refs.LuaOnDestroy = function()
            count = count + 1
            refs:ClearAllLuaFunction()
            error('late failure')
        end
        refs:AddEvent(slider, recorder('slid'))
    )");
    // The failure inside LuaOnDestroy is passed on to the Lua code that asked for the teardown.
    EXPECT_NE(ErrorOf("refs:ClearAllLuaFunction()").find("late failure"), std::string::npos);
    EXPECT_EQ(Eval("count"), "1");
    EXPECT_EQ(LiveRefs(), base) << "the earlier steps were done and the failing function released";
    // The slider's binding is released before LuaOnDestroy runs, so the failure does not leave it
    // connected.
    slider->SetValue(0.3f);
    EXPECT_TRUE(Calls().empty());
    // Destroying the view after a failed teardown must not call the function a second time.
    engine->Destroy(root->sceneObject());
    Step();
    EXPECT_EQ(Eval("count"), "1");
}

TEST_F(TeardownTest, AssigningLuaOnDestroyReleasesTheOneItReplaces) {
    const int64_t base = LiveRefs();
    Run("refs.LuaOnDestroy = recorder('x'); refs.LuaOnDestroy = recorder('y')");
    // One reference for two assignments: the first function is released when the second takes its
    // place, and only the second is called.
    EXPECT_EQ(LiveRefs(), base + 1);
    Run("refs:ClearAllLuaFunction()");
    EXPECT_EQ(Calls(), Strings{"y()"});
    EXPECT_EQ(LiveRefs(), base);
}
