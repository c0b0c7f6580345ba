/*
 * Lets scripts set, remove and clear the physics-step function; the step itself is not bound here,
 * as the engine drives it.
 */
#include "script/bind.h"
#include "view/lua_fixed_update.h"
#include "view/view_bind.h"

namespace view {

void BindLuaFixedUpdate(script::Env& env) {
    script::Class<LuaFixedUpdate>(env, "LuaFixedUpdate")
        .Method("AddFixedUpdateFunc", &LuaFixedUpdate::AddFixedUpdateFunc)
        .Method("RemoveFixedUpdateFunc", &LuaFixedUpdate::RemoveFixedUpdateFunc)
        .Method("ClearAllLuaFunction", &LuaFixedUpdate::ClearAllLuaFunction);
}

}  // namespace view
