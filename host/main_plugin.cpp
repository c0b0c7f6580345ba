// Main's bridge to the makers' Android plug-in: two one-text calls out, "@"-separated answers in as events.
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/log.h"
#include "host/main.h"
#include "script/env.h"
#include "script/event.h"

namespace host {

void Main::TestCall(const std::string& OrderInfo) { CallPlugin("TestCall", OrderInfo); }

void Main::GetBangsInfo(const std::string& OrderInfo) { CallPlugin("GetBangsInfo", OrderInfo); }

void Main::CallPlugin(const char* method, const std::string& OrderInfo) {
    engine::LogInfo("{}---{}{}", method, OrderInfo, pluginObject ? "False" : "True");
    auto* android = platform::Get().android.get();
    if (!pluginObject || !android) throw std::runtime_error(std::string(method) + ": there is no Android plug-in");
    android->CallVoid(*pluginObject, method, OrderInfo);
}

void Main::PluginCallBack(const std::string& text) {
    engine::LogInfo("PluginCallBack---{}", text);
    if (!LuaState() || LuaState()->IsDisposed()) return;
    // No escape for "@": every one splits, and empty fields keep their place.
    std::vector<std::string> fields;
    for (size_t at = 0;;) {
        size_t sep = text.find('@', at);
        fields.push_back(text.substr(at, sep - at));
        if (sep == std::string::npos) break;
        at = sep + 1;
    }
    script::LuaFunctionRef send = script::LookUpEventSend(LuaState());
    if (send.IsEmpty()) return;
    struct ReleaseAfter {
        script::LuaFunctionRef& f;
        ~ReleaseAfter() { f.Release(); }
    } release{send};
    send.Call(fields.front(), fields);
}

}  // namespace host
