/*
 * Steps an animator through a small controller read from JSON and checks its state and normalised
 * time after chosen frames. Each test starts with a fresh controller and one animator pointing at
 * it. Play changes the state at once, while parameters are only looked at in the next Step, which
 * first advances the time and then takes a transition. The later tests cover refused parameter
 * calls, refused JSON and the members registered for scripts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/media/animator.h"
#include "tests/support/engine_fixture.h"

using namespace engine;

namespace {

// An eighth of a second is exact in binary, so sums of frames carry no rounding error and times
// can be compared with EXPECT_EQ.
constexpr float kDt = 0.125f;

// Idle comes first and is the default state. Big shares the Win clip but runs at speed 2, so its 2
// s clip takes 1 s. Spin leaves on its exit time alone, after four frames of 0.125 s. Neither Win
// nor Big has a transition of its own, so only the one from Any can lead out of Win.
constexpr const char* kReel = R"({
  "clips": [{"name": "Idle", "length": 1}, {"name": "Spin", "length": 0.5}, {"name": "Win", "length": 2}],
  "states": [{"name": "Idle", "clip": "Idle"}, {"name": "Spin", "clip": "Spin"}, {"name": "Win", "clip": "Win"},
             {"name": "Big", "clip": "Win", "speed": 2}, {"name": "Empty"}],
  "parameters": [{"name": "Go", "type": "Trigger"}, {"name": "Lit", "type": "Bool"},
                 {"name": "Power", "type": "Float", "default": 0.5}, {"name": "Level", "type": "Int", "default": 1}],
  "transitions": [
    {"from": "Idle", "to": "Spin", "conditions": [{"parameter": "Go", "mode": "If"}]},
    {"from": "Spin", "to": "Idle", "exitTime": 1},
    {"from": "Idle", "to": "Win", "conditions": [{"parameter": "Lit", "mode": "If"},
                                                 {"parameter": "Power", "mode": "Greater", "threshold": 0.75}]},
    {"from": "Any", "to": "Big", "conditions": [{"parameter": "Level", "mode": "Equals", "threshold": 3}]}
  ]
})";

class AnimatorTest : public testsupport::EngineFixture {
protected:
    AnimatorTest() {
        std::string error;
        controller = AnimatorController::FromJson(kReel, &error);
        // A constructor can't use the ASSERT macros, because they return from the function, so a
        // bad controller is reported with EXPECT.
        EXPECT_NE(controller, nullptr) << error;
        animator = SceneObject::Create("reel")->AddComponent<Animator>();
        animator->runtimeAnimatorController = controller.get();
    }
    std::string State() const { return animator->GetCurrentAnimatorStateInfo().name; }
    float Time() const { return animator->GetCurrentAnimatorStateInfo().normalizedTime; }

    // The animator is given a plain pointer, so the fixture keeps the controller alive during the
    // test.
    std::shared_ptr<AnimatorController> controller;
    Animator* animator;
};

}  // namespace

TEST_F(AnimatorTest, AStateReachesNormalisedTimeOneInTheFrameItsClipEnds) {
    // No frame has run yet: the default state can be read as soon as the controller is set.
    AnimatorStateInfo info = animator->GetCurrentAnimatorStateInfo();
    EXPECT_EQ(info.name, "Idle");  // the default state
    EXPECT_EQ(info.nameHash, Animator::StringToHash("Idle"));
    EXPECT_NE(info.nameHash, Animator::StringToHash("Spin"));
    EXPECT_EQ(info.length, 1);
    EXPECT_TRUE(info.IsName("Idle"));
    // Seven frames make 0.875 s of a 1 s clip, the last frame before its end.
    Step(7, kDt);
    EXPECT_EQ(Time(), 0.875f);
    Step(1, kDt);
    EXPECT_EQ(Time(), 1.0f);
    // A state without a way out runs on past its end.
    Step(4, kDt);
    // Twelve frames make 1.5 s on a 1 s clip, so the time is neither held at 1 nor wrapped to 0.5.
    EXPECT_EQ(Time(), 1.5f);
    EXPECT_EQ(State(), "Idle");
}

TEST_F(AnimatorTest, PlayAndSpeedScaleTheStateTime) {
    // The last argument is a normalised time: 0.25 starts 0.5 s into the 2 s clip.
    animator->Play("Win", 0, 0.25f);
    EXPECT_EQ(State(), "Win");
    EXPECT_EQ(Time(), 0.25f);
    animator->speed = 2;
    Step(2, kDt);  // 0.5 s of a 2 s clip
    // Two frames at double speed add 0.5 s, which is 0.25 of the clip, to the 0.25 it started
    // from.
    EXPECT_EQ(Time(), 0.5f);
    // Playing the current state without a time keeps its time; a new state starts at 0.
    animator->Play("Win");
    EXPECT_EQ(Time(), 0.5f);
    // Big plays the same clip as Win but is another state, so its time starts over. A layer of -1
    // is accepted here, while layer 1 is refused at the end of this test.
    animator->Play("Big", -1);
    EXPECT_EQ(Time(), 0);
    // Back to 1, so that only the state's own speed counts in the next step.
    animator->speed = 1;
    Step(4, kDt);  // the state's own speed of 2: 1 s of a 2 s clip
    EXPECT_EQ(Time(), 0.5f);
    EXPECT_EQ(animator->currentClipName(), "Win");
    // Game time: a stopped clock stops the animator, and so does disabling it.
    engine->time().SetTimeScale(0);
    Step(2, kDt);
    EXPECT_EQ(Time(), 0.5f);
    engine->time().SetTimeScale(1);
    animator->SetEnabled(false);
    Step(2, kDt);
    EXPECT_EQ(Time(), 0.5f);

    // An unknown state is logged and leaves the animator where it was, but a layer it doesn't have
    // throws even when the state name is known.
    animator->Play("Nowhere");
    EXPECT_EQ(State(), "Big");
    EXPECT_TRUE(log->Contains("state Nowhere could not be found"));
    EXPECT_THROW(animator->Play("Idle", 1), std::invalid_argument);
}

TEST_F(AnimatorTest, ParametersTakeTransitionsAfterTheTimeAdvances) {
    animator->SetTrigger("Go");
    EXPECT_EQ(State(), "Idle");  // nothing before the animator's next update
    Step(1, kDt);
    EXPECT_EQ(State(), "Spin");
    // The transition comes after the time has advanced, and the new state starts at 0 without
    // taking over any of that frame.
    EXPECT_EQ(Time(), 0);
    // The trigger was used up: back in Idle it does not fire again.
    Step(4, kDt);
    // Four frames of 0.125 s fill the 0.5 s clip, and the exit is taken in the same frame that
    // reaches normalised time 1.
    EXPECT_EQ(State(), "Idle");  // the exit time of 1 on a 0.5 s clip
    Step(2, kDt);
    EXPECT_EQ(State(), "Idle");

    // Both conditions must hold.
    animator->SetBool("Lit", true);
    // Lit holds now, but Power is still at its default of 0.5, below the threshold of 0.75.
    Step(1, kDt);
    EXPECT_EQ(State(), "Idle");
    animator->SetFloat("Power", 0.8f);
    Step(1, kDt);
    EXPECT_EQ(State(), "Win");
    // Unlike a trigger, a bool or a float keeps its value after the transition it allowed.
    EXPECT_TRUE(animator->GetBool("Lit"));
    EXPECT_EQ(animator->GetFloat("Power"), 0.8f);

    // From any state.
    EXPECT_EQ(animator->GetInteger("Level"), 1);
    animator->SetInteger("Level", 3);
    Step(1, kDt);
    EXPECT_EQ(State(), "Big");
    // With Level back at 1 the condition from Any no longer holds while Big's time is measured,
    // and Big stays because nothing leads out of it.
    animator->SetInteger("Level", 1);
    Step(2, kDt);
    EXPECT_EQ(State(), "Big");
    EXPECT_EQ(Time(), 0.25f);  // 0.25 s at the state's speed of 2 on a 2 s clip
}

TEST_F(AnimatorTest, UnknownOrMistypedParametersAreErrors) {
    struct Case {
        const char* what;
        // Each call is stored and run later, inside EXPECT_THROW, so one loop can cover setters
        // with different argument types.
        std::function<void()> call;
    } cases[] = {
        {"missing trigger", [&] { animator->SetTrigger("Stop"); }},
        {"bool as trigger", [&] { animator->SetTrigger("Lit"); }},
        {"trigger as bool", [&] { animator->SetBool("Go", true); }},
        {"int as float", [&] { animator->SetFloat("Level", 2); }},
        {"float as int", [&] { animator->SetInteger("Power", 2); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(c.call(), std::invalid_argument);
    }
    // Parameters belong to the controller. Without one even Level, which worked before, is
    // unknown, and the state name and clip list are empty.
    animator->runtimeAnimatorController = nullptr;
    EXPECT_THROW(animator->SetInteger("Level", 2), std::invalid_argument);
    EXPECT_EQ(State(), "");
    EXPECT_TRUE(animator->clipNames().empty());
}

TEST_F(AnimatorTest, ControllerJsonIsCheckedAndMembersAreRegistered) {
    EXPECT_EQ(controller->clipNames(), (std::vector<std::string>{"Idle", "Spin", "Win"}));
    EXPECT_EQ(animator->clipNames(), controller->clipNames());
    struct Case {
        const char* json;
        // Only a part of the message is given, so the text around it may change without breaking
        // the test.
        const char* error;
    } cases[] = {
        {"[1]", "not a JSON object"},
        {"{", "not JSON"},
        {R"({"states": [{"name": "A"}], "transitions": [{"from": "A", "to": "B"}]})", "leads to a missing state"},
        {R"({"states": [{"name": "A"}], "transitions": [{"from": "C", "to": "A"}]})", "starts at a missing state"},
        {R"({"states": [{"name": "A"}], "transitions": [{"to": "A", "conditions": [{"parameter": "P"}]}]})",
         "tests a missing parameter P"},
        {R"({"parameters": [{"name": "P", "type": "Colour"}]})", "unknown parameter type"},
        {R"({"parameters": [{"name": "P"}, {"name": "P"}]})", "given twice"},
        {R"({"clips": [{"name": "C", "length": -1}]})", "negative length"},
        {R"({"clips": [{"name": "C", "length": "long"}]})", "must be a number"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.json);
        std::string error;
        EXPECT_EQ(AnimatorController::FromJson(c.json, &error), nullptr);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }

    // Lua reaches the animator through its registered members.
    const TypeInfo& type = Animator::StaticType();
    // Only the state name is passed, so the registered method has to fill in the layer and time
    // itself.
    type.FindMethod("Play")->call(*animator, {Value("Spin")});
    EXPECT_EQ(State(), "Spin");
    // Scripts get the state as a value with named entries, not as the C++ struct, so each entry is
    // looked up by its name.
    Value state = type.FindField("currentState")->get(*animator);
    EXPECT_EQ(state.Find("name")->AsString(), "Spin");
    EXPECT_EQ(state.Find("nameHash")->AsInt(), Animator::StringToHash("Spin"));
    EXPECT_EQ(state.Find("length")->AsFloat(), 0.5f);
}
