/*
 * Runs a Lua function on each physics step, using the slot helpers of the per-frame hook:
 * ReplaceFunction releases the old function before a change, and CallIfSet passes over an empty
 * slot.
 */
#include "view/lua_fixed_update.h"

#include <utility>

#include "view/lua_update.h"

namespace view {

ENGINE_DEFINE_TYPE(LuaFixedUpdate, "LuaFixedUpdate", [](engine::TypeBuilder<LuaFixedUpdate>&) {})

void LuaFixedUpdate::AddFixedUpdateFunc(script::LuaFunctionRef f) { ReplaceFunction(fixedupdateFunc, std::move(f)); }
void LuaFixedUpdate::RemoveFixedUpdateFunc() { ReplaceFunction(fixedupdateFunc, {}); }
void LuaFixedUpdate::ClearAllLuaFunction() { ReplaceFunction(fixedupdateFunc, {}); }
void LuaFixedUpdate::FixedUpdate() { CallIfSet(fixedupdateFunc); }

}  // namespace view
