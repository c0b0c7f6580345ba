// SDKUtil's social login and sharing: games-services sign-in with its server auth code, the social SDK's
// logins, logout and share dialogs, and the native share sheet.
#include <cctype>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/log.h"
#include "services/sdk_util.h"

namespace services {

namespace {

// A Lua function that hears one outcome: called at most once, released right after (also when the call
// raises); a function whose world is gone is released uncalled.
class OneShot {
public:
    explicit OneShot(script::LuaFunctionRef f) : f_(std::move(f)) {}
    template <typename... A>
    void Call(const A&... args) {
        // An empty reference means the outcome was already delivered or there was no function to
        // begin with; both end here.
        if (f_.IsEmpty()) return;
        // The reference leaves f_ before the Lua function runs, so a second outcome arriving from
        // inside that call finds f_ empty and stops at the test above.
        script::LuaFunctionRef f = std::move(f_);
        f_ = {};
        // A destructor does the release because it also runs while an exception unwinds. The guard
        // is declared after f, so it is destroyed while f still exists.
        struct ReleaseAfter {
            script::LuaFunctionRef& f;
            ~ReleaseAfter() { f.Release(); }
        } release{f};
        if (f.IsCallable()) f.Call(args...);
    }

private:
    script::LuaFunctionRef f_;
};

// Turns a service the platform lacks into an exception naming it. FBLogOut, Share and the other
// callers without a try block let it reach their own caller; the two Google sign-ins catch it.
template <typename T>
T& Service(const std::unique_ptr<T>& service, const char* what) {
    if (!service) throw std::runtime_error(std::string(what) + " is not available on this platform");
    return *service;
}

// Second half of the Google sign-in. An empty code counts as a failure, so lf hears either a
// non-empty code or nil with a reason. The OneShot is shared with LoginGoogle, whose error paths
// may need it too.
void RequestServerAccess(platform::GamesServices& games, std::shared_ptr<OneShot> lf) {
    games.RequestServerSideAccess(true, [lf](const std::string& code) {
        if (!code.empty()) {
            engine::LogInfo("登录成功");
            lf->Call(code);
            return;
        }
        lf->Call(nullptr, "RequestServerSideAccess fail");
        engine::LogError("登录失败 RequestServerSideAccess fail");
    });
}

// The service is looked up before lf is wrapped, so a missing social SDK throws to the caller and
// lf hears nothing.
void SocialLogin(bool publish, const std::string& p1, script::LuaFunctionRef lf) {
    auto& social = Service(platform::Get().social, "the social SDK");
    // The OneShot sits behind a shared_ptr so that copies of this callback share it: whichever
    // runs first uses it up for the others.
    auto done = [lf = std::make_shared<OneShot>(std::move(lf))](std::shared_ptr<platform::AccessToken> token) {
        lf->Call(token);
    };
    if (publish) social.LogInWithPublishPermissions(SplitPermissions(p1), std::move(done));
    else social.LogInWithReadPermissions(SplitPermissions(p1), std::move(done));
}

// FeedShare and ShareLink both answer through this, so a change to the order of the four arguments
// reaches the scripts of both.
platform::SocialSdk::ShareDone ShareAnswer(script::LuaFunctionRef callback) {
    return [lf = std::make_shared<OneShot>(std::move(callback))](const platform::ShareResult& r) {
        lf->Call(r.PostId, r.Cancelled, r.Error, r.RawResult);
    };
}

// The address text as given, or std::invalid_argument naming the operation and the argument.
const std::string& Address(const char* operation, const char* argument, const std::string& text) {
    // The result is the argument itself, not a copy, so it lives no longer than the string passed
    // in.
    if (!IsAbsoluteUri(text))
        throw std::invalid_argument(std::string(operation) + ": " + argument + " is not a valid address: \"" + text + "\"");
    return text;
}

}  // namespace

// For "a,b," the start position goes 0, 2, 4 and yields "a", "b" and "". An empty p1 yields one
// empty name, not an empty list.
std::vector<std::string> SplitPermissions(const std::string& p1) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        size_t comma = p1.find(',', at);
        // With no comma left, comma is npos and the length is far too large; substr cuts it to
        // what remains. A start equal to the text's length is allowed and gives an empty string.
        out.push_back(p1.substr(at, comma - at));
        if (comma == std::string::npos) return out;
        at = comma + 1;
    }
}

