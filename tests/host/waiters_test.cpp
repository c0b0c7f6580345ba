// Main's Lua waiters: delays, animation states, parameter changes and sound ends, the registry they share,
// and its releases (by key, all, the restart, a raising function).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/media/animator.h"
#include "engine/media/animator_controller.h"
#include "engine/media/audio_clip.h"
#include "engine/media/audio_source.h"
#include "engine/scene_object.h"
#include "script/env.h"
#include "tests/host/host_fixture.h"

namespace hosttest {
namespace {

// With this step a 0.25 s delay ends in the third frame (0.1, 0.2, 0.3), and a one-second clip
// takes about ten frames.
constexpr float kDt = 0.1f;

// Idle (1 s) moves to Spin (1 s) on the trigger Go or the integer Mode above 0; Flag changes nothing.
constexpr const char* kController = R"({
  "clips": [{"name": "Idle", "length": 1}, {"name": "Spin", "length": 1}],
  "states": [{"name": "Idle", "clip": "Idle"}, {"name": "Spin", "clip": "Spin"}, {"name": "Blank"}],
  "parameters": [{"name": "Go", "type": "Trigger"}, {"name": "Flag", "type": "Bool"},
                 {"name": "Speed", "type": "Float"}, {"name": "Mode", "type": "Int"}],
  "transitions": [{"from": "Idle", "to": "Spin", "conditions": [{"parameter": "Go", "mode": "If"}]},
                  {"from": "Idle", "to": "Spin", "conditions": [{"parameter": "Mode", "mode": "Greater", "threshold": 0}]},
                  {"from": "Blank", "to": "Spin", "conditions": [{"parameter": "Go", "mode": "If"}]}]})";

// The animator and the source belong to their scene objects and are held here as plain pointers.
// The controller and the clip are handed to them as raw pointers, so the shared pointers below
// must keep both alive for the whole test.
class WaitersTest : public HostFixture {
protected:
    void Start() {
        Launch();
        ASSERT_TRUE(StepUntil([&] { return Started(); }));
        DefineRecorder();
        Lua("Main.CutDownTime['demo.restart'] = 0");  // the demo's own restart stays off
        controller = engine::AnimatorController::FromJson(kController);
        ASSERT_NE(controller, nullptr);
        auto* object = engine::SceneObject::Create("Dancer");
        animator = object->AddComponent<engine::Animator>();
        animator->runtimeAnimatorController = controller.get();
        // 35 samples at 100 a second. The end lies between two frames of kDt, at 0.3 and 0.4 s, so
        // rounding cannot shift it by a frame.
        clip = std::make_shared<engine::AudioClip>(1, 100, 35);  // 0.35 s
        source = engine::SceneObject::Create("Speaker")->AddComponent<engine::AudioSource>();
        source->clip = clip.get();
        main->LuaState()->SetGlobal("anim", animator);
        main->LuaState()->SetGlobal("src", source);
        Step(1, kDt);  // the animator enters its default state
    }
    int64_t CallCount() { return LuaInteger("#Calls"); }
    // Counts the references held on the Lua state. Tests compare it with a count taken before
    // registering, so a waiter whose function was not released shows up as a surplus.
    int64_t Refs() { return main->LuaState()->LiveRefCount(); }
    float StateTime() { return animator->GetCurrentAnimatorStateInfo(0).normalizedTime; }
    std::string StateName() { return animator->GetCurrentAnimatorStateInfo(0).name; }

    std::shared_ptr<engine::AnimatorController> controller;
    std::shared_ptr<engine::AudioClip> clip;
    engine::Animator* animator = nullptr;
    engine::AudioSource* source = nullptr;
};

