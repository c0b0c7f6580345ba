// Requests sent while the load of libcurl is held back. A program of its own: the load happens once per
// process, and each test here must be the one that starts it (ctest runs each in a process of its own).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

#include "engine/web/curl_library.h"
#include "engine/web/http_client.h"
#include "tests/support/content_host.h"
#include "tests/support/engine_fixture.h"

using namespace engine::web;
using namespace std::chrono_literals;

namespace {

class CurlDeferTest : public testsupport::EngineFixture {
protected:
    void SetUp() override {
        // The first test of a process loads libcurl; a later one in the same process has nothing to hold.
        if (std::exchange(ranOne, true)) GTEST_SKIP() << "libcurl was loaded by an earlier test of this process";
        testsupport::WriteFile(folders / "www/hello.txt", "hello, world");
    }

    // While the load is held: the request waits, nothing reaches the network, and neither a poll nor a
    // wait for activity starts the load.
    void ExpectHeld(HttpClient& http, const HttpRequest& request, testsupport::ContentHost& host) {
        for (int i = 0; i < 5; ++i) {
            http.WaitForActivity(20);
            Step();
        }
        EXPECT_TRUE(CurlLoading());
        EXPECT_FALSE(WaitForCurl(50));
        EXPECT_FALSE(request.IsDone());
        EXPECT_EQ(http.ActiveCount(), 1u);
        EXPECT_TRUE(host.RequestLog().empty());
    }

    // Polls as the frame loop does, bounded; true once the request is done.
    bool Finish(HttpClient& http, const HttpRequest& request) {
        for (int i = 0; i < 3000 && !request.IsDone(); ++i) {
            http.WaitForActivity(20);
            Step();
        }
        return request.IsDone();
    }

    static inline bool ranOne = false;
};

TEST_F(CurlDeferTest, RequestsWaitUntilTheDeferralEndsThenRun) {
    testsupport::ContentHost host(folders / "www");
    DeferCurlLoad(60s);
    HttpClient http(*engine);
    auto request = http.Get(host.Url("hello.txt"));
    ExpectHeld(http, request, host);

    EndCurlDeferral();
    ASSERT_TRUE(Finish(http, request));
    EXPECT_EQ(request.result(), HttpResult::Success);
    EXPECT_EQ(request.text(), "hello, world");
    // Once started, the load is not held again.
    DeferCurlLoad(60s);
    auto later = http.Get(host.Url("hello.txt"));
    ASSERT_TRUE(Finish(http, later));
    EXPECT_EQ(later.result(), HttpResult::Success);
    EXPECT_EQ(host.CountRequests("/hello.txt"), 2);
}

TEST_F(CurlDeferTest, TheLoadStartsByItselfWhenTheDeferralsTimeIsUp) {
    testsupport::ContentHost host(folders / "www");
    DeferCurlLoad(60s);
    HttpClient http(*engine);
    auto request = http.Get(host.Url("hello.txt"));
    ExpectHeld(http, request, host);

    // A new limit replaces the old one; this one is over at once and nobody ends the deferral.
    DeferCurlLoad(0ms);
    ASSERT_TRUE(Finish(http, request));
    EXPECT_EQ(request.result(), HttpResult::Success);
    EXPECT_EQ(host.CountRequests("/hello.txt"), 1);
}

// Paced frames take no real time of their own: a request held by a slow load gets the frames' time for
// it, as it would for the network, instead of the frames running out before the load ends.
TEST_F(CurlDeferTest, PacedFramesGiveALoadThatRequestsWaitForTheirFrameTime) {
    testsupport::ContentHost host(folders / "www");
    PreloadCurl([] { std::this_thread::sleep_for(300ms); });
    HttpClient http(*engine);
    http.SetPaceFrames(true);
    auto request = http.Get(host.Url("hello.txt"));
    Step(60, 1.0f / 60.0f);  // a second of frame time, three times the load's hold
    EXPECT_FALSE(CurlLoading());
    for (int i = 0; i < 600 && !request.IsDone(); ++i) Step(1, 1.0f / 60.0f);
    ASSERT_TRUE(request.IsDone());
    EXPECT_EQ(request.result(), HttpResult::Success);
    EXPECT_EQ(request.text(), "hello, world");
}

}  // namespace
