/*
 * Stores each built-in module's opener in package.preload, so a module is built only when a script
 * first requires it.
 */
#include "script/modules/modules.h"

extern "C" int luaopen_lpeg(lua_State* L);

namespace script::detail {

void OpenModules(lua_State* L) {
    lua_pushcfunction(L, luaopen_lpeg);
    lua_setfield(L, -2, "lpeg");
    lua_pushcfunction(L, OpenJson);
    lua_setfield(L, -2, "rapidjson");
    lua_pushcfunction(L, OpenPb);
    lua_setfield(L, -2, "pb");
}

}  // namespace script::detail
