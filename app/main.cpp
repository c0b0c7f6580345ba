// reelhost: loads the settings and the start scene, then runs the frame loop until the game quits
// (or for --frames simulated frames).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "app/options.h"
#include "engine/content/content_system.h"
#include "engine/content/package_loader.h"
#include "engine/content/template.h"
#include "engine/engine.h"
#include "engine/file_io.h"
#include "engine/settings.h"
#include "engine/ui/font_face.h"
#include "engine/web/address.h"
#include "engine/web/curl_library.h"
#include "engine/web/http_client.h"
#include "host/context.h"
#include "host/main.h"
#include "host/register_types.h"
#include "platform/local_sdk.h"
#include "sockets/http/http_gzip.h"
#include "sockets/http/http_server.h"
#include "sockets/net_log.h"
#include "sockets/net_tool.h"

namespace fs = std::filesystem;

namespace {

fs::path ExecutableFolder(const char* argv0) {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) self = fs::absolute(argv0);
    return self.parent_path();
}

fs::path DefaultDataFolder() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return fs::path(xdg) / "reelhost";
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".local/share/reelhost";
    return fs::temp_directory_path() / "reelhost-data";
}

std::string ReadText(const fs::path& file) {
    auto text = engine::ReadFile(file);
    if (!text) throw std::runtime_error("cannot read " + file.string());
    return *std::move(text);
}

// A content root given as a folder is made absolute; an address gets its closing slash.
std::string ContentRoot(const std::string& root, const fs::path& base) {
    if (engine::web::IsWebAddress(root)) return root.back() == '/' ? root : root + "/";
    fs::path p(root);
    return (p.is_absolute() ? p : fs::absolute(base / p)).lexically_normal().string();
}

fs::path AppFolder(const fs::path& settingsFile) { return fs::absolute(settingsFile).parent_path(); }

// A simulated run succeeds when the entry script ran and never raised; the last log line says why not.
int ExitStatus(const host::Main::StartupOutcome& outcome, int64_t frames, bool quit) {
    if (outcome.entryRaised) {
        engine::LogError("reelhost: the entry script raised an error");
    } else if (outcome.entryRan) {
        return 0;
    } else if (outcome.forcedUpdate) {
        engine::LogError("reelhost: the version check asks for a store update; the entry script did not run");
    } else if (quit) {
        engine::LogError("reelhost: the game quit before the entry script ran");
    } else {
        engine::LogError("reelhost: {} frames were used up before the entry script ran (see the errors above)", frames);
    }
    return 1;
}