TEST_F(WaitersTest, DelayEndsInTheFrameItsTimeIsReachedNeverInsideTheCall) {
    Start();
    // Zero, a negative time and 0/0, which is NaN in Lua, still wait for the next frame instead of
    // calling at once.
    struct Case {
        const char* time;
        int frames;  // frames of kDt until the call
    } cases[] = {{"0.25", 3}, {"0", 1}, {"-1", 1}, {"0/0", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        Lua("Calls = {} Main:CSCoroutine(" + std::string(c.time) + ", Record('delay'))");
        EXPECT_EQ(CallCount(), 0);
        for (int i = 1; i < c.frames; ++i) {
            Step(1, kDt);
            EXPECT_EQ(CallCount(), 0) << "frame " << i;
        }
        Step(1, kDt);
        EXPECT_EQ(CallCount(), 1);
        EXPECT_EQ(LuaInteger("Calls[1].n"), 0);
        Step(3, kDt);
        EXPECT_EQ(CallCount(), 1);
    }
    // The delay is not a registry entry, and it lets go of its function once called.
    EXPECT_TRUE(main->MainLuaCallBack.empty());
}

TEST_F(WaitersTest, AnimationBoundFiresInTheFrameTheStateCrossesIt) {
    Start();
    const int64_t before = Refs();
    // Fires once Idle's normalized time is at least 0.45; the closing 1 switches off the other,
    // at-most bound.
    Lua("Main:CkeckAniEnd(anim, 'Idle', Record('end'), 0.45, 1)");
    // A second waiter on the same animator, with a test that never holds, rides on the first.
    Lua("Main:CkeckAniEnd(anim, 'Spin', Record('other'), 0.1, 1)");
    bool fired = false;
    for (int frame = 0; frame < 20 && !fired; ++frame) {
        Step(1, kDt);
        // The expected frame is read from the animator instead of counted, so the test does not
        // depend on how 0.1 s steps add up. Both functions are due in that one frame, as the
        // waiters share the animator's entry.
        const bool reached = StateName() == "Idle" && StateTime() >= 0.45f;
        EXPECT_EQ(CallCount(), reached ? 2 : 0) << "normalized time " << StateTime();
        fired = CallCount() == 2;
    }
    ASSERT_TRUE(fired);
    EXPECT_EQ(LuaText("Calls[1].name .. Calls[2].name"), "endother");
    EXPECT_EQ(Refs(), before);
    EXPECT_FALSE(main->MainLuaCallBack.contains(animator->GetHashCode()));

    // The Spin waiter's routine later sees its own test hold and finds no entry: nothing more is called.
    animator->Play("Spin", 0, 0);
    Step(3, kDt);
    EXPECT_EQ(CallCount(), 2);
}

TEST_F(WaitersTest, PlayAniPlaysFromTheTimeAndTheLowerBoundHoldsAtOnce) {
    Start();
    // After the function come the start time 0.2, the at-least bound 0, which is off, and the
    // at-most bound 0.3, which 0.2 already meets.
    Lua("Main:PlayAni(anim, 'Spin', Record('play'), 0.2, 0, 0.3)");
    // Played from 0.2 and tested inside the call: at most 0.3 already.
    EXPECT_EQ(StateName(), "Spin");
    EXPECT_EQ(CallCount(), 1);
}

TEST_F(WaitersTest, BoundsZeroAndOneNeverFireAndADestroyedAnimatorReleasesUncalled) {
    Start();
    const int64_t before = Refs();
    // An at-least bound of 0 and an at-most bound of 1 are both off, so there is no time at which
    // this waiter can fire. It stays registered until something releases it, here the destruction
    // of its object.
    Lua("Main:PlayAni(anim, 'Spin', Record('never'), 0, 0, 1)");
    Step(30, kDt);
    EXPECT_EQ(CallCount(), 0);
    EXPECT_EQ(Refs(), before + 1);
    engine->Destroy(animator->sceneObject());
    Step(2, kDt);
    EXPECT_EQ(CallCount(), 0);
    EXPECT_EQ(Refs(), before);
    EXPECT_TRUE(main->MainLuaCallBack.empty());
    // A destroyed or missing object: nothing registered, called or kept.
    Lua("Main:CkeckAniEnd(anim, 'Spin', Record('gone'), 0.1, 1) Main:CkeckAudioEnd(nil, 'k', 1, Record('none'))");
    EXPECT_TRUE(main->MainLuaCallBack.empty());
    EXPECT_EQ(Refs(), before);
}

TEST_F(WaitersTest, ParameterSettersFireOnceAnotherClipReachesItsEnd) {
    Start();
    // Go and Mode drive a transition from Idle to Spin; Flag and Speed appear in no transition, so
    // the state stays Idle and nothing may be called.
    struct Case {
        const char* call;
        bool moves;
    } cases[] = {{"Main:SetAniTrigger(anim, 'Go', Record('x'))", true},
                 {"Main:SetAniInteger(anim, 'Mode', 2, Record('x'))", true},
                 {"Main:SetAniBool(anim, 'Flag', true, Record('x'))", false},
                 {"Main:SetAniFloat(anim, 'Speed', 3.5, Record('x'))", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // Mode must return to 0 first: left at 2 by its own case, it would send Idle to Spin again
        // in the two cases after it.
        animator->SetInteger("Mode", 0);
        animator->Play("Idle", 0, 0.5f);
        Lua(std::string("Calls = {} ") + c.call);
        int firedAt = -1;
        for (int frame = 0; frame < 25; ++frame) {
            Step(1, kDt);
            const bool done = StateName() == "Spin" && StateTime() >= 0.99f;
            if (firedAt < 0 && CallCount() == 1) firedAt = frame;
            EXPECT_EQ(CallCount(), done ? 1 : 0) << "frame " << frame << " in " << StateName() << " at " << StateTime();
            if (done) break;
        }
        EXPECT_EQ(firedAt >= 0, c.moves);
        // A case that did not fire leaves its waiter under the animator's key, where the next
        // case's setter would join it.
        main->RemoveAllMainLuaCallBack();
    }
}

TEST_F(WaitersTest, SetterFromAStateOfNoClipFiresOnceAClipStateEnds) {
    Start();
    animator->Play("Blank", 0, 0);
    Step(1, kDt);
    Lua("Main:SetAniTrigger(anim, 'Go', Record('fromBlank'))");
    ASSERT_TRUE(StepUntil([&] { return CallCount() == 1; }, 120));
    EXPECT_EQ(StateName(), "Spin");
    EXPECT_GE(StateTime(), 0.99f);
}

TEST_F(WaitersTest, OnlySetAniIntegerCarriesOnAfterAParameterError) {
    Start();
    // kController has no parameter of this name. The error is logged and the waiter is registered
    // all the same, whereas the trigger setter below raises it to the caller and leaves nothing
    // registered.
    Lua("Main:SetAniInteger(anim, 'Missing', 1, Record('int'))");
    EXPECT_TRUE(log->Contains("SetAniInteger Missing"));
    EXPECT_TRUE(main->MainLuaCallBack.contains(animator->GetHashCode()));
    main->RemoveAllMainLuaCallBack();
    EXPECT_THROW(Lua("Main:SetAniTrigger(anim, 'Missing', Record('trigger'))"), script::Error);
    EXPECT_TRUE(main->MainLuaCallBack.empty());
}

TEST_F(WaitersTest, SoundEndFiresInTheFrameTheSourceStops) {
    Start();
    source->Play();
    Lua("Main:CkeckAudioEnd(src, 'coin', 42, Record('sound'))");
    EXPECT_EQ(CallCount(), 0);
    bool fired = false;
    for (int frame = 0; frame < 10 && !fired; ++frame) {
        Step(1, kDt);
        // Stepping comes first, then the comparison, so a call that lagged one frame behind the
        // source's stop would be caught.
        EXPECT_EQ(CallCount(), source->isPlaying() ? 0 : 1) << "frame " << frame;
        fired = CallCount() == 1;
    }
    EXPECT_TRUE(fired);

    // A source that is not playing fires the whole list before the call returns; a nil entry is skipped.
    Lua("Calls = {} Main:CkeckAudioEnd(anim and src, 'k', 0, nil)");
    EXPECT_TRUE(main->MainLuaCallBack.empty());
    source->Play();
    Lua("Main:CkeckAudioEnd(src, 'k', 0, nil) Main:CkeckAudioEnd(src, 'k', 0, Record('b'))");
    Step(1, kDt);
    EXPECT_EQ(CallCount(), 0);
    // After Stop no frame runs: the call below finds the source silent and fires the entries
    // already waiting under it too, b before c, while the nil adds no call.
    source->Stop();
    Lua("Main:CkeckAudioEnd(src, 'k', 0, Record('c'))");
    EXPECT_EQ(LuaText("Calls[1].name .. Calls[2].name"), "bc");
}

TEST_F(WaitersTest, RemovalsReleaseUncalled) {
    Start();
    const int64_t before = Refs();
    source->Play();
    Lua("Main:CkeckAudioEnd(src, 'k', 0, Record('a')) Main:CkeckAudioEnd(src, 'k', 0, Record('b'))");
    Lua("Main:CkeckAniEnd(anim, 'Spin', Record('c'), 0.5, 1)");
    EXPECT_EQ(Refs(), before + 3);
    // Both sound waiters share the source's key and go together, which leaves one of the three. A
    // key that is not registered, 12345, changes nothing.
    Lua("Main:RemoveMainLuaCallBack(src:GetHashCode()) Main:RemoveMainLuaCallBack(12345)");
    EXPECT_EQ(Refs(), before + 1);
    Lua("Main:RemoveAllMainLuaCallBack()");
    EXPECT_EQ(Refs(), before);
    EXPECT_TRUE(log->Contains("Main RemoveAllMainLuaCallBack-------------"));
    // The routines go on and end quietly when their tests hold.
    animator->Play("Spin", 0, 0.6f);
    Step(10, kDt);
    EXPECT_EQ(CallCount(), 0);
}

TEST_F(WaitersTest, ARaisingFunctionStopsTheListButItsRestIsReleased) {
    Start();
    const int64_t before = Refs();
    source->Play();
    // The raising function is first in the list. The one after it is not called, yet its reference
    // must go too, which the count below shows.
    Lua("Main:CkeckAudioEnd(src, 'k', 0, function() error('boom') end)"
        "Main:CkeckAudioEnd(src, 'k', 0, Record('after'))");
    Step(10, kDt);
    EXPECT_FALSE(source->isPlaying());
    EXPECT_EQ(CallCount(), 0);
    EXPECT_TRUE(log->Contains("boom"));
    EXPECT_EQ(Refs(), before);
    EXPECT_TRUE(main->MainLuaCallBack.empty());
}

TEST_F(WaitersTest, TheRestartReleasesWaitersAndTheirRoutinesCallNothingLater) {
    Start();
    source->Play();
    // The delay is longer than the 0.01 s frame below, so the restart comes first and the delay is
    // still pending when its world goes.
    Lua("Main:CkeckAudioEnd(src, 'k', 0, Record('old'))  Main:CSCoroutine(0.05, Record('delay'))");
    main->ReStart = true;
    Step(1, 0.01f);
    EXPECT_TRUE(main->MainLuaCallBack.empty());
    EXPECT_TRUE(log->Contains("Main RemoveAllMainLuaCallBack-------------"));
    // The delay ends while no world exists, the sound in the new world: neither calls anything.
    ASSERT_TRUE(StepUntil([&] { return main->LuaState() != nullptr && !source->isPlaying(); }));
    Step(2, kDt);
    // The recorder went with the old world, and CallCount needs Calls to exist in the new one.
    DefineRecorder();
    EXPECT_EQ(CallCount(), 0);
}

TEST_F(WaitersTest, ADelayOfADisposedWorldCallsNothingAndRaisesNothing) {
    Start();
    Lua("Main:CSCoroutine(0.05, function() error('must not run') end)");
    EndLuaWorld();
    // Start-up may have logged errors already, so the count is compared before and after instead
    // of with zero.
    const size_t errors = log->Texts(engine::LogType::Exception).size() + log->Texts(engine::LogType::Error).size();
    Step(3, kDt);
    EXPECT_FALSE(log->Contains("must not run"));
    EXPECT_EQ(log->Texts(engine::LogType::Exception).size() + log->Texts(engine::LogType::Error).size(), errors);
}

}  // namespace
}  // namespace hosttest
