#pragma once
// Exact comparison of two Lua values, for the round trips of the "rapidjson" and "pb" targets: the same
// type and number subtype, the same bits of a float, the same bytes of a string, and tables with the
// same metatable and the same keys holding the same values.

#include <cstring>

#include <lua.hpp>

namespace fuzz {

inline bool SameValue(lua_State* L, int a, int b, int depth = 0) {
    a = lua_absindex(L, a);
    b = lua_absindex(L, b);
    if (depth > 2000 || !lua_checkstack(L, 6)) return false;
    const int type = lua_type(L, a);
    if (type != lua_type(L, b)) return false;
    switch (type) {
        case LUA_TNIL: return true;
        case LUA_TBOOLEAN: return lua_toboolean(L, a) == lua_toboolean(L, b);
        case LUA_TLIGHTUSERDATA: return lua_touserdata(L, a) == lua_touserdata(L, b);
        case LUA_TNUMBER: {
            if (lua_isinteger(L, a) != lua_isinteger(L, b)) return false;
            if (lua_isinteger(L, a)) return lua_tointeger(L, a) == lua_tointeger(L, b);
            lua_Number x = lua_tonumber(L, a), y = lua_tonumber(L, b);
            return std::memcmp(&x, &y, sizeof x) == 0 || (x != x && y != y);
        }
        case LUA_TSTRING: {
            size_t n = 0, m = 0;
            const char* s = lua_tolstring(L, a, &n);
            const char* t = lua_tolstring(L, b, &m);
            return n == m && std::memcmp(s, t, n) == 0;
        }
        case LUA_TTABLE: {
            const bool ma = lua_getmetatable(L, a), mb = lua_getmetatable(L, b);
            bool same = ma == mb && (!ma || lua_rawequal(L, -1, -2));
            lua_pop(L, int(ma) + int(mb));
            if (!same) return false;
            size_t count = 0;
            lua_pushnil(L);
            while (lua_next(L, a)) {
                ++count;
                lua_pushvalue(L, -2);
                lua_rawget(L, b);
                same = SameValue(L, -2, -1, depth + 1);
                lua_pop(L, 2);
                if (!same) {
                    lua_pop(L, 1);
                    return false;
                }
            }
            lua_pushnil(L);
            while (lua_next(L, b)) {
                --count;
                lua_pop(L, 1);
            }
            return count == 0;
        }
        default: return lua_rawequal(L, a, b);
    }
}

}  // namespace fuzz
