/*
 * Builds a running host on temporary folders for the tests and drives it frame by frame. The
 * constructor lays out the folders, the Write, Remove and Serve calls change files and settings,
 * and Launch packs the content source and creates the objects from the engine up to Main. Those
 * settings and addresses are read during Launch, so later changes need a Relaunch, which keeps the
 * folders and strings. Frames then move the host on while the Lua helpers read and change its
 * script world. Shutdown takes everything down in reverse order of creation, because the later
 * objects hold references to the earlier ones.
 */
#include "tests/host/host_fixture.h"

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "engine/content/template.h"
#include "host/register_types.h"
#include "script/env.h"
#include "script/lua.h"
#include "tests/support/engine_fixture.h"
#include "tools/pack/packer.h"

namespace fs = std::filesystem;

namespace hosttest {

HostFixture::HostFixture()
    : contentSource(folders / "content-src"), contentRoot(folders / "content"), appFolder(folders / "app") {
    // Tests edit this copy, so the demo content itself stays as it is from one test to the next.
    fs::copy(REELHOST_DEMO_CONTENT, contentSource, fs::copy_options::recursive);
    fs::create_directories(appFolder / "resources");
    fs::copy_file(fs::path(REELHOST_APP_SOURCE) / "start.scene.json", appFolder / "start.scene.json");
    settingsJson = R"({"content": {"host": "https://content.reelhost.example/game/",
                                    "testHost": "https://content-test.reelhost.example/game/"},
                        "reports": {"host": "127.0.0.1:9"}})";
    // The folder path gets a closing slash because it serves as a base to which file names are
    // added; ServeContent replaces it with an address.
    assetsUrl = contentRoot.string() + "/";
}

void HostFixture::ServeContent() {
    fs::create_directories(contentRoot);
    contentHost = std::make_unique<testsupport::ContentHost>(contentRoot);
    // Both strings must change together: Launch passes contentAddress to the content system and
    // assetsUrl to Main, and the two should read from the same place.
    contentAddress = assetsUrl = contentHost->Url();
}

void HostFixture::ServeReports() {
    auto tls = testsupport::MakeTestCertificate(folders / "tls");
    fs::create_directories(folders / "reports");
    reportHost = std::make_unique<testsupport::ContentHost>(folders / "reports", &tls);
    // Reports go to https://<host>/user/action; the host keeps what arrives under /record/.
    settingsJson = R"({"content": {"host": "https://content.reelhost.example/game/",
                                    "testHost": "https://content-test.reelhost.example/game/"},
                        "reports": {"host": "127.0.0.1:)" +
                   std::to_string(reportHost->port()) + R"(/record"},
                        "http": {"caBundle": ")" + tls.cert.string() + R"("}})";
}

std::vector<std::string> HostFixture::ReportTypes() const {
    std::vector<std::string> types;
    if (!reportHost) return types;
    for (const auto& post : reportHost->Posts()) {
        // The settings give the host as address plus /record, so a report to /user/action arrives
        // under /record/user/action. Other posts are passed over.
        if (post.path != "/record/user/action") continue;
        // The form's first field is its type: "type=12&rid=&...".
        std::string_view body = post.body;
        if (!body.starts_with("type=")) continue;
        body.remove_prefix(5);
        // With "12&rid=" the separator is at 2 and "12" is kept. Without a separator find gives
        // npos, and substr then takes the whole rest.
        types.emplace_back(body.substr(0, body.find('&')));
    }
    return types;
}

// Shutting down here, before the members are destroyed, lets the HTTP client go while the loopback
// hosts are still up.
HostFixture::~HostFixture() { Shutdown(); }

void HostFixture::WriteContent(const std::string& path, const std::string& text) {
    testsupport::WriteFile(contentSource / path, text);
}

// Removing a path that does not exist is no error, so a misspelt name goes unnoticed here.
void HostFixture::RemoveContent(const std::string& path) { fs::remove(contentSource / path); }

void HostFixture::WriteAppFile(const std::string& path, const std::string& text) {
    testsupport::WriteFile(appFolder / path, text);
}

void HostFixture::AddPackRule(const std::string& list, const std::string& ruleJson) {
    rapidjson::Document pack;
    std::string text = testsupport::ReadFile(contentSource / "pack.json");
    pack.Parse(text.data(), text.size());
    // A failed ASSERT leaves only this method: pack.json stays unchanged and the test body runs
    // on.
    ASSERT_TRUE(pack.IsObject()) << "pack.json";
    // The rule shares the pack's allocator, so its values live as long as the document they are
    // added to.
    rapidjson::Document rule(&pack.GetAllocator());
    rule.Parse(ruleJson.data(), ruleJson.size());
    ASSERT_TRUE(rule.IsObject()) << ruleJson;
    // The array has to exist before the lookup below, since operator[] on a missing member is an
    // assertion failure in RapidJSON.
    if (!pack.HasMember(list)) {
        rapidjson::Value name(list, pack.GetAllocator());
        pack.AddMember(name, rapidjson::Value(rapidjson::kArrayType), pack.GetAllocator());
    }
    pack[list].PushBack(rapidjson::Value(rule, pack.GetAllocator()), pack.GetAllocator());
    rapidjson::StringBuffer out;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(out);
    pack.Accept(writer);
    WriteContent("pack.json", out.GetString());
}

