/*
 * Runs Lua functions every frame and on two key presses, and supplies the slot helpers that the
 * fixed and late hooks share. Adding, removing and clearing are all one operation,
 * ReplaceFunction, with an empty function standing for removal.
 */
#include "view/lua_update.h"

#include <utility>

#include "engine/engine.h"

namespace view {

ENGINE_DEFINE_TYPE(LuaUpdate, "LuaUpdate", [](engine::TypeBuilder<LuaUpdate>&) {})

void ReplaceFunction(script::LuaFunctionRef& slot, script::LuaFunctionRef f) {
    slot.Release();
    slot = std::move(f);
}

void CallIfSet(const script::LuaFunctionRef& f) {
    if (f.IsEmpty()) return;
    script::LuaFunctionRef running = f;
    running.Call();
}

void LuaUpdate::AddUpdateFunc(script::LuaFunctionRef f) { ReplaceFunction(updateFunc, std::move(f)); }
void LuaUpdate::AddEscapeFunc(script::LuaFunctionRef f) { ReplaceFunction(EscapeFunc, std::move(f)); }
void LuaUpdate::AddHomeFunc(script::LuaFunctionRef f) { ReplaceFunction(HomeFunc, std::move(f)); }
void LuaUpdate::RemoveUpdateFunc() { ReplaceFunction(updateFunc, {}); }
void LuaUpdate::RemoveEscapeFunc() { ReplaceFunction(EscapeFunc, {}); }
void LuaUpdate::RemoveHomeFunc() { ReplaceFunction(HomeFunc, {}); }

void LuaUpdate::ClearAllLuaFunction() {
    ReplaceFunction(EscapeFunc, {});
    ReplaceFunction(updateFunc, {});
    ReplaceFunction(HomeFunc, {});
}

// The key slots are read after the update function has run, so an Escape or Home function that it
// sets or removes counts in the same frame.
void LuaUpdate::Update() {
    CallIfSet(updateFunc);
    const engine::Input& input = engine::Engine::Current().input();
    if (input.GetKeyDown(engine::KeyCode::Escape)) CallIfSet(EscapeFunc);
    if (input.GetKeyDown(engine::KeyCode::Home)) CallIfSet(HomeFunc);
}

}  // namespace view
