#pragma once
// The built-in modules, registered in package.preload of every world: "lpeg" (Debian's lua-lpeg),
// "rapidjson" (JSON on RapidJSON) and "pb" (protocol buffers on libprotobuf's descriptors and dynamic
// messages). Internal to script/.

#include <string_view>

#include "script/lua.h"

namespace script::detail {

// Fills the table at the top of the stack (package.preload).
void OpenModules(lua_State* L);

int OpenJson(lua_State* L);
int OpenPb(lua_State* L);

// Well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool IsValidUtf8(std::string_view s);

}  // namespace script::detail
