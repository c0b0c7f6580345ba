/*
 * Checks how animation tracks advance, queue and report their events, how bad skeleton JSON is
 * refused, and that scene and UI components drive the same machinery from game time. The fixture
 * builds one data object with three animations and an AnimationState over it. The event tests
 * advance that state by hand through Run, without an engine frame, and compare the recorded events
 * with the exact order expected. The component test uses Step instead, so that the engine advances
 * the players. Handlers must be added before the call whose events they should see, because start
 * is raised inside SetAnimation.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/media/skeleton.h"
#include "engine/ui/canvas.h"
#include "engine/ui/register_types.h"
#include "engine/ui/skeleton_graphic.h"
#include "engine/ui/ui_rect.h"
#include "tests/support/engine_fixture.h"

using namespace engine;

namespace {

// An eighth of a second is exact in binary, so sums of frames meet the durations without rounding:
// four frames make idle's 0.5 s, two make win's 0.25 s.
constexpr float kDt = 0.125f;

class SkeletonTest : public testsupport::EngineFixture {
protected:
    SkeletonTest() {
        std::string error;
        // pose carries no duration, which is read as 0 and gives the tests a zero-length
        // animation.
        data = SkeletonData::FromJson(R"({"animations": [{"name": "idle", "duration": 0.5},
                                                         {"name": "win", "duration": 0.25},
                                                         {"name": "pose"}]})",
                                      &error);
        EXPECT_NE(data, nullptr) << error;
        state = std::make_unique<AnimationState>(data.get());
    }
    // Records every event of the state as "event animation".
    void RecordAll() {
        // The outer lambda makes one handler per event name. what is copied as a pointer, which
        // stays valid because string literals are passed.
        auto note = [this](const char* what) {
            return [this, what](TrackEntry& e) { events.push_back(std::string(what) + " " + e.animationName()); };
        };
        state->Start.Add(note("start"));
        state->Interrupt.Add(note("interrupt"));
        state->End.Add(note("end"));
        state->Dispose.Add(note("dispose"));
        state->Complete.Add(note("complete"));
    }
    void Run(int frames) {
        for (int i = 0; i < frames; ++i) state->Update(kDt);
    }

    // Declared before state and so destroyed after it: the state was given only a raw pointer to
    // this object.
    std::shared_ptr<SkeletonData> data;
    std::unique_ptr<AnimationState> state;
    std::vector<std::string> events;
};

}  // namespace

TEST_F(SkeletonTest, EventsComeInOrderAndAHandlerMayRemoveItself) {
    RecordAll();
    int firstCompletions = 0;
    int once = 0;
    // once is captured by reference because its value exists only after Add returns; when the
    // handler runs, it holds the id to remove.
    once = state->Complete.Add([&](TrackEntry&) {
        ++firstCompletions;
        state->Complete.Remove(once);
    });
    TrackEntry* idle = state->SetAnimation(0, "idle", true);
    EXPECT_EQ(idle->animationName(), "idle");
    EXPECT_EQ(idle->animation(), data->FindAnimation("idle"));
    EXPECT_EQ(events, (std::vector<std::string>{"start idle"}));
    state->AddAnimation(0, "win", false, 0.25f);
    Run(4);  // idle's first loop ends; win waits its delay
    EXPECT_EQ(state->GetCurrent(0), idle);
    Run(2);  // win begins a quarter second after idle's first end
    TrackEntry* win = state->GetCurrent(0);
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->animationName(), "win");
    // win began in the sixth frame, so these two frames play its 0.25 s to the end.
    Run(2);
    Run(4);  // a finished entry that does not loop stays current and completes once
    state->ClearTrack(0);
    EXPECT_EQ(state->GetCurrent(0), nullptr);
    EXPECT_EQ(events, (std::vector<std::string>{"start idle", "complete idle", "interrupt idle",
                                                "end idle", "dispose idle", "start win", "complete win",
                                                "interrupt win", "end win", "dispose win"}));
    // The handler dropped itself at idle's completion, so win's did not reach it. The one handler
    // still counted is RecordAll's.
    EXPECT_EQ(firstCompletions, 1);
    EXPECT_EQ(state->Complete.count(), 1);
}

TEST_F(SkeletonTest, HandlersMayRemoveOthersAndCallTheStateDuringDelivery) {
    std::vector<std::string> calls;
    int second = 0;
    state->Complete.Add([&](TrackEntry& e) {
        calls.push_back("first " + e.animationName());
        state->Complete.Remove(second);  // not called by this delivery
        // Replaces the entry on the track from within its own completion; the name test keeps
        // idle's completion from starting idle again.
        if (e.animationName() == "win") state->SetAnimation(0, "idle", false);
    });
    // The id is assigned after the first handler was added, hence that handler's capture by
    // reference. A call to this one would show up as "second" in the list.
    second = state->Complete.Add([&](TrackEntry&) { calls.push_back("second"); });
    state->Start.Add([&](TrackEntry& e) { calls.push_back("start " + e.animationName()); });
    state->SetAnimation(0, "win", false);
    Run(2);
    EXPECT_EQ(calls, (std::vector<std::string>{"start win", "first win", "start idle"}));
    EXPECT_EQ(state->GetCurrent(0)->animationName(), "idle");
}

TEST_F(SkeletonTest, TimeScaleTracksAndQueuedEntriesThatNeverBegan) {
    RecordAll();
    state->timeScale = 2;
    state->SetAnimation(1, "idle", false);
    state->AddAnimation(1, "win", false, 0);
    // Waits behind win, so it is still queued when the track is set again below.
    state->AddAnimation(1, "pose", false, 0);
    Run(2);  // 0.5 s of idle at twice the speed: idle ends and win begins at once
    EXPECT_EQ(state->GetCurrent(1)->animationName(), "win");
    EXPECT_EQ(state->GetCurrent(1)->trackIndex(), 1);
    events.clear();
    // Setting a track drops what was queued on it: pose never began, so it is only disposed.
    state->SetAnimation(1, "idle", true);
    EXPECT_EQ(events, (std::vector<std::string>{"interrupt win", "end win", "dispose win", "dispose pose",
                                                "start idle"}));
    events.clear();
    state->ClearTracks();
    EXPECT_EQ(events, (std::vector<std::string>{"interrupt idle", "end idle", "dispose idle"}));
    EXPECT_THROW(state->SetAnimation(0, "dance", false), std::invalid_argument);
    EXPECT_THROW(state->AddAnimation(-1, "idle", false, 0), std::invalid_argument);

    // Delay on an empty track, and a zero-length animation that completes once.
    events.clear();
    // At normal speed a frame covers 0.125 s, half the delay: the first shows nothing, pose begins
    // in the second, and the three after that add no further completion.
    state->timeScale = 1;
    state->AddAnimation(2, "pose", false, 0.25f);
    Run(1);
    EXPECT_TRUE(events.empty());
    Run(1);
    Run(3);
    EXPECT_EQ(events, (std::vector<std::string>{"start pose", "complete pose"}));
}

TEST_F(SkeletonTest, SkeletonDataJsonIsChecked) {
    EXPECT_EQ(data->animationNames(), (std::vector<std::string>{"idle", "win", "pose"}));
    EXPECT_EQ(data->FindAnimation("pose")->duration, 0);
    struct Case {
        const char* json;
        // A fragment to be found in the reported text, not the whole message, so the wording
        // around it may change.
        const char* error;
    } cases[] = {
        {"{", "not JSON"},
        {"[]", "not a JSON object"},
        {R"({"animations": {}})", "must be a list"},
        {R"({"animations": [{"duration": 1}]})", "needs a text \"name\""},
        {R"({"animations": [{"name": "a", "duration": -1}]})", "bad duration"},
        {R"({"animations": [{"name": "a", "duration": "x"}]})", "must be a number"},
        {R"({"animations": [{"name": "a"}, {"name": "a"}]})", "given twice"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.json);
        std::string error;
        EXPECT_EQ(SkeletonData::FromJson(c.json, &error), nullptr);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST_F(SkeletonTest, SceneAndUiComponentsPlayInGameTime) {
    SceneObject* hero = SceneObject::Create("hero");
    // Inactive while the fields are filled in, so that activation finds the data and the starting
    // animation already set.
    hero->SetActive(false);
    auto* anim = hero->AddComponent<SkeletonAnimation>();
    anim->player.skeletonData = data.get();
    anim->player.startingAnimation = "idle";
    anim->player.startingLoop = true;
    hero->SetActive(true);
    // No frame has run yet: activation itself put idle on track 0.
    ASSERT_NE(anim->state()->GetCurrent(0), nullptr);
    Step(2, kDt);
    EXPECT_EQ(anim->state()->GetCurrent(0)->trackTime(), 0.25f);

    auto* canvas = SceneObject::Create("Canvas", nullptr, std::make_unique<ui::UiRect>());
    canvas->AddComponent<ui::Canvas>();
    SceneObject* badge = SceneObject::Create("badge", canvas->transform(), std::make_unique<ui::UiRect>());
    auto* graphic = badge->AddComponent<ui::SkeletonGraphic>();
    graphic->player.skeletonData = data.get();
    graphic->player.timeScale = 0.5f;
    graphic->state()->SetAnimation(0, "win", false);
    int completes = 0;
    graphic->state()->Complete.Add([&](TrackEntry&) { ++completes; });
    graphic->color = {1, 1, 1, 0.5f};
    // Three frames at half speed give 3 x 0.125 x 0.5 = 0.1875 s of win, short of its 0.25 s; the
    // fourth reaches it.
    Step(3, kDt);
    EXPECT_EQ(completes, 0);
    Step(1, kDt);
    EXPECT_EQ(completes, 1);  // half speed: 0.25 s of animation in 0.5 s
    EXPECT_EQ(graphic->color.a, 0.5f);
    ui::RegisterTypes();
    const TypeInfo* registered = TypeRegistry::Instance().Find("SkeletonGraphic");
    ASSERT_NE(registered, nullptr);
    EXPECT_TRUE(registered->IsA(ui::Graphic::StaticType()));
    EXPECT_NE(registered->FindField("AnimationState"), nullptr);
}
