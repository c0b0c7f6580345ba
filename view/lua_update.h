#pragma once
// Per-frame Lua hooks of a view object: a function every frame, and one each when the Escape key (the
// phone's back button) or the Home key goes down, in that order within the frame. Main thread only.

#include "engine/component.h"
#include "engine/type_registry.h"
#include "script/function_ref.h"

namespace view {

class LuaUpdate : public engine::Component {
    ENGINE_TYPE(LuaUpdate, engine::Component)
public:
    // Each releases what its slot held, then keeps f (nil leaves it empty).
    void AddUpdateFunc(script::LuaFunctionRef f);
    void AddEscapeFunc(script::LuaFunctionRef f);
    void AddHomeFunc(script::LuaFunctionRef f);
    void RemoveUpdateFunc();
    void RemoveEscapeFunc();
    void RemoveHomeFunc();
    // Releases the Escape, update and Home functions, in this order.
    void ClearAllLuaFunction();

    void Update() override;
    void OnDestroy() override { ClearAllLuaFunction(); }

private:
    script::LuaFunctionRef EscapeFunc, HomeFunc, updateFunc;
};

// Keeps f in slot after releasing what it held; nil (an empty f) empties it.
void ReplaceFunction(script::LuaFunctionRef& slot, script::LuaFunctionRef f);
// Calls f with no arguments when it holds a function. A copy is called, so f may replace itself.
void CallIfSet(const script::LuaFunctionRef& f);

}  // namespace view
