/*
 * Runs a Lua function late in each frame; add, remove and clear all go through ReplaceFunction, so
 * the held function is released before the slot changes.
 */
#include "view/lua_late_update.h"

#include <utility>

#include "view/lua_update.h"

namespace view {

ENGINE_DEFINE_TYPE(LuaLateUpdate, "LuaLateUpdate", [](engine::TypeBuilder<LuaLateUpdate>&) {})

void LuaLateUpdate::AddFixedUpdateFunc(script::LuaFunctionRef f) { ReplaceFunction(lateupdateFunc, std::move(f)); }
void LuaLateUpdate::RemoveFixedUpdateFunc() { ReplaceFunction(lateupdateFunc, {}); }
void LuaLateUpdate::ClearAllLuaFunction() { ReplaceFunction(lateupdateFunc, {}); }
void LuaLateUpdate::LateUpdate() { CallIfSet(lateupdateFunc); }

}  // namespace view
