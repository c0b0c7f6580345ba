// The "rapidjson" module: a text that decodes must encode, plain and pretty with sorted keys, and each
// text must decode to exactly the first value; the sorted texts of the two values are the same.

#include <string>

#include "fuzz/check.h"
#include "fuzz/lua_values.h"
#include "script/env.h"

namespace {

lua_State* L = nullptr;
int decodeFn = LUA_NOREF, encodeFn = LUA_NOREF;

// Calls the function at ref with the values at args (pushed as they are); leaves results results.
bool Call(int ref, std::initializer_list<int> args, int results) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    for (int a : args) lua_pushvalue(L, a);
    return lua_pcall(L, static_cast<int>(args.size()), results, 0) == LUA_OK;
}

void RoundTrip(const uint8_t* data, size_t size) {
    lua_settop(L, 0);
    lua_pushlstring(L, reinterpret_cast<const char*>(data), size);  // 1
    FUZZ_CHECK(Call(decodeFn, {1}, 2));                              // 2, 3
    if (lua_isnil(L, 2)) {
        FUZZ_CHECK(lua_type(L, 3) == LUA_TSTRING);
        return;
    }
    lua_settop(L, 2);
    lua_createtable(L, 0, 2);  // 3: pretty, sorted
    lua_pushboolean(L, 1);
    lua_setfield(L, 3, "pretty");
    lua_pushboolean(L, 1);
    lua_setfield(L, 3, "sort_keys");
    lua_createtable(L, 0, 1);  // 4: sorted
    lua_pushboolean(L, 1);
    lua_setfield(L, 4, "sort_keys");

    for (int options : {0, 3, 4}) {  // 5: plain, 6: pretty, 7: sorted
        if (options ? Call(encodeFn, {2, options}, 1) : Call(encodeFn, {2}, 1)) continue;
        std::fprintf(stderr, "a decoded value does not encode: %s\n", lua_tostring(L, -1));
        std::abort();
    }
    for (int text : {5, 6, 7}) {
        FUZZ_CHECK(lua_type(L, text) == LUA_TSTRING);
        FUZZ_CHECK(Call(decodeFn, {text}, 1));
        FUZZ_CHECK(fuzz::SameValue(L, 2, -1));
        if (text == 5) {
            FUZZ_CHECK(Call(encodeFn, {lua_gettop(L), 4}, 1));
            FUZZ_CHECK(lua_rawequal(L, -1, 7));
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A world of our own: the module's functions run inside its native-call guards.
    L = (new script::Env())->state();
    lua_getglobal(L, "require");
    lua_pushstring(L, "rapidjson");
    FUZZ_CHECK(lua_pcall(L, 1, 1, 0) == LUA_OK);
    lua_getfield(L, -1, "decode");
    decodeFn = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_getfield(L, -1, "encode");
    encodeFn = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pop(L, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RoundTrip(data, size);
    lua_settop(L, 0);
    // Garbage left for later would look like a leak to libFuzzer's per-input check, and cost a scan.
    lua_gc(L, LUA_GCCOLLECT);
    return 0;
}
