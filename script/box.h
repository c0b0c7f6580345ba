#pragma once
// Internal to script/: how the binding recognises its own userdata. Each one starts with a tag naming
// its kind, and has the size of its kind. Every function looks at both before it uses a userdata, so
// one of another kind (a script can move metatables about with the debug library) is refused with an
// error instead of misread, and a box whose finalizer has run (a script can call it directly) reads as
// Dead and is refused too.

#include <cstdint>

#include "script/lua.h"

namespace script::detail {

enum class BoxKind : uint32_t {
    Dead = 0,
    Object = 0x6f626a31,
    Shared = 0x73687231,
    Bytes = 0x62797431,
    List = 0x6c737431,
    Map = 0x6d617031,
    Vector2 = 0x76656332,
    Vector3 = 0x76656333,
    Color = 0x636f6c31,
    Rect = 0x72656331,
    Quaternion = 0x7175741,
};

// The box at idx when it is a userdata of type Box whose tag is kind; else nullptr.
// Two API calls on every bound call's self: a light userdata has a pointer too, but a length of 0.
template <typename Box>
Box* TestBox(lua_State* L, int idx, BoxKind kind) {
    void* p = lua_touserdata(L, idx);
    if (!p || lua_rawlen(L, idx) != sizeof(Box)) return nullptr;
    auto* box = static_cast<Box*>(p);
    return box->kind == kind ? box : nullptr;
}

// The metatables of the binding's kinds live in the registry under light-userdata keys (the addresses
// of these), not under names a script could look up.
inline char kBytesMeta, kListMeta, kMapMeta, kVector2Meta, kVector3Meta, kColorMeta, kRectMeta, kQuaternionMeta;

// Sets the metatable stored under key on the value at the top of the stack.
inline void SetMetaByKey(lua_State* L, const void* key) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, key);
    lua_setmetatable(L, -2);
}

}  // namespace script::detail
