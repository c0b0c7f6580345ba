/*
 * Drives tweens frame by frame and checks the values they write, the order of their callbacks and
 * when they are freed. A tween is made through Tweens, set up by chained calls and then advanced
 * by Step; creating one writes nothing. Where a test asks about a tween that may be gone, it holds
 * a Handle, which turns false once the tween is freed. Getters, setters and callbacks refer to
 * local variables of the tests, so no frame may update a tween after its locals have gone out of
 * scope.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/media/tween.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/ui_rect.h"
#include "engine/ui/ui_tweens.h"
#include "tests/support/engine_fixture.h"

using namespace engine;

namespace {

// Frames of 1/8 s: every time the tests name is exact in binary.
constexpr float kDt = 0.125f;

class TweenTest : public testsupport::EngineFixture {
protected:
    Tweens& tweens() { return Tweens::Current(); }
    // Records every callback of a tween, with the value at that moment.
    void Record(Tween& t, const float& value) {
        // value is a reference, so the inner lambda refers to the caller's variable and reads it
        // afresh at each event. That variable must outlive the callbacks.
        auto note = [this, &value](const char* what) {
            return [this, &value, what] { events.push_back(std::string(what) + " " + Format(value)); };
        };
        // A slot holds one callback, so setting one of these again after Record would silence its
        // note.
        t.OnStart(note("start")).OnPlay(note("play")).OnUpdate(note("update")).OnStepComplete(note("step"));
        t.OnComplete(note("complete")).OnPause(note("pause")).OnRewind(note("rewind")).OnKill(note("kill"));
    }
    // %g drops trailing zeros, so 10.0 is noted as 10 and 2.5 as 2.5, the forms used in the
    // expected lists.
    static std::string Format(float v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", v);
        return buf;
    }
    std::vector<std::string> events;
};

}  // namespace

TEST_F(TweenTest, AFloatTweenFollowsItsEaseFrameByFrame) {
    // Values go from 0 to 100 in eight frames, so frame 2 is a quarter of the way and InQuad gives
    // 0.25 x 0.25 x 100 = 6.25. OutElastic is past 100 at the middle, so values must not be
    // clamped to the end value.
    struct Case {
        Ease ease;
        int frame;
        float expected;
    } cases[] = {
        {Ease::Linear, 1, 12.5f},     {Ease::Linear, 4, 50.0f},     {Ease::Linear, 8, 100.0f},
        {Ease::InQuad, 2, 6.25f},     {Ease::InQuad, 4, 25.0f},     {Ease::InQuad, 6, 56.25f},
        {Ease::OutBounce, 4, 76.5625f}, {Ease::OutBounce, 8, 100.0f}, {Ease::OutElastic, 4, 101.5625f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(EaseName(c.ease)) + " frame " + std::to_string(c.frame));
        float value = 0;
        Handle<Tween> t = tweens().To([&] { return value; }, [&](float v) { value = v; }, 100, 1.0f);
        t->SetEase(c.ease);
        Step(c.frame, kDt);
        EXPECT_NEAR(value, c.expected, 1e-3f);
        // Auto-kill: the update that completes the tween also frees it.
        if (c.frame == 8) EXPECT_FALSE(t);
        else EXPECT_TRUE(t->IsPlaying());
        // Cases that stop at an earlier frame leave a running tween whose setter refers to this
        // round's value. It is killed, and freed by one more frame, before that variable goes
        // away.
        tweens().KillAll();
        Step(1, kDt);
    }
}

TEST_F(TweenTest, CallbacksRunInOrderOverTwoYoyoLoopsAndAKill) {
    float value = 0;
    Handle<Tween> t = tweens().To([&] { return value; }, [&](float v) { value = v; }, 10, 0.5f);
    // Four frames make one loop and the second loop runs back, so the tween completes at 0, where
    // it began. With auto-kill left on, it would be killed on completing and could not be examined
    // below.
    t->SetEase(Ease::Linear).SetLoops(2, LoopType::Yoyo).SetAutoKill(false);
    Record(*t, value);
    Step(8, kDt);
    EXPECT_EQ(events, (std::vector<std::string>{
                          "start 0", "play 0", "update 2.5", "update 5", "update 7.5", "update 10", "step 10",
                          "update 7.5", "update 5", "update 2.5", "update 0", "step 0", "complete 0"}));
    EXPECT_TRUE(t->IsActive());
    EXPECT_FALSE(t->IsPlaying());
    events.clear();
    // The second call finds the tween already killed and raises nothing. The object stays until
    // the next update, so the calls through t that follow still reach it.
    t->Kill();
    t->Kill();
    EXPECT_EQ(events, (std::vector<std::string>{"kill 0"}));
    // Slots and controls of a killed tween do nothing.
    t->OnComplete([&] { events.push_back("late"); });
    t->Restart();
    t->Complete();
    Step(4, kDt);
    EXPECT_EQ(events, (std::vector<std::string>{"kill 0"}));
    EXPECT_FALSE(t);  // freed by the update after its kill
}

TEST_F(TweenTest, SettingASlotReplacesItsCallback) {
    float value = 0;
    // The tween completes in the second frame and auto-kill frees it, so this raw pointer is not
    // used after Step.
    Tween* t = tweens().To([&] { return value; }, [&](float v) { value = v; }, 1, 0.25f);
    t->OnComplete([&] { events.push_back("first"); });
    t->OnComplete([&] { events.push_back("second"); });
    // A callback that replaces its own slot while it runs.
    t->OnUpdate([&, t] {
        events.push_back("update");
        t->OnUpdate(nullptr);
    });
    // Frame 1 notes "update" and empties that slot, frame 2 completes the tween with no update
    // callback left, and frame 3 has nothing to run.
    Step(3, kDt);
    EXPECT_EQ(events, (std::vector<std::string>{"update", "second"}));
}

TEST_F(TweenTest, PausePlayRewindRestartAndComplete) {
    float value = 0;
    Handle<Tween> t = tweens().To([&] { return value; }, [&](float v) { value = v; }, 8, 1.0f);
    // Going from 0 to 8 in eight frames makes one unit per frame, so value counts the frames
    // played. Auto-kill is off because t is still used after Complete.
    t->SetEase(Ease::Linear).SetAutoKill(false);
    Record(*t, value);
    Step(2, kDt);
    EXPECT_EQ(value, 2);
    // The repeated Pause changes nothing, so the list holds a single "pause 2".
    t->Pause();
    t->Pause();
    EXPECT_FALSE(t->IsPlaying());
    Step(2, kDt);
    EXPECT_EQ(value, 2);
    t->Play();
    EXPECT_TRUE(t->IsPlaying());
    Step(1, kDt);
    EXPECT_EQ(value, 3);
    // Puts the value back at once, without waiting for a frame, and stops playing. It raises
    // rewind but no pause.
    t->Rewind();
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(t->IsPlaying());
    Step(1, kDt);
    EXPECT_EQ(value, 0);
    // From the rewound state this raises play, but neither a second start nor a second rewind.
    t->Restart();
    Step(1, kDt);
    EXPECT_EQ(value, 1);
    // The jump to the end raises update and complete but no step, unlike a loop that ends by
    // running.
    t->Complete();
    EXPECT_EQ(value, 8);
    EXPECT_TRUE(t->IsComplete());
    EXPECT_EQ(events, (std::vector<std::string>{"start 0", "play 0", "update 1", "update 2", "pause 2", "play 2",
                                                "update 3", "rewind 0", "play 0", "update 1", "update 8",
                                                "complete 8"}));
    events.clear();
    // Kill(true) on a completed tween only kills.
    t->Kill(true);
    EXPECT_EQ(events, (std::vector<std::string>{"kill 8"}));

    // Kill(true) on a running one jumps to its end first.
    float other = 0;
    Tween* u = tweens().To([&] { return other; }, [&](float v) { other = v; }, 5, 1.0f);
    Record(*u, other);
    events.clear();
    // This tween has not had a frame yet, so start and play were never raised, and the jump to the
    // end does not make up for them.
    u->Kill(true);
    EXPECT_EQ(other, 5);
    EXPECT_EQ(events, (std::vector<std::string>{"update 5", "complete 5", "kill 5"}));
}

TEST_F(TweenTest, DurationsThatAreNotPositiveCompleteInTheNextUpdate) {
    // NaN fails every ordered comparison, so a check for duration <= 0 would let it through. It
    // has to end like zero does, in one update with the full set of callbacks.
    for (float duration : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(duration);
        events.clear();
        float value = 3;
        Tween* t = tweens().To([&] { return value; }, [&](float v) { value = v; }, 9, duration);
        // Taken while the tween is alive; after the first Step only the handle may be asked, since
        // t can dangle.
        Handle<Tween> h(t);
        Record(*t, value);
        EXPECT_EQ(value, 3);  // nothing inside the call
        Step(1, kDt);
        EXPECT_EQ(value, 9);
        EXPECT_EQ(events, (std::vector<std::string>{"start 3", "play 3", "update 9", "step 9", "complete 9", "kill 9"}));
        Step(1, kDt);
        EXPECT_FALSE(h);
    }
}

TEST_F(TweenTest, DelayAndUnscaledTime) {
    float scaled = 0, unscaled = 0;
    Tween* a = tweens().To([&] { return scaled; }, [&](float v) { scaled = v; }, 1, 1.0f);
    Tween* b = tweens().To([&] { return unscaled; }, [&](float v) { unscaled = v; }, 1, 1.0f);
    a->SetEase(Ease::Linear).SetDelay(0.25f);
    // SetUpdate(true) puts b on unscaled time, which makes a difference once the time scale drops
    // to 0 below.
    b->SetEase(Ease::Linear).SetDelay(0.25f).SetUpdate(true);
    bool started = false;
    a->OnStart([&] { started = true; });
    Step(1, kDt);
    EXPECT_FALSE(started);
    Step(1, kDt);
    EXPECT_TRUE(started);  // the delay is over at the end of the second frame
    EXPECT_EQ(scaled, 0);
    Step(1, kDt);
    EXPECT_EQ(scaled, 0.125f);
    EXPECT_EQ(unscaled, 0.125f);
    // The next two frames add nothing to a, while b gains 2 x 0.125 and goes from 0.125 to 0.375.
    engine->time().SetTimeScale(0);
    Step(2, kDt);
    EXPECT_EQ(scaled, 0.125f);
    EXPECT_EQ(unscaled, 0.375f);
}

TEST_F(TweenTest, ATweenWhoseTargetIsDestroyedIsKilledOnceWithoutWriting) {
    SceneObject* box = SceneObject::Create("box");
    Transform* tr = box->transform();
    Handle<Tween> move = tweens().LocalMove(*tr, {8, 0, 0}, 1.0f);
    move->SetEase(Ease::Linear);
    int kills = 0, updates = 0;
    move->OnKill([&] { ++kills; }).OnUpdate([&] { ++updates; });
    Step(2, kDt);
    EXPECT_EQ(tr->localPosition().x, 2);
    EXPECT_EQ(updates, 2);
    Destroy(box);
    Step(1, kDt);  // the object goes at the end of this frame, after the tweens ran
    Step(1, kDt);
    // The frame after the destruction kills the tween instead of updating it, so updates stays at
    // 3: two frames before Destroy and the object's last one.
    EXPECT_EQ(kills, 1);
    EXPECT_EQ(updates, 3);
    Step(3, kDt);
    EXPECT_EQ(kills, 1);
    EXPECT_FALSE(move);
    EXPECT_TRUE(log->messages().empty());
}

TEST_F(TweenTest, KillingTheTweensOfATargetLeavesOthersRunning) {
    Transform* a = SceneObject::Create("a")->transform();
    Transform* b = SceneObject::Create("b")->transform();
    Handle<Tween> a1 = tweens().LocalMove(*a, {1, 0, 0}, 1);
    Handle<Tween> a2 = tweens().Scale(*a, 2.0f, 1);
    Handle<Tween> b1 = tweens().Move(*b, {0, 4, 0}, 1);
    // A getter-setter tween names its target itself.
    float x = 0;
    Handle<Tween> a3 = tweens().To([&] { return x; }, [&](float v) { x = v; }, 1, 1);
    a3->SetTarget(a);
    // The result is the number of tweens killed: a1, a2 and a3. The repeat returns 0 although no
    // update has run in between, so killed tweens are not counted again.
    EXPECT_EQ(tweens().Kill(a), 3);
    EXPECT_EQ(tweens().Kill(a), 0);
    EXPECT_FALSE(a1->IsActive());
    EXPECT_FALSE(a3->IsActive());
    EXPECT_TRUE(b1->IsPlaying());
    EXPECT_EQ(tweens().ActiveCount(), 1);
    Step(8, kDt);
    // The scale tween was killed before its first frame, so it never wrote; b's move ran its full
    // second.
    EXPECT_EQ(a->localScale(), Vector3::One());
    EXPECT_EQ(b->position(), Vector3(0, 4, 0));
}

TEST_F(TweenTest, TweensOfOneTargetRunTogetherAndTheLastStartedWritesLast) {
    Transform* content = SceneObject::Create("content")->transform();
    tweens().LocalMove(*content, {-300, 0, 0}, 0.2f);
    tweens().LocalMove(*content, {0, 200, 0}, 0.2f);
    Step(1, 0.1f);
    // The first tween keeps y at 0, so a positive y shows that the second one wrote after it in
    // this frame.
    EXPECT_GT(content->localPosition().y, 0);
    Step(2, 0.1f);
    EXPECT_EQ(content->localPosition(), Vector3(0, 200, 0));
}

TEST_F(TweenTest, APathTweenPassesItsWaypointsInOrder) {
    Transform* t = SceneObject::Create("walker")->transform();
    // Legs of 1, 1 and 2 units over 1 s: a quarter second reaches each of the first two waypoints.
    Tween* path = tweens().LocalPath(*t, {{1, 0, 0}, {1, 1, 0}, {1, 1, 2}}, 1.0f);
    path->SetEase(Ease::Linear);
    std::vector<int> reached;
    // i is the index in the list given to LocalPath; the start position has none. The third frame
    // ends halfway along the two-unit leg and reports no waypoint.
    path->OnWaypointChange([&](int i) { reached.push_back(i); });
    std::vector<Vector3> at;
    for (int i = 0; i < 4; ++i) {
        Step(1, 0.25f);
        at.push_back(t->localPosition());
    }
    EXPECT_EQ(at, (std::vector<Vector3>{{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 1, 2}}));
    EXPECT_EQ(reached, (std::vector<int>{0, 1, 2}));
}

TEST_F(TweenTest, DefaultsApplyToNewTweensAndMembersAreRegistered) {
    // Set before To, since the defaults apply to tweens made afterwards.
    tweens().defaultEase = Ease::Linear;
    tweens().defaultAutoKill = false;
    float v = 0;
    Tween* t = tweens().To([&] { return v; }, [&](float x) { v = x; }, 4, 0.5f);
    EXPECT_EQ(t->ease(), Ease::Linear);
    Step(4, kDt);
    EXPECT_EQ(v, 4);
    EXPECT_TRUE(t->IsActive());  // no auto-kill

    // What Lua reaches: the members through the type registry.
    const TypeInfo& type = *t->GetType();
    ASSERT_NE(type.FindMethod("IsActive"), nullptr);
    EXPECT_EQ(type.FindMethod("IsComplete")->call(*t, {}).AsBool(), true);
    type.FindMethod("Rewind")->call(*t, {});
    EXPECT_EQ(v, 0);
    type.FindMethod("Kill")->call(*t, {});
    // No update has run since the kill, so the raw pointer is still valid and the tween can answer
    // that it is inactive.
    EXPECT_FALSE(t->IsActive());
    EXPECT_EQ(type.FindMethod("IsActive")->call(*t, {}).AsBool(), false);
}

TEST_F(TweenTest, UiTweensMoveRectanglesAndFadeGraphicsAndGroups) {
    auto* canvasObject = SceneObject::Create("Canvas", nullptr, std::make_unique<ui::UiRect>());
    canvasObject->AddComponent<ui::Canvas>();
    auto* panel = SceneObject::Create("Panel", canvasObject->transform(), std::make_unique<ui::UiRect>());
    // The cast holds because the object was created with a UiRect as its transform.
    auto* rect = static_cast<ui::UiRect*>(panel->transform());
    auto* image = panel->AddComponent<ui::Image>();
    auto* group = panel->AddComponent<ui::CanvasGroup>();
    image->color = {0.2f, 0.4f, 0.6f, 1};
    tweens().defaultEase = Ease::Linear;
    ui::AnchorPos(*rect, {40, -20}, 1);
    ui::Fade(*image, 0, 1);
    ui::Fade(*group, 0.5f, 1);
    // Halfway through one second, the position is half of (40, -20), the image's alpha has gone
    // from 1 to 0.5, and the group's from 1 to 0.75 on its way to 0.5. Fade leaves red, green and
    // blue alone.
    Step(4, kDt);
    EXPECT_EQ(rect->anchoredPosition(), Vector2(20, -10));
    EXPECT_EQ(image->color, (Color{0.2f, 0.4f, 0.6f, 0.5f}));
    EXPECT_EQ(group->alpha, 0.75f);
    // Overlaps the fade to 0, and both end in the same frame. The final alpha is 1 because this
    // later tween writes last.
    ui::ColorTo(*image, {1, 1, 1, 1}, 0.5f);
    Step(4, kDt);
    EXPECT_EQ(image->color, (Color{1, 1, 1, 1}));
    EXPECT_EQ(group->alpha, 0.5f);
}
