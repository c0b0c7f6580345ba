#pragma once
// The content tests' fixture: an engine, an HTTP client and a content system on temporary folders.

#include <memory>

#include "engine/content/content_system.h"
#include "engine/web/http_client.h"
#include "tests/content/test_components.h"
#include "tests/support/content_host.h"
#include "tests/support/engine_fixture.h"

namespace contenttest {

class ContentFixture : public testsupport::EngineFixture {
protected:
    ContentFixture() { RegisterTestTypes(); }
    ~ContentFixture() override { Stop(); }

    void Start(const std::string& root) {
        Stop();
        http = std::make_unique<engine::web::HttpClient>(*engine);
        auto options = engine::content::ContentOptions::For(engine->application(), root);
        options.stallSeconds = stallSeconds;
        content = std::make_unique<engine::content::ContentSystem>(*engine, *http, std::move(options));
    }
    void Stop() {
        content.reset();
        http.reset();
    }
    // A second launch of the app on the same folders.
    void Restart(const std::string& root) {
        Stop();
        Relaunch();
        Start(root);
    }
    // Steps frames until the handle is done, then one more so that its callbacks have run. Returns the
    // number of frames it took.
    int Wait(const engine::content::OperationHandle& h, int maxFrames = 3000) {
        int frames = 0;
        while (!h.IsDone() && frames < maxFrames) {
            http->WaitForActivity(10);
            Step();
            ++frames;
        }
        EXPECT_TRUE(h.IsDone()) << h.description();
        Step();
        return frames;
    }

    int64_t stallSeconds = 30;  // for the next Start
    std::unique_ptr<engine::web::HttpClient> http;
    std::unique_ptr<engine::content::ContentSystem> content;
};

}  // namespace contenttest
