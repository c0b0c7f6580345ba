#include "host/main_bind.h"

#include <optional>
#include <string>

#include "engine/content/data_asset.h"
#include "host/main.h"
#include "netclient/network_bind.h"
#include "script/bind.h"
#include "script/env.h"
#include "scriptutil/timer_manager_bind.h"
#include "scriptutil/util_bind.h"
#include "services/sdk_objects_bind.h"
#include "services/sdk_util_bind.h"

namespace host {

namespace {

// Main:DoLua(path): the stored script's results as one array, or nil when the path is not stored.
int DoLuaFromLua(lua_State* L) {
    Main* self = script::detail::CheckInstance<Main>(L, 1, 0, false);
    std::string path = luaL_checkstring(L, 2);
    auto text = self->StoredLua(path);
    if (!text) {
        lua_pushnil(L);
        return 1;
    }
    int base = lua_gettop(L);
    if (script::LoadText(L, *text, path) != LUA_OK) return lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    int results = lua_gettop(L) - base;
    lua_createtable(L, results, 0);
    for (int i = 0; i < results; ++i) {
        lua_pushvalue(L, base + 1 + i);
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

// Main:SendFBEventValues(name, values [, valueToSum]): values is a table of named values (empty or nil:
// none).
void SendFBEventValuesFromLua(Main& self, const std::string& name, const engine::Value& values,
                              std::optional<float> valueToSum) {
    engine::Value::Map map;
    if (values.kind() == engine::ValueKind::Map) map = values.AsMap();
    else if (!values.IsNull() && !(values.kind() == engine::ValueKind::List && values.AsList().empty()))
        throw script::ArgError(3, "a table of named values expected");
    self.SendFBEventValues(name, map, valueToSum);
}

}  // namespace

void Bind(script::Env& env) {
    scriptutil::BindUtil(env);
    scriptutil::BindTimerManager(env);
    netclient::BindNetWork(env);
    services::BindSDKUtil(env);
    services::BindSdkObjects(env);

    script::Class<script::Env>(env, "LuaEnv")
        .Property("Generation", [](script::Env& e) { return static_cast<int64_t>(e.generation()); })
        .Property("MemoryKB", [](script::Env& e) { return e.MemoryKB(); });

    script::Class<engine::DataAsset>(env, "DataAsset")
        .Constructor<>()
        .Property(
            "Data", [](engine::DataAsset& a) { return script::MakeBytes(a.Data()); },
            [](engine::DataAsset& a, script::Bytes b) { a.SetData(b ? *b : std::vector<uint8_t>{}); })
        .Property(
            "text", [](engine::DataAsset& a) { return a.text(); },
            [](engine::DataAsset& a, std::string t) { a.SetText(t); });

    script::Class<Main>(env, "Main")
        .Property("CutDownTime", [](Main& m) { return m.CutDownTime; })
        .Property("LuaState", [](Main& m) { return m.SharedLuaState(); })
        .Method("AddUpdate", &Main::AddUpdate)
        .Method("LoadLua", &Main::LoadLua)
        .Method("ExistLua", &Main::ExistLua)
        .Method("DoLua", &DoLuaFromLua)
        .Method("GetDeviceID", &Main::GetDeviceID)
        .Method("SendAFEventValues", &Main::SendAFEventValues)
        .Method("SendAnalyticsEventValues", &Main::SendAnalyticsEventValues)
        .Method("SendAppsFlyerUserID", &Main::SendAppsFlyerUserID)
        .Method("SendFBEventValues", &SendFBEventValuesFromLua, script::Defaults(std::optional<float>()));

    BindAssets(env);
    BindScripts(env);
    BindUpdate(env);
    BindRelays(env);
}

}  // namespace host
