#pragma once
// A Lua function called on every physics step of a view object. Main thread only.

#include "engine/component.h"
#include "engine/type_registry.h"
#include "script/function_ref.h"

namespace view {

class LuaFixedUpdate : public engine::Component {
    ENGINE_TYPE(LuaFixedUpdate, engine::Component)
public:
    void AddFixedUpdateFunc(script::LuaFunctionRef f);
    void RemoveFixedUpdateFunc();
    void ClearAllLuaFunction();

    void FixedUpdate() override;
    void OnDestroy() override { ClearAllLuaFunction(); }

private:
    script::LuaFunctionRef fixedupdateFunc;
};

}  // namespace view
