// Requests sent while libcurl is still loading on its own thread. A program of its own: the load happens
// once per process, and this test must be the one that starts it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "engine/web/curl_library.h"
#include "engine/web/http_client.h"
#include "tests/support/content_host.h"
#include "tests/support/engine_fixture.h"

using namespace engine::web;

namespace {

class CurlPreloadTest : public testsupport::EngineFixture {};

TEST_F(CurlPreloadTest, RequestsSentDuringTheLoadWaitForItThenRun) {
    testsupport::WriteFile(folders / "www/hello.txt", "hello, world");
    testsupport::ContentHost host(folders / "www");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Bounded, so a Send that waited for the load would fail the checks below instead of hanging.
    PreloadCurl([released] { released.wait_for(std::chrono::seconds(10)); });
    ASSERT_TRUE(CurlLoading());

    HttpClient http(*engine);
    int calls = 0;
    auto kept = http.Get(host.Url("hello.txt"));
    kept.OnCompleted([&](const HttpRequest&) { ++calls; });
    auto cancelled = http.Get(host.Url("hello.txt"));
    auto second = http.Get(host.Url("hello.txt"));
    EXPECT_EQ(http.ActiveCount(), 3u);

    cancelled.Cancel();
    EXPECT_EQ(cancelled.result(), HttpResult::ConnectionError);
    EXPECT_EQ(cancelled.error(), "Request cancelled");
    http.WaitForActivity(1);
    Step(5);
    // Nothing reaches the network before the load is done.
    EXPECT_FALSE(kept.IsDone());
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(http.ActiveCount(), 2u);
    EXPECT_TRUE(host.RequestLog().empty());

    release.set_value();
    for (int i = 0; i < 3000 && !kept.IsDone(); ++i) {
        http.WaitForActivity(20);
        Step();
    }
    Step();
    EXPECT_FALSE(CurlLoading());
    EXPECT_EQ(kept.result(), HttpResult::Success);
    EXPECT_EQ(kept.text(), "hello, world");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(cancelled.error(), "Request cancelled");

    // A later request goes straight to the network.
    auto later = http.Get(host.Url("hello.txt"));
    for (int i = 0; i < 3000 && !later.IsDone(); ++i) {
        http.WaitForActivity(20);
        Step();
    }
    EXPECT_EQ(later.result(), HttpResult::Success);
    EXPECT_EQ(host.CountRequests("/hello.txt"), 3);
}

}  // namespace
