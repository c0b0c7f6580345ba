#include "host/main_bind.h"

#include <string>

#include "engine/content/data_asset.h"
#include "host/main.h"
#include "netclient/network_bind.h"
#include "script/bind.h"
#include "script/env.h"
#include "scriptutil/timer_manager_bind.h"
#include "scriptutil/util_bind.h"
#include "sockets/lua/sockets_bind.h"
#include "view/view_bind.h"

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

}  // namespace

void Bind(script::Env& env) {
    scriptutil::BindUtil(env);
    scriptutil::BindTimerManager(env);
    netclient::BindNetWork(env);
    Talvern::Net::Lua::BindSockets(env);
    view::BindView(env);

    // A world as Lua sees it: 0 for both once it is gone.
    script::Class<Main::WorldView>(env, "LuaEnv")
        .Property("Generation",
                  [](Main::WorldView& v) {
                      auto world = v.world.lock();
                      return static_cast<int64_t>(world && !world->IsDisposed() ? world->generation() : 0);
                  })
        .Property("MemoryKB", [](Main::WorldView& v) {
            auto world = v.world.lock();
            return world ? world->MemoryKB() : 0.0;
        });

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
        .Property("LuaState", [](Main& m) { return m.LuaStateView(); })
        .Method("AddUpdate", &Main::AddUpdate)
        .Method("LoadLua", &Main::LoadLua)
        .Method("ExistLua", &Main::ExistLua)
        .Method("DoLua", &DoLuaFromLua)
        .Method("GetDeviceID", &Main::GetDeviceID);

    BindAssets(env);
    BindScripts(env);
    BindUpdate(env);
}

}  // namespace host
