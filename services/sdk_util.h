#pragma once
// SDKUtil: the social SDK's and push messaging's start-up, and the state the SDK relays share with the
// host: the Lua world they call into, the support SDK's unread count and the push SDK's app. Main thread,
// except what the SDKs write from their own threads (AIHelpCount, Firebaseapp: atomics) and the push
// handlers, which only log.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/value.h"
#include "platform/sdk.h"
#include "script/function_ref.h"

namespace script {
class Env;
}

namespace services {

class SDKUtil {
public:
    // Kept for Lua; the host never reads it.
    static inline bool CanShowAIHelp = false;
    // Unread support messages, as the support SDK last reported them (from its own thread).
    static inline std::atomic<int32_t> AIHelpCount{0};
    // The world of the last Init; kept (disposed) through a restart until the next Init replaces it.
    static inline std::shared_ptr<script::Env> LuaState;
    // The push SDK's default app, stored by its dependency check's continuation (a worker thread).
    static inline std::atomic<std::shared_ptr<platform::PushApp>> Firebaseapp;

    // Starts the social SDK (activation with advertiser tracking) and push messaging. Each call adds the
    // push handlers once more.
    static void Init();
    // Push handlers: they only log.
    static void OnTokenReceived(const engine::Value& sender, const std::string& token);
    // e: the message; its "From" member is the sender logged.
    static void OnMessageReceived(const engine::Value& sender, const engine::Value& e);
    // The resume path: activation only (initialising first when needed), advertiser tracking untouched.
    static void ActivateOnResume();

    // Social login and sharing (social.cpp). Each Lua function is called at most once with the outcome and
    // released right after; nil drops the outcome. Completions come on a later frame.
    // Games-services sign-in (skipped when already signed in), then a server auth code: lf(code), or
    // lf(nil, reason) on every failure.
    static void LoginGoogle(script::LuaFunctionRef lf);
    // The user-started sign-in; the outcome is only logged.
    static void ManuallyLoginGoogle();
    // p1: permission names joined by "," (no trimming; empty names stay). lf(token), nil when none came.
    static void LogInWithReadPermissions(const std::string& p1, script::LuaFunctionRef lf);
    static void LogInWithPublishPermissions(const std::string& p1, script::LuaFunctionRef lf);
    static void FBLogOut();
    // callback(post id, cancelled, error text, raw result). link and picUrl must be absolute addresses
    // (std::invalid_argument before any dialog opens).
    static void FeedShare(const std::string& url, const std::string& link, const std::string& linkName,
                          const std::string& linkCap, const std::string& linkDesc, const std::string& picUrl,
                          const std::string& medSrc, script::LuaFunctionRef callback);
    // Empty or no url / photoUrl: no address; any other must be absolute (std::invalid_argument).
    static void ShareLink(const std::optional<std::string>& url, const std::string& contentTitle,
                          const std::string& contentDescription, const std::optional<std::string>& photoUrl,
                          script::LuaFunctionRef callback);
    // The native share sheet; lf(result number, target app). Empty filePath / Url: not attached.
    static void Share(const std::string& Subject, const std::string& Text, const std::string& Url,
                      const std::string& filePath, script::LuaFunctionRef lf);
};

// p1 split at every ",": "a,b," gives "a", "b", "".
std::vector<std::string> SplitPermissions(const std::string& p1);
// An absolute URI: a scheme, ":", and no blank or control characters; web and file schemes also need
// "//" and (web ones) a host.
bool IsAbsoluteUri(std::string_view text);

}  // namespace services
