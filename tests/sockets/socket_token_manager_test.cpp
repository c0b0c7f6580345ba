#include "sockets/socket_token_manager.h"

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sockets/loopback.h"

using namespace Talvern::Net;
using namespace std::chrono_literals;

namespace {

struct Recorder {
    std::vector<std::int32_t> passes;
    std::vector<std::chrono::milliseconds> sleeps;
};

}  // namespace

TEST(SocketTokenManager, QueuesFirstInFirstOutAndCounts) {
    SocketTokenManager<SocketArgument> m(3);
    EXPECT_EQ(m.Capacity(), 3);
    EXPECT_EQ(m.Get(), nullptr);
    auto a = std::make_shared<SocketArgument>(), b = std::make_shared<SocketArgument>();
    m.Set(a);
    m.Set(b);
    m.Set(a);  // no duplicate check
    EXPECT_EQ(m.Count(), 3);
    EXPECT_EQ(m.Get(), a);
    EXPECT_EQ(m.Get(), b);
    EXPECT_EQ(m.Get(), a);
    EXPECT_EQ(m.Count(), 0);
    EXPECT_THROW(SocketTokenManager<SocketArgument>(-1), std::invalid_argument);
}

TEST(SocketTokenManager, GetEmptyWaitWithoutWaitingSleeps2To17SecondsThenGivesUp) {
    SocketTokenManager<SocketArgument> m(1);
    Recorder r;
    m.SetSleeper([&](std::chrono::milliseconds d) { r.sleeps.push_back(d); });
    auto item = m.GetEmptyWait([&](std::int32_t i) { r.passes.push_back(i); return true; }, false);
    EXPECT_EQ(item, nullptr);
    ASSERT_EQ(r.passes.size(), 16u);
    std::chrono::milliseconds total{0};
    for (std::size_t k = 0; k < 16; ++k) {
        EXPECT_EQ(r.passes[k], static_cast<std::int32_t>(k + 2));
        EXPECT_EQ(r.sleeps[k], std::chrono::milliseconds((k + 2) * 1000));
        total += r.sleeps[k];
    }
    EXPECT_EQ(total, 152s);
}

TEST(SocketTokenManager, GetEmptyWaitStopsAtOnceWhenTheTestSaysNo) {
    SocketTokenManager<SocketArgument> m(1);
    Recorder r;
    m.SetSleeper([&](std::chrono::milliseconds d) { r.sleeps.push_back(d); });
    EXPECT_EQ(m.GetEmptyWait([&](std::int32_t i) { r.passes.push_back(i); return false; }, false), nullptr);
    EXPECT_EQ(r.passes, std::vector<std::int32_t>{2});
    EXPECT_TRUE(r.sleeps.empty());
}

TEST(SocketTokenManager, GetEmptyWaitWhileWaitingSleepsOneSecondPerPassUntilAnItemComes) {
    SocketTokenManager<SocketArgument> m(1);
    auto item = std::make_shared<SocketArgument>();
    Recorder r;
    // The item is returned during the 40th sleep: far beyond the 16 passes of the non-waiting form.
    m.SetSleeper([&](std::chrono::milliseconds d) {
        r.sleeps.push_back(d);
        if (r.sleeps.size() == 40) m.Set(item);
    });
    auto got = m.GetEmptyWait([&](std::int32_t i) { r.passes.push_back(i); return true; }, true);
    EXPECT_EQ(got, item);
    ASSERT_EQ(r.passes.size(), 40u);
    for (auto p : r.passes) EXPECT_EQ(p, 1);
    for (auto d : r.sleeps) EXPECT_EQ(d, 1s);

    // With waiting, a test that turns false ends the wait at that pass.
    int calls = 0;
    m.SetSleeper([](std::chrono::milliseconds) {});
    EXPECT_EQ(m.GetEmptyWait([&](std::int32_t) { return ++calls < 3; }, true), nullptr);
    EXPECT_EQ(calls, 3);
}