bool IsAbsoluteUri(std::string_view text) {
    auto colon = text.find(':');
    // A colon must exist and not come first, so the text is known to be non-empty when text[0] is
    // read. The cast matters because the ctype functions are undefined for negative char values.
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    std::string scheme;
    for (char c : text.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
        // Lower-cased so that "HTTPS" and "https" meet the same rules below.
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string_view rest = text.substr(colon + 1);
    if (rest.empty()) return false;
    for (char c : rest) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, do not count as negative and get
        // refused by the test against 0x20.
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
            c == '{' || c == '|' || c == '}')
            return false;
    }
    const bool web = scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "ws" || scheme == "wss";
    // Other schemes are done here: "mailto:a" is accepted without slashes or a host.
    if (!web && scheme != "file") return true;
    if (!rest.starts_with("//")) return false;
    if (!web) return true;
    std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    // The last "@" ends the user part, which leaves "host:80" of the example.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    // A bracketed host holds colons of its own, so the port is looked for after the "]":
    // "[::1]:80" splits into "[::1]" and ":80". Empty brackets are refused.
    if (host.starts_with("[")) {
        auto close = host.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        std::string_view after = host.substr(close + 1);
        if (!after.empty() && !after.starts_with(":")) return false;
        host = host.substr(0, close + 1);
        authority = after;
    } else {
        auto portAt = host.find(':');
        // From here authority holds just the port with its colon, ":80" in the example, or nothing
        // when there is no colon.
        authority = portAt == std::string_view::npos ? std::string_view() : host.substr(portAt);
        host = host.substr(0, portAt);
    }
    if (host.empty()) return false;
    // What follows the host is a port: digits only.
    if (!authority.empty()) {
        // Skips the colon. A colon with nothing after it passes, since there is no character to
        // test.
        for (char c : authority.substr(1))
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

void SDKUtil::LoginGoogle(script::LuaFunctionRef lf) {
    // Made before the try block so that the sign-in callback and the catch below share one holder.
    // Once the script has its answer, a later Call does nothing, so an exception after that cannot
    // answer twice.
    auto holder = std::make_shared<OneShot>(std::move(lf));
    try {
        auto& games = Service(platform::Get().games, "the games services");
        if (games.IsAuthenticated()) {
            engine::LogInfo("谷歌登录已授权");
            RequestServerAccess(games, holder);
            return;
        }
        // Not signed in yet: the status decides later, and Success goes on to the same code
        // request as above.
        games.Authenticate([holder](platform::SignInStatus status) {
            if (status == platform::SignInStatus::Success) {
                engine::LogInfo("谷歌授权成功");
                // A start that throws here is answered as one at the first step is.
                try {
                    // Looked up again because this callback can run after LoginGoogle has
                    // returned; the reference named games is not captured.
                    RequestServerAccess(Service(platform::Get().games, "the games services"), holder);
                } catch (const std::exception& e) {
                    holder->Call(nullptr, std::string(e.what()));
                    engine::LogError("{}", e.what());
                }
                return;
            }
            const char* name = platform::SignInStatusName(status);
            // The script gets the status name as its reason, the same text that is logged below.
            holder->Call(nullptr, name);
            engine::LogError("授权失败 Google Play SDK authenticate failure.Error:{}", name);
        });
    } catch (const std::exception& e) {
        holder->Call(nullptr, std::string(e.what()));
        engine::LogError("{}", e.what());
    }
}

void SDKUtil::ManuallyLoginGoogle() {
    try {
        // No script waits for this outcome, so a missing service ends as a log line too, not as an
        // exception to the caller.
        Service(platform::Get().games, "the games services").ManuallyAuthenticate([](platform::SignInStatus status) {
            if (status == platform::SignInStatus::Success) engine::LogInfo("谷歌手动授权成功");
            else engine::LogError("谷歌手动授权失败 Google Play SDK authenticate failure.Error:{}", platform::SignInStatusName(status));
        });
    } catch (const std::exception& e) {
        engine::LogError("{}", e.what());
    }
}

void SDKUtil::LogInWithReadPermissions(const std::string& p1, script::LuaFunctionRef lf) {
    SocialLogin(false, p1, std::move(lf));
}

void SDKUtil::LogInWithPublishPermissions(const std::string& p1, script::LuaFunctionRef lf) {
    SocialLogin(true, p1, std::move(lf));
}

void SDKUtil::FBLogOut() { Service(platform::Get().social, "the social SDK").LogOut(); }

void SDKUtil::FeedShare(const std::string& url, const std::string& link, const std::string& linkName,
                        const std::string& linkCap, const std::string& linkDesc, const std::string& picUrl,
                        const std::string& medSrc, script::LuaFunctionRef callback) {
    // Both addresses are checked before anything is asked of the SDK.
    const std::string& linkAddress = Address("FeedShare", "link", link);
    // An empty link or picUrl is refused as well, since IsAbsoluteUri finds no colon in it;
    // ShareLink instead takes an empty address as none.
    const std::string& picture = Address("FeedShare", "picUrl", picUrl);
    Service(platform::Get().social, "the social SDK")
        .FeedShare(url, linkAddress, linkName, linkCap, linkDesc, picture, medSrc, ShareAnswer(std::move(callback)));
}

void SDKUtil::ShareLink(const std::optional<std::string>& url, const std::string& contentTitle,
                        const std::string& contentDescription, const std::optional<std::string>& photoUrl,
                        script::LuaFunctionRef callback) {
    std::optional<std::string> content, photo;
    // content and photo stay unset for a missing or empty text; any other text is checked, and
    // both checks come before the SDK is looked up.
    if (url && !url->empty()) content = Address("ShareLink", "url", *url);
    if (photoUrl && !photoUrl->empty()) photo = Address("ShareLink", "photoUrl", *photoUrl);
    Service(platform::Get().social, "the social SDK")
        .ShareLink(content, contentTitle, contentDescription, photo, ShareAnswer(std::move(callback)));
}

void SDKUtil::Share(const std::string& Subject, const std::string& Text, const std::string& Url,
                    const std::string& filePath, script::LuaFunctionRef lf) {
    // The path and the address start as nullopt, so the share sheet can tell "nothing attached"
    // from a text. Url is passed on as given, without the check that the share dialogs make.
    platform::ShareRequest request{Subject, Text, std::nullopt, std::nullopt};
    if (!filePath.empty()) request.filePath = filePath;
    if (!Url.empty()) request.url = Url;
    Service(platform::Get().share, "the share sheet")
        .Share(request, [lf = std::make_shared<OneShot>(std::move(lf))](platform::ShareSheetResult result,
                                                                        const std::string& target) {
            lf->Call(result, target);
        });
}

}  // namespace services
