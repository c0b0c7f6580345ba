#pragma once
// A Lua function called every frame in the late phase, after every per-frame update. Lua reaches it under
// the names of the physics-step hook (AddFixedUpdateFunc, RemoveFixedUpdateFunc). A view's teardown
// leaves it alone: it lets go of its function when destroyed or cleared. Main thread only.

#include "engine/component.h"
#include "engine/type_registry.h"
#include "script/function_ref.h"

namespace view {

class LuaLateUpdate : public engine::Component {
    ENGINE_TYPE(LuaLateUpdate, engine::Component)
public:
    void AddFixedUpdateFunc(script::LuaFunctionRef f);
    void RemoveFixedUpdateFunc();
    void ClearAllLuaFunction();

    void LateUpdate() override;
    void OnDestroy() override { ClearAllLuaFunction(); }

private:
    script::LuaFunctionRef lateupdateFunc;
};

}  // namespace view
