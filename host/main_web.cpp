// Web requests of Main for Lua: plain GETs and form POSTs, pictures as sprites with a file cache in the
// persistent data folder, and captures of the screen as PNG files.
#include <charconv>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/application.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/media/framebuffer.h"
#include "engine/media/sprite.h"
#include "engine/media/texture.h"
#include "engine/preferences.h"
#include "engine/web/http_client.h"
#include "host/context.h"
#include "host/main.h"
#include "host/one_shot.h"
#include "host/url_hash.h"
#include "host/waiter_list.h"
#include "host/web_response.h"

namespace host {

using engine::web::HttpRequest;
using engine::web::HttpResult;
using engine::web::RequestScope;

namespace {

// A connection error or a status of 400 or more. Anything else counts as an answer.
bool Failed(const HttpRequest& r) {
    return r.result() == HttpResult::ConnectionError || r.result() == HttpResult::ProtocolError;
}

// Disposes the body handed to Lua when the calls are over, or when one of them raises.
struct DisposeAfter {
    std::shared_ptr<DownloadHandler> body;
    ~DisposeAfter() { body->Dispose(); }
};

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The largest side a cached size may name; anything beyond is no size this cache wrote.
constexpr int kMaxSide = 16384;

// "W*H" with two decimal integers from 1 to kMaxSide.
bool ParseSize(const std::string& text, int& width, int& height) {
    auto star = text.find('*');
    if (star == std::string::npos) return false;
    auto number = [](const char* begin, const char* end, int& out) {
        auto [p, ec] = std::from_chars(begin, end, out);
        return ec == std::errc() && p == end && out > 0 && out <= kMaxSide;
    };
    const char* s = text.data();
    return number(s, s + star, width) && number(s + star + 1, s + text.size(), height);
}

std::shared_ptr<engine::Sprite> WholeSprite(std::shared_ptr<engine::Texture> texture) {
    engine::Rect rect{0, 0, static_cast<float>(texture->width()), static_cast<float>(texture->height())};
    return std::shared_ptr<engine::Sprite>(engine::Sprite::Create(std::move(texture), rect, {0.5f, 0.5f}, 100.0f));
}

}  // namespace

// Plain requests ------------------------------------------------------------------------------------------

void Main::GetWebRequest(const std::string& url, script::LuaFunctionRef function) {
    const int32_t key = UrlHash(url);
    AddWaiter(key, std::move(function));
    StartRoutine(RequestRoutine(key, context_->http().Get(url), true));
}

void Main::PostWebRequest(const std::string& url, engine::web::WebForm form, script::LuaFunctionRef function) {
    const int32_t key = UrlHash(url);
    AddWaiter(key, std::move(function));
    StartRoutine(RequestRoutine(key, context_->http().Post(url, std::move(form)), false));
}

engine::Routine Main::RequestRoutine(int32_t key, HttpRequest request, bool passBody) {
    RequestScope scope{request};
    co_await engine::WaitFor(request);
    // Later requests of the URL find no entry: the first to complete served every waiter.
    TakenWaiters waiters = TakenWaiters::Take(MainLuaCallBack, key);
    if (Failed(request)) {
        waiters.CallAll(1);
        engine::LogError("{}", request.error());
        co_return;
    }
    if (!passBody) {
        waiters.CallAll(0);
        co_return;
    }
    if (!waiters.found()) co_return;
    DisposeAfter body{std::make_shared<DownloadHandler>(request.text())};
    waiters.CallAll(0, body.body);
}

void Main::GetWebRequest2(const std::string& url, script::LuaFunctionRef function) {
    StartRoutine(OwnRequestRoutine(context_->http().Get(url), std::move(function)));
}

engine::Routine Main::OwnRequestRoutine(HttpRequest request, script::LuaFunctionRef function) {
    RequestScope scope{request};
    co_await engine::WaitFor(request);
    // No test for a Lua world: a function of a disposed one is dropped unheard.
    const bool call = LiveFunction(function);
    if (Failed(request)) {
        if (call) function.Call(1);
        function.Release();
        engine::LogError("{}", request.error());
        co_return;
    }
    if (!call) co_return;
    DisposeAfter body{std::make_shared<DownloadHandler>(request.text())};
    function.Call(0, body.body);
    function.Release();
}

// Pictures and their cache ------------------------------------------------------------------------------

void Main::GetWebTexture(const std::string& url, script::LuaFunctionRef function, bool Save) {
    const int32_t key = UrlHash(url);
    AddWaiter(key, std::move(function));
    StartRoutine(TextureRoutine(key, url, context_->http().GetTexture(url), Save));
}

engine::Routine Main::TextureRoutine(int32_t key, std::string url, HttpRequest request, bool save) {
    RequestScope scope{request};
    co_await engine::WaitFor(request);
    // An answer that is no picture fails like a connection error.
    if (Failed(request) || !request.texture()) {
        TakenWaiters::Take(MainLuaCallBack, key);  // released uncalled
        engine::LogError("{}", request.error().empty() ? "GetWebTexture " + url + ": no picture" : request.error());
        co_return;
    }

    auto& prefs = context_->engine().preferences();
    const std::string name = std::to_string(key);
    const std::string sizeKey = name + "Size";
    const std::filesystem::path file = context_->engine().application().persistentDataPath() / (name + ".png");

    // A cache entry that cannot be read back (a size of another form, a file that is no picture) is no
    // entry: the download is used and both parts are written again.
    std::shared_ptr<engine::Texture> texture;
    if (save && prefs.HasKey(sizeKey) && std::filesystem::exists(file)) {
        int width = 0, height = 0;
        std::string error;
        if (!ParseSize(prefs.GetString(sizeKey), width, height)) {
            engine::LogWarning("GetWebTexture {}: the cached size \"{}\" is unreadable", url, prefs.GetString(sizeKey));
        } else {
            // Loading the picture gives the texture the picture's own size.
            auto cached = std::make_shared<engine::Texture>();
            if (cached->LoadImage(ReadFile(file), &error))
                texture = std::move(cached);
            else
                engine::LogWarning("GetWebTexture {}: the cached picture is unreadable: {}", url, error);
        }
    }
    const bool fromCache = texture != nullptr;
    if (!texture) texture = std::shared_ptr<engine::Texture>(request.TakeTexture());

    TakenWaiters::Take(MainLuaCallBack, key).CallAll(WholeSprite(texture));

    if (save && !fromCache) {
        prefs.SetString(sizeKey, std::to_string(texture->width()) + "*" + std::to_string(texture->height()));
        prefs.Save();
        WriteFile(file, texture->EncodeToPNG());
    }
}

// Screen capture --------------------------------------------------------------------------------------

std::string Main::CapruerScreen(const std::string& ScreenName) {
    // The name comes from scripts: it names a file in the data folder and nothing else.
    if (ScreenName.find_first_of(std::string("/\\\0", 3)) != std::string::npos ||
        ScreenName.find("..") != std::string::npos) {
        // The message is C text: a NUL of the name is shown, not cut at.
        std::string shown;
        for (char c : ScreenName) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
        throw std::invalid_argument("CapruerScreen: \"" + shown +
                                    "\" is not a plain file name (no path separator, \"..\" or NUL byte)");
    }
    std::unique_ptr<engine::Texture> screen = engine::CaptureScreenAsTexture(engine::TextureFormat::RGB24);
    const std::string path = context_->engine().application().persistentDataPath().string() + "/" + ScreenName + ".png";
    WriteFile(path, screen->EncodeToPNG());
    return path;
}

}  // namespace host
