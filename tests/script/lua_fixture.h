#pragma once
// A test engine with one Lua world, and helpers to run Lua and read what it left behind.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "script/env.h"
#include "script/lua.h"
#include "tests/support/engine_fixture.h"

namespace scripttest {

class LuaFixture : public testsupport::EngineFixture {
protected:
    void Run(std::string_view code) { env.Execute(code, "=test"); }

    // The message of the error that running code raises (a failure when it raises none).
    std::string ErrorOf(std::string_view code) {
        try {
            Run(code);
        } catch (const script::Error& e) {
            return e.message();
        }
        ADD_FAILURE() << "no error from: " << code;
        return {};
    }

    // A global, converted with lua_tointeger / lua_tostring / lua_toboolean.
    long long Integer(const char* name) { return Read<long long>(name, [](lua_State* L) { return lua_tointeger(L, -1); }); }
    double Number(const char* name) { return Read<double>(name, [](lua_State* L) { return lua_tonumber(L, -1); }); }
    bool Bool(const char* name) { return Read<bool>(name, [](lua_State* L) { return lua_toboolean(L, -1) != 0; }); }
    std::string String(const char* name) {
        return Read<std::string>(name, [](lua_State* L) {
            size_t n = 0;
            const char* s = lua_tolstring(L, -1, &n);
            return s ? std::string(s, n) : std::string("<not a string>");
        });
    }

    script::Env env;
    // The stack top of the world's main thread before the test: calls leave the stack as they found it.
    const int initialTop = lua_gettop(env.state());

private:
    template <typename T, typename F>
    T Read(const char* name, F f) {
        lua_State* L = env.state();
        lua_getglobal(L, name);
        T v = f(L);
        lua_pop(L, 1);
        return v;
    }
};

}  // namespace scripttest
