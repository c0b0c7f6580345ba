#pragma once
// Value userdata for the engine's small math types: copied when they cross, compared by value.
// Vector2 and Vector3 are accepted for each other (z dropped or 0). Internal to script/ and bind files.

#include "engine/math.h"
#include "script/lua.h"

namespace script::detail {

// The metatables; every world gets them at creation.
void OpenValueTypes(lua_State* L);
// Pushes the class tables (Native.Vector2 and so on) into the table at the top of the stack.
void PublishValueTypes(lua_State* L);

engine::Vector2* TestVector2(lua_State* L, int idx);
engine::Vector3* TestVector3(lua_State* L, int idx);
engine::Color* TestColor(lua_State* L, int idx);
engine::Rect* TestRect(lua_State* L, int idx);
engine::Quaternion* TestQuaternion(lua_State* L, int idx);

}  // namespace script::detail