TEST(SocketTokenManager, GetEmptyWaitTakesAFreeItemWithoutCallingTheTest) {
    SocketTokenManager<SocketArgument> m(1);
    auto item = std::make_shared<SocketArgument>();
    m.Set(item);
    EXPECT_EQ(m.GetEmptyWait([](std::int32_t) -> bool { ADD_FAILURE(); return false; }, false), item);
}

TEST(SocketTokenManager, ClearFormsEmptyTheQueueAndCloseOrDispose) {
    SocketTokenManager<SocketArgument> args(2);
    auto a = std::make_shared<SocketArgument>();
    args.Set(a);
    args.ClearToCloseArgs();
    EXPECT_EQ(args.Count(), 0);
    EXPECT_TRUE(a->IsDisposed());

    SocketTokenManager<SocketToken> tokens(2);
    auto [client, server] = sockettest::ConnectedPair();
    auto token = std::make_shared<SocketToken>(1);
    token->TokenSocket = server;
    tokens.Set(token);
    tokens.Set(std::make_shared<SocketToken>(2));  // without a socket: nothing to close
    tokens.ClearToCloseToken();
    EXPECT_EQ(tokens.Count(), 0);
    EXPECT_TRUE(sockettest::WaitUntil([&server = server] { return server->IsDisposed(); }));

    auto kept = std::make_shared<SocketArgument>();
    args.Set(kept);
    args.Clear();
    EXPECT_EQ(args.Count(), 0);
    EXPECT_FALSE(kept->IsDisposed());
}

// Items given back into slots stay free items of the manager: counted, taken by any caller once the
// queue is empty, found by a waiting GetEmptyWait, and emptied by the clears.
TEST(SocketTokenManager, SlotItemsAreFreeItemsForEveryCaller) {
    SocketTokenManager<SocketArgument> m(4);
    m.SetSlots(2);
    auto a = std::make_shared<SocketArgument>(), b = std::make_shared<SocketArgument>(),
         c = std::make_shared<SocketArgument>();
    m.Set(a, 0);
    m.Set(b, 0);  // slot 0 holds a: queued
    m.Set(c, 5);  // no such slot: queued
    EXPECT_EQ(m.Count(), 3);
    EXPECT_EQ(m.Get(0), a);  // its own slot first
    m.Set(a, 1);
    EXPECT_EQ(m.Get(0), b);  // then the queue, oldest first
    EXPECT_EQ(m.Get(), c);
    EXPECT_EQ(m.Count(), 1);
    EXPECT_EQ(m.Get(0), a);  // then another slot
    EXPECT_EQ(m.Get(), nullptr);
    EXPECT_EQ(m.Count(), 0);

    // A waiter without a slot gets an item given back into one while it sleeps.
    std::promise<std::shared_ptr<SocketArgument>> got;
    std::thread waiter([&] { got.set_value(m.GetEmptyWait([](std::int32_t) { return true; }, true)); });
    auto future = got.get_future();
    EXPECT_EQ(future.wait_for(50ms), std::future_status::timeout);
    m.Set(b, 1);
    const bool ready = future.wait_for(5s) == std::future_status::ready;
    if (!ready) m.Set(c);  // lets the waiter go
    waiter.join();
    ASSERT_TRUE(ready);
    EXPECT_EQ(future.get(), b);

    m.Set(a, 0);
    m.Set(b, 1);
    m.Set(c);
    m.ClearToCloseArgs();
    EXPECT_EQ(m.Count(), 0);
    for (const auto& item : {a, b, c}) EXPECT_TRUE(item->IsDisposed());
    auto kept = std::make_shared<SocketArgument>();
    m.Set(kept, 1);
    m.Clear();
    EXPECT_EQ(m.Count(), 0);
    EXPECT_EQ(m.Get(1), nullptr);
    EXPECT_FALSE(kept->IsDisposed());
}
