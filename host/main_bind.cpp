/*
 * Gives a new Lua world its view of the native side; Main's InitRoutine calls Bind before it
 * publishes the globals, so the classes are known by the time Main itself is handed over. Bind
 * registers the other subsystems first, then the world view, the launch notification and Main,
 * whose methods are spread over several functions that reopen the class under the same name.
 * Members are bound directly where their signatures suit Lua. Small adapters cover the rest: DoLua
 * works on the raw stack, the download calls turn Lua functions into native callbacks, and the
 * event call checks its table.
 */
#include "host/main_bind.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/content/handle.h"
#include "host/main.h"
#include "netclient/network_bind.h"
#include "script/bind.h"
#include "script/content/content_bind.h"
#include "script/env.h"
#include "scriptutil/timer_manager_bind.h"
#include "scriptutil/util_bind.h"
#include "sockets/lua/sockets_bind.h"
#include "view/view_bind.h"
#include "services/sdk_objects_bind.h"
#include "services/sdk_util_bind.h"

namespace host {

namespace {

// Main:DoLua(path): the stored script's results as one array, or nil when the path is not stored.
int DoLuaFromLua(lua_State* L) {
    Main* self = script::detail::CheckInstance<Main>(L, 1, 0, false);
    std::string path = luaL_checkstring(L, 2);
    auto text = self->StoredLua(path);
    // Only a path that is not stored gives nil. A script stored without bytes comes back as an
    // empty text, which runs and yields an empty array.
    if (!text) {
        lua_pushnil(L);
        return 1;
    }
    // Taken before the chunk is pushed, so the results will start at base + 1. With just self and
    // the path on the stack base is 2, and the chunk goes into slot 3.
    int base = lua_gettop(L);
    if (script::LoadText(L, *text, path) != LUA_OK) return lua_error(L);
    // The call is unprotected: an error in the script travels on to the Lua code that called
    // DoLua. On success the results take the chunk's place.
    lua_call(L, 0, LUA_MULTRET);
    // A script returning three values leaves the top at 5, and 5 - 2 gives 3 results.
    int results = lua_gettop(L) - base;
    lua_createtable(L, results, 0);
    for (int i = 0; i < results; ++i) {
        // For i = 0 this copies slot 3 to the top, above the new table; rawseti then pops it into
        // index 1. A nil result leaves a hole at its index, so the array's length is not a
        // reliable count.
        lua_pushvalue(L, base + 1 + i);
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

// A Lua function given where a native callback goes; not called once its world is gone.
template <typename... A>
std::function<void(A...)> FromLua(script::LuaFunctionRef f, auto convert) {
    // No Lua function gives an empty std::function, so the receiver can tell that no callback was
    // passed.
    if (f.IsEmpty()) return {};
    // The callback owns a copy of the reference, since it may run long after the binding call
    // returned. Callability is tested at each call for the same reason.
    return [f, convert](A... args) {
        if (f.IsCallable()) f.Call(convert(args)...);
    };
}

// The asset service, and the script and protocol loading.
void BindAssetService(script::Env& env) {
    script::Class<Main>(env, "Main")
        .Method("LoadAudio", &Main::LoadAudio)
        .Method("LoadAtlas", &Main::LoadAtlas)
        .Method("LoadSpriteAsset", &Main::LoadSpriteAsset)
        .Method("LoadSprite", &Main::LoadSprite)
        .Method("LoadAllSprites", &Main::LoadAllSprites)
        .Method("LoadObject", &Main::LoadObject)
        .Method("LoadObjectArray", &Main::LoadObjectArray)
        .Method("LoadAudioFromLabel", &Main::LoadAudioFromLabel)
        .Method("LoadAssetFromLabel", &Main::LoadAssetFromLabel)
        .Method("Instantiate", &Main::Instantiate)
        .Method("ReleaseInstance", &Main::ReleaseInstance)
        .Method("UnloadAsset", &Main::UnloadAsset)
        .Method("UnloadUnusedAssets", &Main::UnloadUnusedAssets)
        .Method("UpdateCatLog", &Main::UpdateCatLog)
        .Method("ReleaseLoadHandle", [](Main& m, int64_t id) { m.ReleaseLoadHandle(id); })
        .Method("ReleaseLoadHandle", [](Main& m) { m.ReleaseLoadHandle(); })
        .Method("LoadLuaFromKey", &Main::LoadLuaFromKey)
        .Method("LoadLuaFromLabel", &Main::LoadLuaFromLabel)
        .Method("LoadProtoFromLabel", &Main::LoadProtoFromLabel);
}

// The version check, the content update and the pre-load download.
void BindUpdatePhase(script::Env& env) {
    using engine::content::OperationHandle;
    // The callback's argument is a reference good only during the call, so Lua gets its own shared
    // copy, which a script may keep.
    auto handle = [](const OperationHandle& h) { return std::make_shared<OperationHandle>(h); };
    // FromLua needs a converter even where the value passes through unchanged.
    auto same = [](int64_t size) { return size; };
    script::Class<Main>(env, "Main")
        .Method("DownGameConfirmButton", &Main::DownGameConfirmButton)
        .Method("DownGameCancelButton", &Main::DownGameCancelButton)
        .Method("CheckDownLoad", &Main::CheckDownLoad)
        .Method("StartDownLoad", &Main::StartDownLoad)
        .Method("UpdateEnd", &Main::UpdateEnd)
        .Method("GetDownloadSize",
                [same](Main& m, std::vector<std::string> label, script::LuaFunctionRef callback,
                       script::LuaFunctionRef cs) {
                    // Two kinds of callback: the first stays a Lua function, the second is wrapped
                    // as a native one that receives the size.
                    m.GetDownloadSize(std::move(label), std::move(callback), FromLua<int64_t>(std::move(cs), same));
                })
        .Method("DownloadPackage",
                [handle](Main& m, std::vector<std::string> label, script::LuaFunctionRef started,
                         script::LuaFunctionRef ended, script::LuaFunctionRef cs, script::LuaFunctionRef csEnd,
                         int32_t priority) {
                    // started and ended go through as Lua functions; cs and csEnd are wrapped and
                    // receive the operation handle.
                    m.DownloadPackage(std::move(label), std::move(started), std::move(ended),
                                      FromLua<const OperationHandle&>(std::move(cs), handle),
                                      FromLua<const OperationHandle&>(std::move(csEnd), handle), priority);
                });
}

// Main:SendFBEventValues(name, values [, valueToSum]): values is a table of named values (empty or nil:
// none).
void SendFBEventValuesFromLua(Main& self, const std::string& name, const engine::Value& values,
                              std::optional<float> valueToSum) {
    engine::Value::Map map;
    // An empty Lua table can arrive as an empty list, as nothing in it tells list from map, so {}
    // and nil both leave the map empty. A table such as {5} is a non-empty list and raises an
    // error for argument 3, counting self as 1.
    if (values.kind() == engine::ValueKind::Map) map = values.AsMap();
    else if (!values.IsNull() && !(values.kind() == engine::ValueKind::List && values.AsList().empty()))
        throw script::ArgError(3, "a table of named values expected");
    self.SendFBEventValues(name, map, valueToSum);
}

}  // namespace

void Bind(script::Env& env) {
    // Lives until Bind returns, so all the registrations below fall within the one batch.
    script::BindingBatch batch(env);
    script::BindContent(env);
    scriptutil::BindUtil(env);
    scriptutil::BindTimerManager(env);
    netclient::BindNetWork(env);
    Talvern::Net::Lua::BindSockets(env);
    view::BindView(env);
    services::BindSDKUtil(env);
    services::BindSdkObjects(env);

    // A world as Lua sees it: 0 for both once it is gone.
    script::Class<Main::WorldView>(env, "LuaEnv")
        .Property("Generation",
                  [](Main::WorldView& v) {
                      auto world = v.world.lock();
                      // A world that was disposed but is still held somewhere also reports 0, so a
                      // script can compare generations without mistaking it for a live one.
                      return static_cast<int64_t>(world && !world->IsDisposed() ? world->generation() : 0);
                  })
        .Property("MemoryKB", [](Main::WorldView& v) {
            auto world = v.world.lock();
            return world ? world->MemoryKB() : 0.0;
        });

    // The notification that launched the app, as start-up read it (nil when none did).
    script::Class<platform::NotificationIntent>(env, "NotificationIntent")
        .Property("Id", &platform::NotificationIntent::id)
        .Property("Channel", &platform::NotificationIntent::channel)
        .Property("Title", &platform::NotificationIntent::title)
        .Property("Text", &platform::NotificationIntent::text)
        .Property("Group", &platform::NotificationIntent::group);

    // The property lambdas read Main at each access, so Lua sees the current value. The default
    // for SendFBEventValues lets a script leave out valueToSum.
    script::Class<Main>(env, "Main")
        .Property("AndroidreceivedNotification", [](Main& m) { return m.AndroidreceivedNotification; })
        .Property("CutDownTime", [](Main& m) { return m.CutDownTime; })
        .Property("LuaState", [](Main& m) { return m.LuaStateView(); })
        .Method("AddUpdate", &Main::AddUpdate)
        .Method("LoadLua", &Main::LoadLua)
        .Method("ExistLua", &Main::ExistLua)
        .Method("DoLua", &DoLuaFromLua)
        .Method("GetDeviceID", &Main::GetDeviceID)
        .Method("SendAFEventValues", &Main::SendAFEventValues)
        .Method("SendAnalyticsEventValues", &Main::SendAnalyticsEventValues)
        .Method("SendAppsFlyerUserID", &Main::SendAppsFlyerUserID)
        .Method("SendFBEventValues", &SendFBEventValuesFromLua, script::Defaults(std::optional<float>()));

    BindAssetService(env);
    BindUpdatePhase(env);
    BindUpdate(env);
    BindWaiters(env);
    BindTestLog(env);
    BindRelays(env);
    BindPlatformServices(env);
}

}  // namespace host