void HostFixture::Launch(const platform::Scenario& scenario) {
    tools::pack::Pack(contentSource, contentRoot);
    auto options = testsupport::TestEngineOptions(folders);
    if (!appVersion.empty()) options.app.version = appVersion;
    if (runtimePlatform) options.app.platform = *runtimePlatform;
    engine = std::make_unique<engine::Engine>(options);
    // Capture starts before the services and Main exist, so that Started() can find the start-up
    // lines.
    log = std::make_unique<engine::LogCapture>();
    auto services = platform::MakeLocalServices(scenario);
    // The call log is taken out first, because the next line moves the services away.
    calls = services.calls;
    platform::Install(std::move(services));
    host::RegisterTypes();

    auto settings = engine::Settings::Parse(settingsJson);
    http = std::make_unique<engine::web::HttpClient>(*engine, engine::web::HttpClientOptions::FromSettings(settings));
    content = std::make_unique<engine::content::ContentSystem>(
        *engine, *http,
        engine::content::ContentOptions::For(engine->application(),
                                             contentAddress.empty() ? contentRoot.string() : contentAddress));
    packages = std::make_unique<engine::content::PackageLoader>(*content);
    context = std::make_unique<host::Context>(*engine, settings, *http, *content, *packages);

    auto sceneFile = appFolder / "start.scene.json";
    auto scene = engine::Template::Parse(testsupport::ReadFile(sceneFile), sceneFile.string(), nullptr);
    mainObject = scene->Instantiate();
    engine->DontDestroyOnLoad(mainObject);
    main = mainObject->GetComponent<host::Main>();
    ASSERT_NE(main, nullptr);
    // No frame has run since Main was created, so its start-up will see this address instead of
    // the one from the settings.
    if (!assetsUrl.empty()) main->AssetsUrl = assetsUrl;
}

void HostFixture::Shutdown() {
    // Without an engine there is nothing to take down, which makes a second call, such as the
    // destructor's, harmless.
    if (!engine) return;
    // Main's object goes first, while the context and the systems below it still exist.
    if (mainObject) engine->DestroyImmediate(mainObject);
    mainObject = nullptr;
    main = nullptr;
    context.reset();
    packages.reset();
    content.reset();
    http.reset();
    log.reset();
    engine.reset();
}

void HostFixture::Relaunch(const platform::Scenario& scenario) {
    Shutdown();
    Launch(scenario);
}

// The predicate is tested before each frame and once more after the last, so a condition met by
// the final frame still counts, and maxFrames 0 only tests it.
bool HostFixture::StepUntil(const std::function<bool()>& done, int maxFrames) {
    for (int i = 0; i < maxFrames; ++i) {
        if (done()) return true;
        http->WaitForActivity(5);
        Step();
    }
    return done();
}

// The log is new with each Launch, so after a Relaunch this is false again until the second
// start-up has ended.
bool HostFixture::Started() const { return log && log->Contains("InitEnd---------------------------------------"); }

void HostFixture::Lua(const std::string& code) {
    ASSERT_NE(main->LuaState(), nullptr);
    // The leading = makes Lua show the chunk name as plain "test" in its messages.
    main->LuaState()->Execute(code, "=test");
}

std::string HostFixture::LuaText(const std::string& expression) {
    // The value passes through a global because Execute is not used to return anything here;
    // tostring makes even nil or a boolean readable as text.
    Lua("__probe = tostring(" + expression + ")");
    lua_State* L = main->LuaState()->state();
    lua_getglobal(L, "__probe");
    // The text is copied before the pop, as the pointer belongs to a Lua value.
    std::string text = lua_tostring(L, -1);
    lua_pop(L, 1);
    return text;
}

int64_t HostFixture::LuaInteger(const std::string& expression) {
    // math.tointeger turns 3.0 into 3 and gives nil for 3.5. The nil case marks the test as failed
    // but returns 0, so the test goes on.
    std::string text = LuaText("math.tointeger(" + expression + ")");
    if (text == "nil") ADD_FAILURE() << expression << " is not an integer";
    return text == "nil" ? 0 : std::stoll(text);
}

void HostFixture::EndLuaWorld() {
    // The held functions refer into the Lua world, so they are released before it is disposed.
    // Main itself stays alive.
    main->_setDeltaTime.Release();
    for (auto& f : main->_updateLuaFunc) f.Release();
    main->_updateLuaFunc.clear();
    main->LuaState()->Dispose();
}

void HostFixture::LaunchWithRecorder() {
    Launch();
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    DefineRecorder();
}

size_t HostFixture::CallCount() { return static_cast<size_t>(LuaInteger("#Calls")); }

void HostFixture::DefineRecorder() {
    // Calling this again starts an empty list. select('#', ...) also counts trailing nils, which #
    // on the entry may miss: Record('f')(1, nil) stores n = 2.
    Lua(R"(
        Calls = {}
        function Record(name)
            return function(...) table.insert(Calls, {name = name, n = select('#', ...), ...}) end
        end
    )");
}

}  // namespace hosttest
