// The sweep timer's schedule after a period change, read from the sweeps themselves: each sweep asks
// the registry's clock once, so a clock that notes the moment tells when every sweep ran.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "sockets/net_connection_token.h"

using namespace Talvern::Net;
using namespace std::chrono_literals;

namespace {

struct SweepTimes {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::chrono::steady_clock::time_point> at;

    void Watch(TokenConnectionManager& m) {
        m.SetClock([this] {
            std::lock_guard lock(mutex);
            at.push_back(std::chrono::steady_clock::now());
            cv.notify_all();
            return NetClock::now();
        });
    }
    // The first n sweeps, or fewer when they do not come within the deadline.
    std::vector<std::chrono::steady_clock::time_point> First(std::size_t n) {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, 20s, [&] { return at.size() >= n; });
        return {at.begin(), at.begin() + static_cast<std::ptrdiff_t>(std::min(n, at.size()))};
    }
};

}  // namespace

// From a 300 s schedule, running or stopped, TimeoutChange(3) gives a first sweep 1500 ms later and
// the next 1500 ms after that. Only lower bounds are checked: a loaded machine makes sweeps late,
// never early, and a missing restart shows as sweeps that do not come at all.
TEST(TokenConnectionManager, TimeoutChangeSchedulesSweepsAtHalfTheNewPeriod) {
    struct Case {
        Case(const char* n, bool stopped) : name(n), stoppedFirst(stopped) {}
        const char* name;
        bool stoppedFirst;
        std::shared_ptr<TokenConnectionManager> m = TokenConnectionManager::Create(600);
        SweepTimes sweeps;
    };
    Case cases[] = {{"running", false}, {"stopped", true}};
    for (auto& c : cases) {
        c.sweeps.Watch(*c.m);
        if (c.stoppedFirst) c.m->TimerEnable(false);
    }
    const auto changed = std::chrono::steady_clock::now();
    for (auto& c : cases) c.m->TimeoutChange(3);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.m->Period(), 3);
        const auto at = c.sweeps.First(2);
        ASSERT_EQ(at.size(), 2u);
        using std::chrono::duration_cast, std::chrono::milliseconds;
        EXPECT_GE(duration_cast<milliseconds>(at[0] - changed).count(), 1500);
        EXPECT_GE(duration_cast<milliseconds>(at[1] - changed).count(), 3000);
    }
}
