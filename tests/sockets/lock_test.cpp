#include "sockets/lock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sockets/object_pool.h"
#include "sockets/socket_buffer_manager.h"
#include "sockets/socket_token_manager.h"

using namespace Talvern::Net;

TEST(SpinLock, SerialisesAPlainCounterAcrossThreads) {
    LockParam param;
    long counter = 0;  // deliberately not atomic: only the lock protects it
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                LockWait w(param);
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 8 * 20000);
    EXPECT_EQ(param.signal.load(), 0);
}

TEST(SpinLock, AnyThreadMayReleaseAndDisposeReleasesOnce) {
    LockParam param;
    auto held = std::make_unique<LockWait>(param);
    EXPECT_EQ(param.signal.load(), 1);
    EXPECT_FALSE(param.TryTake());
    std::thread([&] { held->Dispose(); }).join();
    EXPECT_EQ(param.signal.load(), 0);

    // A second Dispose of the first holder must not free the lock that another holder now has.
    LockWait other(param);
    held->Dispose();
    EXPECT_EQ(param.signal.load(), 1);
    other.Dispose();
    EXPECT_EQ(param.signal.load(), 0);
}

namespace {
std::atomic<int> slept{0}, sleptNegative{0};
LockParam* switched = nullptr;
// The first sleep shows the waiter is past its spin; it then turns the interval negative, which must
// never reach the sleeper.
void RecordSleep(std::int32_t ms) {
    if (++slept == 1) switched->sleepInterval = -5;
    if (ms < 0) ++sleptNegative;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms > 0 ? 1 : 0));
}
}  // namespace

TEST(SpinLock, NegativeSleepIntervalCountsAsZero) {
    slept = 0;
    sleptNegative = 0;
    LockParam p;
    p.sleepInterval = 3;
    p.sleeper = RecordSleep;
    switched = &p;
    p.Take();
    std::thread waiter([&] { LockWait w(p); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (slept.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The waiter now tries again and again with the negative interval.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    p.Release();
    waiter.join();
    EXPECT_EQ(slept.load(), 1) << "a positive interval sleeps, a negative one never does";
    EXPECT_EQ(sleptNegative.load(), 0);
    EXPECT_EQ(p.signal.load(), 0);

    auto param = std::make_shared<LockParam>();
    param->sleepInterval = -5;
    param->Take();
    // A wait on a shared lock word, with the thread's own sleep: it waits until the release.
    std::atomic<bool> taken{false};
    std::thread sharer([&] {
        LockWait w(param);
        taken = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(taken.load());
    param->Release();
    sharer.join();
    EXPECT_TRUE(taken.load());
    EXPECT_THROW(LockWait(std::shared_ptr<LockParam>{}), std::invalid_argument);
}

namespace {

struct Widget {
    std::atomic<int> holders{0};
};

class WidgetPool : public ObjectPool<Widget> {
public:
    std::atomic<int> created{0};

protected:
    std::shared_ptr<Widget> CreateNew(const IEventArgs*) override {
        ++created;
        return std::make_shared<Widget>();
    }
};

}  // namespace

// Several threads take and give back blocks, socket arguments and pool items at once. No block or item
// is ever held by two threads, and every count balances at the end.
TEST(SpinLock, StressOfManagersAndPoolsBalances) {
    constexpr int kThreads = 8, kRounds = 4000, kBlocks = 6, kBlockSize = 64;
    SocketBufferManager blocks(kBlocks, kBlockSize);
    SocketTokenManager<SocketArgument> args(kBlocks);
    for (int i = 0; i < kBlocks; ++i) {
        auto a = std::make_shared<SocketArgument>();
        args.Set(a);
    }
    WidgetPool pool;
    std::atomic<int> failures{0}, lends{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                auto a = args.Get();
                if (a) {
                    if (blocks.SetBuffer(*a)) {
                        ++lends;
                        // Fill the block with this thread's mark and check nobody else wrote into it.
                        auto src = MakeByteArray(kBlockSize);
                        std::fill(src->begin(), src->end(), static_cast<std::uint8_t>(t + 1));
                        if (!blocks.WriteBuffer(*a, src, 0, kBlockSize)) ++failures;
                        std::this_thread::yield();
                        for (int k = 0; k < kBlockSize; ++k)
                            if ((*a->Buffer())[static_cast<std::size_t>(a->Offset() + k)] != t + 1) {
                                ++failures;
                                break;
                            }
                        blocks.FreeBuffer(*a);
                    }
                    args.Set(a);
                }
                auto item = pool.Get();
                if (item->holders.fetch_add(1) != 0) ++failures;
                std::this_thread::yield();
                item->holders.fetch_sub(1);
                if (!pool.Set(item)) ++failures;
            }
        });
    for (auto& t : threads) t.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(lends.load(), 0);
    EXPECT_EQ(args.Count(), kBlocks);
    EXPECT_EQ(blocks.FreeBlocks(), kBlocks);
    EXPECT_EQ(pool.count(), pool.created.load());
    EXPECT_LE(pool.created.load(), kThreads);
    // Both managers' locks are free again: FreeBlocks above took the buffer manager's, and this
    // takes the argument pool's.
    auto last = args.Get();
    EXPECT_NE(last, nullptr);
    args.Set(last);
}
