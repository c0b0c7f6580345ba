/*
 * Checks how log lines, unhandled exceptions and posted functions get from worker threads to the
 * main thread. What a worker hands over is queued and delivered on the main thread, during a Step
 * or just before the main thread's next own line. Subscribers and handlers are known by a token
 * and are removed before the local variables they refer to go out of scope.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/support/engine_fixture.h"

using namespace engine;

class LogTest : public testsupport::EngineFixture {};

TEST_F(LogTest, WorkerThreadLinesArriveInOrderOnTheMainThread) {
    std::vector<std::thread::id> receivers;
    int token = Log::Subscribe([&](const LogMessage&) { receivers.push_back(std::this_thread::get_id()); });
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) LogInfo("worker {} line {}", t, i);
        });
    // All workers have finished before the check, so the 800 lines are waiting in the queue and
    // the test does not depend on timing.
    for (auto& th : threads) th.join();
    EXPECT_TRUE(log->messages().empty()) << "nothing is delivered off the main thread";
    Step();
    Log::Unsubscribe(token);

    ASSERT_EQ(log->messages().size(), static_cast<size_t>(kThreads * kLines));
    // Holds the line number expected next from each worker. Lines of different workers may mix
    // freely, but within one worker they must count up from 0 without a gap.
    std::vector<int> next(kThreads, 0);
    for (const auto& m : log->messages()) {
        int t = 0, i = 0;
        ASSERT_EQ(std::sscanf(m.text.c_str(), "worker %d line %d", &t, &i), 2);
        EXPECT_EQ(i, next[t]++) << "lines of one thread keep their order";
    }
    for (auto id : receivers) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(LogTest, MainThreadLinesAreDeliveredAtOnceAfterQueuedOnes) {
    // Joining first makes sure that the worker's line is queued before the main thread logs. The
    // main thread's line then brings the older one out ahead of itself, without a Step.
    std::thread([] { LogWarning("from worker"); }).join();
    LogError("from main");
    ASSERT_EQ(log->messages().size(), 2u);
    EXPECT_EQ(log->messages()[0].text, "from worker");
    EXPECT_EQ(log->messages()[0].type, LogType::Warning);
    EXPECT_EQ(log->messages()[1].text, "from main");
    EXPECT_EQ(log->messages()[1].type, LogType::Error);
}

TEST_F(LogTest, UnhandledExceptionsReachHandlersOnTheMainThread) {
    std::vector<std::string> seen;
    int token = AddUnhandledExceptionHandler([&](const std::string& text) { seen.push_back(text); });
    // The exception travels as an exception_ptr, and the handler gets its message text on the main
    // thread.
    std::thread([] { ReportUnhandledException(std::make_exception_ptr(std::runtime_error("worker failed"))); }).join();
    EXPECT_TRUE(seen.empty());
    Step();
    EXPECT_EQ(seen, std::vector<std::string>{"worker failed"});
    EXPECT_EQ(log->Texts(LogType::Exception), std::vector<std::string>{"worker failed"});
    RemoveUnhandledExceptionHandler(token);
}

TEST_F(LogTest, SubscriberThatLogsDoesNotReorderOrRecurse) {
    // The echo is logged while "first" is being delivered. It has to wait until that delivery is
    // done, yet come out before "second".
    int token = Log::Subscribe([](const LogMessage& m) {
        if (m.text == "first") LogInfo("echo");
    });
    LogInfo("first");
    LogInfo("second");
    Log::Unsubscribe(token);
    EXPECT_EQ(log->Texts(), (std::vector<std::string>{"first", "echo", "second"}));
}

TEST_F(LogTest, MainThreadQueueRunsPostsInOrder) {
    std::vector<int> order;
    std::thread([&] {
        // The number is captured by value, since the loop has moved on when the function runs. The
        // list is captured by reference and outlives the Step that runs the posts.
        for (int i = 0; i < 100; ++i) engine->mainThread().Post([&order, i] { order.push_back(i); });
    }).join();
    EXPECT_TRUE(order.empty());
    Step();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}
