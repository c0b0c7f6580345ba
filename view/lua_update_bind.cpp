/*
 * Gives scripts an add and a remove method for each of the update, Escape and Home functions, and
 * one method that clears them together, as a teardown needs.
 */
#include "script/bind.h"
#include "view/lua_update.h"
#include "view/view_bind.h"

namespace view {

void BindLuaUpdate(script::Env& env) {
    script::Class<LuaUpdate>(env, "LuaUpdate")
        .Method("AddUpdateFunc", &LuaUpdate::AddUpdateFunc)
        .Method("AddEscapeFunc", &LuaUpdate::AddEscapeFunc)
        .Method("AddHomeFunc", &LuaUpdate::AddHomeFunc)
        .Method("RemoveUpdateFunc", &LuaUpdate::RemoveUpdateFunc)
        .Method("RemoveEscapeFunc", &LuaUpdate::RemoveEscapeFunc)
        .Method("RemoveHomeFunc", &LuaUpdate::RemoveHomeFunc)
        .Method("ClearAllLuaFunction", &LuaUpdate::ClearAllLuaFunction);
}

}  // namespace view
