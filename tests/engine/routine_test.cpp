/*
 * Checks when routines, which are coroutines owned by a component, resume relative to frames, game
 * time and the life of their owner. StartRoutine runs the body up to its first wait; after that
 * the engine resumes it from Step once the awaited condition holds. The tests log progress in
 * local variables passed by reference, which must therefore outlive the routine. The returned
 * handle tells whether the routine has ended by finishing, throwing, being stopped or losing its
 * owner.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/engine_fixture.h"

using namespace engine;

namespace {

class RoutineTest : public testsupport::EngineFixture {
protected:
    // Initialised after the fixture base has been constructed, so the base's setup comes before
    // this object is created.
    Component* owner = SceneObject::Create("owner")->AddComponent<Component>();
};

Routine Steps(std::vector<int>& seen) {
    seen.push_back(1);
    co_await NextFrame();
    seen.push_back(2);
    co_await NextFrame();
    seen.push_back(3);
}

// Notes the number of the frame in which the wait ended, so a test can tell exactly how long it
// took.
Routine Timed(std::vector<int64_t>& frames, float seconds) {
    co_await WaitSeconds(seconds);
    frames.push_back(Engine::Current().time().frameCount());
}

}  // namespace

TEST_F(RoutineTest, FirstStepRunsInsideStartThenOncePerFrame) {
    std::vector<int> seen;
    RoutineHandle h = owner->StartRoutine(Steps(seen));
    EXPECT_EQ(seen, std::vector<int>{1});
    Step();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_FALSE(h.IsDone());
    Step();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(h.IsDone());
}

// One second at 0.25 s per frame ends in frame 4. At half speed a frame counts 0.125 s, so the
// wait takes eight more and ends in frame 12.
TEST_F(RoutineTest, WaitSecondsCountsScaledGameTime) {
    std::vector<int64_t> frames;
    owner->StartRoutine(Timed(frames, 1.0f));
    Step(3, 0.25f);
    EXPECT_TRUE(frames.empty());
    Step(1, 0.25f);
    EXPECT_EQ(frames, std::vector<int64_t>{4});

    // At half speed the same wait takes twice the frames.
    frames.clear();
    engine->time().SetTimeScale(0.5f);
    owner->StartRoutine(Timed(frames, 1.0f));
    Step(7, 0.25f);
    EXPECT_TRUE(frames.empty());
    Step(1, 0.25f);
    EXPECT_EQ(frames, std::vector<int64_t>{12});

    // A paused clock never ends the wait.
    frames.clear();
    engine->time().SetTimeScale(0);
    owner->StartRoutine(Timed(frames, 0.1f));
    Step(20, 0.25f);
    EXPECT_TRUE(frames.empty());
}

// Even a wait that is already over does not continue inside StartRoutine; it resumes in the next
// frame.
TEST_F(RoutineTest, ZeroSecondWaitStillYieldsAFrame) {
    std::vector<int64_t> frames;
    owner->StartRoutine(Timed(frames, 0));
    EXPECT_TRUE(frames.empty());
    Step();
    EXPECT_EQ(frames, std::vector<int64_t>{1});
}

TEST_F(RoutineTest, StopsWhenOwnerIsDestroyed) {
    std::vector<int> seen;
    RoutineHandle h = owner->StartRoutine(Steps(seen));
    Destroy(owner->sceneObject());
    Step(3);
    // The owner lives to the end of frame 1, so that frame's step still runs.
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_TRUE(h.IsDone());

    seen.clear();
    auto* other = SceneObject::Create("other")->AddComponent<Component>();
    h = other->StartRoutine(Steps(seen));
    // Takes the owner away at once rather than at the end of the frame, so not even the second
    // step runs.
    engine->DestroyImmediate(other->sceneObject());
    Step(3);
    EXPECT_EQ(seen, std::vector<int>{1});
    EXPECT_TRUE(h.IsDone());
}

TEST_F(RoutineTest, ExceptionEndsTheRoutineAndIsReported) {
    auto failing = []() -> Routine {
        co_await NextFrame();
        throw std::runtime_error("routine failed");
    };
    // Without a handler the exception goes to the log and does not escape from Step; the start
    // below passes a handler that receives it instead.
    RoutineHandle h = owner->StartRoutine(failing());
    Step();
    EXPECT_TRUE(h.IsDone());
    EXPECT_TRUE(log->Contains("routine failed"));

    std::string seen;
    owner->StartRoutine(failing(), [&](std::exception_ptr e) { seen = DescribeException(e); });
    Step();
    EXPECT_EQ(seen, "routine failed");
}

TEST_F(RoutineTest, WaitUntilAndAsyncOperations) {
    struct Op {
        // Shared, because the routine gets its own copy of Op: setting the flag through the test's
        // copy must be seen by the one being awaited.
        std::shared_ptr<bool> done = std::make_shared<bool>(false);
        bool IsDone() const { return *done; }
    };
    Op op;
    bool flag = false;
    int stage = 0;
    auto r = [](Op op, bool& flag, int& stage) -> Routine {
        co_await WaitFor(op);
        stage = 1;
        co_await WaitUntil([&flag] { return flag; });
        stage = 2;
    };
    owner->StartRoutine(r(op, flag, stage));
    Step(3);
    EXPECT_EQ(stage, 0);
    *op.done = true;
    // The frame that sees the operation done moves on to the second wait and stops there, as flag
    // is still false.
    Step();
    EXPECT_EQ(stage, 1);
    flag = true;
    Step();
    EXPECT_EQ(stage, 2);
}

TEST_F(RoutineTest, EndOfFrameResumesAfterLateUpdateOfTheSameFrame) {
    struct Late : Component {
        std::vector<std::string>* log;
        void LateUpdate() override { log->push_back("late"); }
    };
    std::vector<std::string> order;
    SceneObject::Create("late")->AddComponent<Late>()->log = &order;
    auto r = [](std::vector<std::string>& order) -> Routine {
        // Gets the routine out of StartRoutine, so that its next lines run within the same frame
        // as LateUpdate.
        co_await NextFrame();
        order.push_back("routine");
        co_await EndOfFrame();
        order.push_back("end of frame");
    };
    owner->StartRoutine(r(order));
    Step();
    EXPECT_EQ(order, (std::vector<std::string>{"routine", "late", "end of frame"}));
}

TEST_F(RoutineTest, AwaitingANestedRoutine) {
    std::vector<int> seen;
    auto outer = [](std::vector<int>& seen) -> Routine {
        // Steps records 1 while StartRoutine is still running and finishes in frame 2. The outer
        // routine resumes one frame later, so 10 arrives in frame 3.
        co_await Steps(seen);
        seen.push_back(10);
    };
    owner->StartRoutine(outer(seen));
    EXPECT_EQ(seen, std::vector<int>{1});
    Step(2);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    Step();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 10}));
}

TEST_F(RoutineTest, StopFromInsideItselfIsSafe) {
    RoutineHandle self;
    int after = 0;
    auto r = [](RoutineHandle& self, int& after) -> Routine {
        // This wait is needed before Stop: self is assigned only when StartRoutine returns, after
        // the first step has run.
        co_await NextFrame();
        self.Stop();
        // The stopped routine is never resumed from here, so after stays 0.
        co_await NextFrame();
        ++after;
    };
    self = owner->StartRoutine(r(self, after));
    Step(3);
    EXPECT_EQ(after, 0);
    EXPECT_TRUE(self.IsDone());
}
