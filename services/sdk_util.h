#pragma once
// SDKUtil: the social SDK's and push messaging's start-up, and the state the SDK relays share with the
// host: the Lua world they call into, the support SDK's unread count and the push SDK's app. Main thread,
// except what the SDKs write from their own threads (AIHelpCount, Firebaseapp: atomics) and the push
// handlers, which only log.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/value.h"
#include "platform/sdk.h"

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
};

}  // namespace services
