// What Lua reaches of tweens, animators and skeletons: their registered members.

#include <gtest/gtest.h>

#include "engine/media/animator.h"
#include "engine/media/skeleton.h"
#include "engine/media/tween.h"
#include "tests/script/lua_fixture.h"

using namespace engine;

namespace {

// Adds nothing to the Lua fixture; it only gives these tests their own suite name.
class MotionLuaTest : public scripttest::LuaFixture {};

}  // namespace

TEST_F(MotionLuaTest, ATweenIsAnEngineObjectThatLuaControls) {
    // The tween reads and writes this local through the two lambdas, so it must outlive the last
    // step that moves the tween.
    float value = 0;
    Tween* t = Tweens::Current().To([&] { return value; }, [&](float v) { value = v; }, 10, 1.0f);
    env.SetGlobal("tween", t);
    // Enums cross over as numbers: ease 0 arrives as Linear and loop type 1 as Yoyo. The setters
    // return the tween, which lets them be chained. An ease that doesn't exist raises a Lua error,
    // and select(2, ...) picks its message from what pcall returns.
    Run(R"(
        hash = tween:GetHashCode()
        tween:SetEase(0):SetLoops(2, 1):SetAutoKill(false)
        loops = tween.loops
        duration = tween.duration
        tween:Pause()
        paused = not tween:IsPlaying() and tween:IsActive()
        tween:Play()
        badEase = select(2, pcall(function() tween:SetEase(42) end))
    )");
    EXPECT_NE(String("badEase").find("there is no ease 42"), std::string::npos) << String("badEase");
    EXPECT_EQ(Integer("hash"), t->GetInstanceID());
    EXPECT_EQ(Integer("loops"), 2);
    EXPECT_EQ(Number("duration"), 1.0);
    EXPECT_TRUE(Bool("paused"));
    EXPECT_EQ(t->ease(), Ease::Linear);
    EXPECT_EQ(t->loopType(), LoopType::Yoyo);
    // Eight frames of 0.125 s make 1 s, the end of the first of two loops. The value is at its
    // peak of 10 there, before the yoyo runs it back.
    Step(8, 0.125f);
    EXPECT_EQ(value, 10);
    // Kill makes the tween inactive at once, but the object itself stays until the next update.
    Run("tween:Kill() killed = not tween:IsActive()");
    EXPECT_TRUE(Bool("killed"));
    Step(1);
    // Freed by the next update: Lua sees a missing object.
    Run("gone = tween:IsNull()");
    // The Lua variable outlives the tween, and asking it IsNull still works.
    EXPECT_TRUE(Bool("gone"));
}

TEST_F(MotionLuaTest, AnimatorsAndSkeletonsFromLua) {
    auto controller = AnimatorController::FromJson(
        R"({"clips": [{"name": "Spin", "length": 0.5}], "states": [{"name": "Idle"}, {"name": "Spin", "clip": "Spin"}],
            "parameters": [{"name": "Go"}]})");
    ASSERT_NE(controller, nullptr);
    auto* animator = SceneObject::Create("reel")->AddComponent<Animator>();
    animator->runtimeAnimatorController = controller.get();
    env.SetGlobal("animator", animator);
    // No frame is run: Play shows in currentState at once. The two values of 0.5 differ in
    // meaning, one being the normalised time asked for and the other the clip's length in seconds.
    Run(R"(
        animator:Play("Spin", 0, 0.5)
        local s = animator.currentState
        name, time, length = s.name, s.normalizedTime, s.length
        clip = animator.currentClipName
        ok, err = pcall(function() animator:SetTrigger("Stop") end)
    )");
    EXPECT_EQ(String("name"), "Spin");
    EXPECT_EQ(Number("time"), 0.5);
    EXPECT_EQ(Number("length"), 0.5);
    EXPECT_EQ(String("clip"), "Spin");
    EXPECT_FALSE(Bool("ok"));
    // The exception thrown in C++ reaches Lua as an ordinary error that pcall can catch, and its
    // text still names the parameter.
    EXPECT_NE(String("err").find("animator parameter Stop does not exist"), std::string::npos) << String("err");

    auto data = SkeletonData::FromJson(R"({"animations": [{"name": "win", "duration": 0.25}]})");
    auto* hero = SceneObject::Create("hero")->AddComponent<SkeletonAnimation>();
    // The player is given a plain pointer, so data must stay in scope while hero uses it.
    hero->player.skeletonData = data.get();
    env.SetGlobal("hero", hero);
    // The entry that SetAnimation returns must compare equal to the one GetCurrent gives for the
    // same track, so a script can keep it and recognise it later.
    Run(R"(
        local state = hero.AnimationState
        local entry = state:SetAnimation(0, "win", true)
        entryName = entry.animationName
        animationName = entry.animation.name
        current = state:GetCurrent(0) == entry
    )");
    EXPECT_EQ(String("entryName"), "win");
    EXPECT_EQ(String("animationName"), "win");
    EXPECT_TRUE(Bool("current"));
}
