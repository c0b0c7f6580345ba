#pragma once
// Internal to script/: the methods of the engine type registry as instance methods in Lua
// (obj:SetActive(false)). Several registered under one name are overloads, chosen like those of the class
// builder; the arguments are checked by position before the method sees them.

#include "engine/type_registry.h"
#include "script/classes.h"

namespace script::detail {

// Puts the methods registered for type itself into node's methods table (bases' come through its chain).
void AddEngineMethods(lua_State* L, ClassNode& node, const engine::TypeInfo& type);

}  // namespace script::detail