int Run(const app::Options& options, const char* argv0) {
    fs::path settingsFile = options.settings.value_or(ExecutableFolder(argv0) / "reelhost.json");
    engine::Settings settings = engine::Settings::Load(settingsFile);
    // A root on the command line is relative to the working folder, one in the settings to the app folder.
    std::string root = options.content ? ContentRoot(*options.content, fs::current_path())
                                       : ContentRoot(settings.GetString("content.root", "content"), AppFolder(settingsFile));
    // libcurl's tree of libraries loads beside the start-up below; the first request waits for it. A
    // start-up that reads its content and version file from folders needs no network before its entry
    // script, and the load would only compete with it for the loader and the address space: then it
    // waits until the host says the start-up is over (or two seconds have passed).
    const std::string contentHost = options.content ? root : host::Addresses::FromSettings(settings).contentHost;
    if (engine::web::IsWebAddress(root) || engine::web::IsWebAddress(contentHost))
        engine::web::PreloadCurl();
    else
        engine::web::DeferCurlLoad(std::chrono::seconds(2));
    const float maximumFrameTime = static_cast<float>(settings.GetDouble("engine.maximumFrameTime", 1.0 / 3.0));
    if (options.frames) app::CheckFrameTime(options, maximumFrameTime);
    fs::path appFolder = AppFolder(settingsFile);

    engine::EngineOptions engineOptions;
    engineOptions.app.appFolder = appFolder;
    engineOptions.app.persistentDataFolder = options.data.value_or(DefaultDataFolder());
    engineOptions.app.version = settings.GetString("app.version", "1.0.0");
    fs::create_directories(engineOptions.app.persistentDataFolder);

    engine::Engine engine(engineOptions);
    // The screen that captures picture, and the font file of its texts (fontconfig's match when unset).
    auto& app = engine.application();
    app.SetScreenSize(static_cast<int>(settings.GetInt("screen.width", app.screenWidth())),
                      static_cast<int>(settings.GetInt("screen.height", app.screenHeight())));
    if (auto font = settings.Find("screen.font"); font && !font->empty()) engine::ui::FontFace::SetFontFile(*font);
    engine.time().SetMaximumDeltaTime(maximumFrameTime);
    platform::Install(platform::MakeLocalServices());
    host::RegisterTypes();

    engine::web::HttpClient http(engine, engine::web::HttpClientOptions::FromSettings(settings));
    // Simulated frames take no real time: they wait for the network as real frames would.
    if (options.frames) http.SetPaceFrames(true);
    // The service that GetOutSideIP asks for the device's public address.
    Talvern::Net::NetTool::SetOutsideAddressHost(settings.GetString("sockets.outsideAddressHost", ""));
    // The largest request body the HTTP server takes, and the most bytes one gunzip may produce.
    Talvern::Net::Http::HttpServer::SetMaxBodySize(
        settings.GetInt("sockets.httpMaxBodySize", Talvern::Net::Http::HttpServer::DefaultMaxBodySize));
    Talvern::Net::Http::HttpGzip::SetMaxOutputSize(
        settings.GetInt("sockets.gzipMaxOutputSize", Talvern::Net::Http::HttpGzip::DefaultMaxOutputSize));
    auto contentOptions = engine::content::ContentOptions::For(engine.application(), root);
    contentOptions.stallSeconds = settings.GetInt("content.stallSeconds", contentOptions.stallSeconds);
    engine::content::ContentSystem content(engine, http, std::move(contentOptions));
    engine::content::PackageLoader packages(content);
    host::Context context(engine, settings, http, content, packages);
    if (options.content) {
        // The version file and the content come from the root given on the command line.
        auto addresses = context.addresses();
        addresses.contentHost = root.back() == '/' ? root : root + "/";
        context.SetAddresses(addresses);
    }

    fs::path sceneFile = appFolder / "start.scene.json";
    auto scene = engine::Template::Parse(ReadText(sceneFile), sceneFile.string(), nullptr);
    engine::SceneObject* main = scene->Instantiate();
    engine.DontDestroyOnLoad(main);

    if (options.frames) {
        engine.StepFrames(static_cast<int>(*options.frames), options.dt);
    } else {
        engine.Run();
    }
    engine.NotifyQuit();
    const host::Main* host = main->GetComponent<host::Main>();
    const host::Main::StartupOutcome outcome = host ? host->startupOutcome() : host::Main::StartupOutcome{};
    // The host object uses the content system and the loader: it goes before they do. Once it is gone no
    // SDK callback logs any more, so the line that says why the run failed stays the last one.
    engine.DestroyImmediate(main);
    int status = options.frames ? ExitStatus(outcome, *options.frames, engine.application().quitRequested()) : 0;
    engine::Log::Dispatch();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Without TZ, the C library looks at /etc/localtime again at each local-time conversion (log lines
    // and HTTP headers take one each): name the same zone once, before any thread.
    if (!std::getenv("TZ")) setenv("TZ", ":/etc/localtime", 0);
    app::Options options;
    try {
        options = app::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const app::UsageError& e) {
        std::fprintf(stderr, "reelhost: %s\n%s", e.what(), app::Usage());
        return 2;
    }
    if (options.help) {
        std::fputs(app::Usage(), stdout);
        return 0;
    }
    engine::Log::SetEchoToStderr(true);
    // The socket library logs through its own hook; here it reaches the engine log.
    Talvern::Net::SetNetLogSink([](Talvern::Net::NetLogLevel level, std::string_view text) {
        const auto type = level == Talvern::Net::NetLogLevel::Error     ? engine::LogType::Error
                          : level == Talvern::Net::NetLogLevel::Warning ? engine::LogType::Warning
                                                                        : engine::LogType::Log;
        engine::Log::Write(type, std::string(text));
    });
    try {
        return Run(options, argv[0]);
    } catch (const app::UsageError& e) {
        std::fprintf(stderr, "reelhost: %s\n%s", e.what(), app::Usage());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "reelhost: %s\n", e.what());
        return 1;
    }
}
