#pragma once
// A host on temporary folders: the demo content (which a test may change before Launch) packed into a
// content root, the app folder with the start scene, local SDK stand-ins, and a frame driver.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/content/content_system.h"
#include "engine/content/package_loader.h"
#include "engine/engine.h"
#include "engine/web/http_client.h"
#include "host/context.h"
#include "host/main.h"
#include "platform/local_sdk.h"
#include "tests/support/content_host.h"
#include "tests/support/temp_dir.h"

namespace hosttest {

class HostFixture : public ::testing::Test {
protected:
    HostFixture();
    ~HostFixture() override;

    // Content and app files, relative to their roots; written before Launch.
    void WriteContent(const std::string& path, const std::string& text);
    void RemoveContent(const std::string& path);
    void WriteAppFile(const std::string& path, const std::string& text);
    // Adds one rule (a JSON object) to a list of the content's pack.json ("bundles", "labels" or "types").
    void AddPackRule(const std::string& list, const std::string& ruleJson);

    // Serves the packed content root on loopback: the content system and AssetsUrl use its address.
    void ServeContent();
    // A loopback HTTPS endpoint for the funnel reports (before Launch); ReportTypes() lists what it got.
    void ServeReports();
    // The "type" of every funnel report received so far, in order.
    std::vector<std::string> ReportTypes() const;

    // Packs the content and starts the host: the start scene is instantiated, Main's start-up runs with
    // the first frame.
    void Launch(const platform::Scenario& scenario = {});
    // Shuts the host down and launches again on the same folders (a second start of the app).
    void Relaunch(const platform::Scenario& scenario = {});
    void Shutdown();

    void Step(int frames = 1, float dt = 1.0f / 60.0f) { engine->StepFrames(frames, dt); }
    // Steps until the predicate holds; false when it did not within maxFrames. Between frames it waits a
    // little for loopback traffic of running requests.
    bool StepUntil(const std::function<bool()>& done, int maxFrames = 600);
    bool Started() const;  // "InitEnd" logged

    // Runs Lua in the host's world; throws script::Error.
    void Lua(const std::string& code);
    // The value of a Lua expression, as text ("nil" for nil).
    std::string LuaText(const std::string& expression);
    int64_t LuaInteger(const std::string& expression);
    // What the restart does to the Lua world before it makes the next one: the host's functions released,
    // the world disposed. Frames go on without a world until Init.
    void EndLuaWorld();
    // Defines the Lua globals Calls (a list) and Record(name): a function that appends
    // {name = name, n = <argument count>, <arguments>...} to Calls each time it is called.
    void DefineRecorder();
    // Launches, steps until start-up has ended, then defines the recorder.
    void LaunchWithRecorder();
    // The entries of Calls.
    size_t CallCount();
    // The content system's live handles.
    size_t LiveHandles() const { return content->LiveHandleCount(); }

    testsupport::TempDir folders;
    std::filesystem::path contentSource, contentRoot, appFolder;
    std::unique_ptr<engine::Engine> engine;
    std::unique_ptr<engine::LogCapture> log;
    std::unique_ptr<engine::web::HttpClient> http;
    std::unique_ptr<engine::content::ContentSystem> content;
    std::unique_ptr<engine::content::PackageLoader> packages;
    std::unique_ptr<host::Context> context;
    engine::SceneObject* mainObject = nullptr;
    host::Main* main = nullptr;
    std::shared_ptr<platform::CallLog> calls;
    std::string settingsJson;
    // The content root the content system uses: the packed folder unless ServeContent gave an address.
    std::string contentAddress;
    // Given to Main's AssetsUrl before its start-up (the version file's base); empty keeps the settings'.
    std::string assetsUrl;
    // The app's version ("1.0.0" when empty).
    std::string appVersion;
    // The platform the app runs on (the engine's default when unset).
    std::optional<engine::RuntimePlatform> runtimePlatform;
    std::unique_ptr<testsupport::ContentHost> contentHost, reportHost;
};

}  // namespace hosttest
