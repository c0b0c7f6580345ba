#pragma once
// Reports its object's 3D contacts and trigger overlaps to Lua: the enter, stay and exit functions get
// the collision record (or, for a trigger, the other collider) and the Data value of the script's
// choice. Main thread only.

#include "engine/physics/physics.h"
#include "engine/type_registry.h"
#include "script/function_ref.h"
#include "script/value_ref.h"

namespace view {

class CollisionTiggerListener : public engine::Component, public engine::ContactHandler {
    ENGINE_TYPE(CollisionTiggerListener, engine::Component)
public:
    script::LuaFunctionRef m_onEnterFunction, m_onExitFunction, m_onStayFunction;
    script::LuaValueRef m_data;

    // The object's listener (the first it has), else a new one on it.
    static CollisionTiggerListener* get(engine::SceneObject& target);

    // Releases the enter, exit and stay functions, in this order, and lets go of Data.
    void ClearAllLuaFunction();

    void OnCollisionEnter(engine::Collision& c) override { Report(m_onEnterFunction, &c); }
    void OnCollisionStay(engine::Collision& c) override { Report(m_onStayFunction, &c); }
    void OnCollisionExit(engine::Collision& c) override { Report(m_onExitFunction, &c); }
    void OnTriggerEnter(engine::Collider& other) override { Report(m_onEnterFunction, &other); }
    void OnTriggerStay(engine::Collider& other) override { Report(m_onStayFunction, &other); }
    void OnTriggerExit(engine::Collider& other) override { Report(m_onExitFunction, &other); }
    void OnDestroy() override { ClearAllLuaFunction(); }

private:
    void Report(const script::LuaFunctionRef& f, engine::Object* what);
};

}  // namespace view
