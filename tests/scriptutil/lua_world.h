#pragma once
// A Lua world with Util's and the timer service's bindings, for the tests of this folder.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "script/env.h"
#include "script/lua.h"
#include "scriptutil/timer_manager_bind.h"
#include "scriptutil/util_bind.h"

namespace scriptutiltest {

class LuaWorld {
public:
    LuaWorld() : env(std::make_unique<script::Env>()) {
        scriptutil::BindUtil(*env);
        scriptutil::BindTimerManager(*env);
        env->Execute("Util = Native.Util; Space = Native.Space");
    }

    void Run(const std::string& code) { env->Execute(code, "=test"); }
    // tostring of a Lua expression.
    std::string Eval(const std::string& expression) {
        Run("__eval = tostring(" + expression + ")");
        lua_State* L = env->state();
        lua_getglobal(L, "__eval");
        std::string value = lua_tostring(L, -1);
        lua_pop(L, 1);
        return value;
    }
    // The message of the error that the chunk raises, or "no error".
    std::string ErrorOf(const std::string& code) {
        return Eval("select(2, pcall(function() " + code + " end)) or 'no error'");
    }

    std::unique_ptr<script::Env> env;
};

}  // namespace scriptutiltest
