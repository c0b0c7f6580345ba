/*
 * Feeds input events into the engine's queues and checks what a frame makes of them. Queued events
 * become visible with the next Step. Held states last until a release, whereas presses, releases,
 * typed text and wheel movement last for one frame.
 */
#include <gtest/gtest.h>

#include "tests/support/engine_fixture.h"

using namespace engine;

class InputTest : public testsupport::EngineFixture {};

TEST_F(InputTest, KeyDownHoldsForExactlyTheFrameOfThePress) {
    // The component reads the input from Update, where game code would, and keeps one entry per
    // frame. The press is queued before frame 1 and the release before frame 4, so held is true
    // for three frames and down only for the first.
    struct Watcher : Component {
        std::vector<bool> down, held;
        void Update() override {
            down.push_back(Engine::Current().input().GetKeyDown(KeyCode::Escape));
            held.push_back(Engine::Current().input().GetKey(KeyCode::Escape));
        }
    };
    auto* w = SceneObject::Create("w")->AddComponent<Watcher>();
    engine->input().QueueKey(KeyCode::Escape, true);
    Step(3);
    engine->input().QueueKey(KeyCode::Escape, false);
    Step();
    EXPECT_EQ(w->down, (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(w->held, (std::vector<bool>{true, true, true, false}));
}

TEST_F(InputTest, MouseAndTouches) {
    auto& in = engine->input();
    in.QueueMousePosition({10, 20});
    in.QueueMouseButton(0, true);
    in.QueueTouch(3, {5, 5}, TouchPhase::Began);
    Step();
    EXPECT_TRUE(in.GetMouseButtonDown(0));
    EXPECT_EQ(in.mousePosition(), (Vector2{10, 20}));
    ASSERT_EQ(in.touchCount(), 1);
    EXPECT_EQ(in.touches()[0].phase, TouchPhase::Began);
    // The touch keeps its id 3, so its movement is measured from the last position: (8, 9) less
    // (5, 5) is (3, 4).
    in.QueueTouch(3, {8, 9}, TouchPhase::Moved);
    Step();
    EXPECT_FALSE(in.GetMouseButtonDown(0));
    EXPECT_TRUE(in.GetMouseButton(0));
    EXPECT_EQ(in.touches()[0].deltaPosition, (Vector2{3, 4}));
    // An ended touch is still listed for one frame, so that its last phase can be read, and is
    // gone in the following one.
    in.QueueTouch(3, {8, 9}, TouchPhase::Ended);
    in.QueueMouseButton(0, false);
    Step();
    EXPECT_TRUE(in.GetMouseButtonUp(0));
    EXPECT_EQ(in.touches()[0].phase, TouchPhase::Ended);
    Step();
    EXPECT_EQ(in.touchCount(), 0);
}

TEST_F(InputTest, WheelAndTypedTextLastOneFrameAndTheMouseIsPresentOnceHeard) {
    auto& in = engine->input();
    EXPECT_FALSE(in.mousePresent());
    in.QueueInputString("ab");
    // These two bytes are one character in UTF-8. Text queued before the same frame is joined in
    // order.
    in.QueueInputString("\xC3\xA9");
    Step();
    EXPECT_EQ(in.inputString(), "ab\xC3\xA9");
    EXPECT_FALSE(in.mousePresent()) << "typing is no mouse";
    in.QueueMouseScroll({0, 1});
    // Wheel movement within one frame adds up: 1 and 2 give 3.
    in.QueueMouseScroll({0, 2});
    Step();
    EXPECT_EQ(in.mouseScrollDelta(), (Vector2{0, 3}));
    EXPECT_EQ(in.inputString(), "");
    EXPECT_TRUE(in.mousePresent());
    Step();
    EXPECT_EQ(in.mouseScrollDelta(), (Vector2{0, 0}));
}
