/*
 * Registers the listener with Lua; the four get overloads take a scene object or a component, with
 * or without a data value, and resolve it through TargetObject before calling the native get.
 */
#include <stdexcept>

#include "engine/scene_object.h"
#include "script/bind.h"
#include "view/collision_tigger_listener.h"
#include "view/view_bind.h"

namespace view {

namespace {
engine::SceneObject& TargetObject(engine::SceneObject* object, engine::Component* component) {
    // The object wins when both are given, and a component stands for the object it sits on. Null
    // in both places ends in the exception, so the native get receives a real reference.
    engine::SceneObject* target = object ? object : component ? component->sceneObject() : nullptr;
    if (!target) throw std::invalid_argument("CollisionTiggerListener.get: the target is missing");
    return *target;
}
}  // namespace

void BindCollisionTiggerListener(script::Env& env) {
    using L = CollisionTiggerListener;
    script::Class<L>(env, "CollisionTiggerListener")
        .Property("OnEnterFunc", &L::m_onEnterFunction)
        .Property("OnExitFunc", &L::m_onExitFunction)
        .Property("OnStayFunc", &L::m_onStayFunction)
        .Property("Data", &L::m_data)
        .Method("ClearAllLuaFunction", &L::ClearAllLuaFunction)
        // A transform is a component: the second form serves both.
        .StaticFunction("get", [](engine::SceneObject* o) { return L::get(TargetObject(o, nullptr)); })
        .StaticFunction("get", [](engine::Component* c) { return L::get(TargetObject(nullptr, c)); })
        .StaticFunction("get", [](engine::SceneObject* o, script::LuaValueRef data) {
            L* listener = L::get(TargetObject(o, nullptr));
            // Overwrites the Data of a listener that already existed; the one-argument forms leave
            // it as it was.
            listener->m_data = std::move(data);
            return listener;
        })
        .StaticFunction("get", [](engine::Component* c, script::LuaValueRef data) {
            L* listener = L::get(TargetObject(nullptr, c));
            listener->m_data = std::move(data);
            return listener;
        });
}

}  // namespace view
