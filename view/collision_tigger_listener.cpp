/*
 * Finds or adds the listener on an object and passes its physics callbacks to whichever Lua
 * function is set, with m_data as second argument.
 */
#include "view/collision_tigger_listener.h"

#include "engine/scene_object.h"
#include "view/lua_update.h"

namespace view {

ENGINE_DEFINE_TYPE(CollisionTiggerListener, "CollisionTiggerListener", [](engine::TypeBuilder<CollisionTiggerListener>&) {})

CollisionTiggerListener* CollisionTiggerListener::get(engine::SceneObject& target) {
    if (auto* found = target.GetComponent<CollisionTiggerListener>()) return found;
    return target.AddComponent<CollisionTiggerListener>();
}

void CollisionTiggerListener::ClearAllLuaFunction() {
    ReplaceFunction(m_onEnterFunction, {});
    ReplaceFunction(m_onExitFunction, {});
    ReplaceFunction(m_onStayFunction, {});
    m_data.Release();
    m_data = {};
}

void CollisionTiggerListener::Report(const script::LuaFunctionRef& f, engine::Object* what) {
    if (f.IsEmpty()) return;
    // The call works on local copies, because the Lua function may run ClearAllLuaFunction or
    // replace the fields before it returns.
    script::LuaFunctionRef running = f;
    script::LuaValueRef data = m_data;
    running.Call(what, data);
}

}  // namespace view
