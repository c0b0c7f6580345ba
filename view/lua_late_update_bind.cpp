/*
 * Lets scripts set, remove and clear the late-phase function, with no binding here for the
 * per-frame call itself.
 */
#include "script/bind.h"
#include "view/lua_late_update.h"
#include "view/view_bind.h"

namespace view {

void BindLuaLateUpdate(script::Env& env) {
    script::Class<LuaLateUpdate>(env, "LuaLateUpdate")
        .Method("AddFixedUpdateFunc", &LuaLateUpdate::AddFixedUpdateFunc)
        .Method("RemoveFixedUpdateFunc", &LuaLateUpdate::RemoveFixedUpdateFunc)
        .Method("ClearAllLuaFunction", &LuaLateUpdate::ClearAllLuaFunction);
}

}  // namespace view
