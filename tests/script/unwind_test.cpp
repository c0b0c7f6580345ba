// Why the layer uses Debian's C++ build of Lua: errors crossing native frames run their destructors and
// keep their messages. Run under AddressSanitizer too (build-san), where a skipped destructor is a leak.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "script/bind.h"
#include "tests/script/lua_fixture.h"

namespace {

int alive = 0;

// A live C++ object with a heap allocation: a skipped destructor shows in the count and as a leak.
struct Tracker {
    Tracker() : text(new std::string(100, 'x')) { ++alive; }
    ~Tracker() { --alive; }
    std::unique_ptr<std::string> text;
};

struct Probe {
    std::string log;
    script::LuaFunctionRef inner;

    void Explode() {
        Tracker t;
        throw std::runtime_error("exploded with a tracker alive");
    }
    // Calls back into Lua; what follows the call must not run when the call raises.
    void CallInner() {
        Tracker t;
        log += "before;";
        inner.Call();
        log += "after;";
    }
    void Fail() {
        Tracker t;
        log += "fail;";
        throw std::invalid_argument("deep failure");
    }
};

// A raw binding whose luaL_check error leaves through its own frame.
int CheckedSum(lua_State* L) {
    Tracker t;
    std::string scratch(64, 'y');
    lua_Integer a = luaL_checkinteger(L, 1);
    lua_Integer b = luaL_checkinteger(L, 2);
    lua_pushinteger(L, a + b);
    return 1;
}

class UnwindTest : public scripttest::LuaFixture {
protected:
    UnwindTest() {
        alive = 0;
        script::Class<Probe>(env, "Probe")
            .Constructor<>()
            .Method("Explode", &Probe::Explode)
            .Method("CallInner", &Probe::CallInner)
            .Method("Fail", &Probe::Fail)
            .Property("inner", &Probe::inner)
            .Property("log", &Probe::log);
        script::Class<Probe>(env, "Probe").StaticFunction("CheckedSum", CheckedSum);
    }
};

TEST_F(UnwindTest, LuaCheckErrorInABoundFunctionRunsItsDestructors) {
    Run("ok, err = pcall(Native.Probe.CheckedSum, 1, 'two'); sum = Native.Probe.CheckedSum(2, 3)");
    EXPECT_FALSE(Bool("ok"));
    EXPECT_NE(String("err").find("bad argument #2"), std::string::npos) << String("err");
    EXPECT_EQ(Integer("sum"), 5);
    EXPECT_EQ(alive, 0);
}

TEST_F(UnwindTest, CppExceptionUnderABoundMethodBecomesALuaErrorWithItsMessage) {
    Run("p = Native.Probe()\nok, err = pcall(function() p:Explode() end)");
    EXPECT_FALSE(Bool("ok"));
    EXPECT_NE(String("err").find("exploded with a tracker alive"), std::string::npos) << String("err");
    EXPECT_NE(String("err").find("test:2:"), std::string::npos) << "the error carries the Lua position";
    EXPECT_EQ(alive, 0);
    // Uncaught, it reaches native code as script::Error.
    EXPECT_NE(ErrorOf("p:Explode()").find("exploded"), std::string::npos);
    EXPECT_EQ(alive, 0);
}

TEST_F(UnwindTest, LpegErrorsInsideAndOutsidePcall) {
    Run(R"(
        local lpeg = require "lpeg"
        ok, err = pcall(function() return lpeg.P(true)^0 end)
        word = lpeg.match(lpeg.C(lpeg.R("az")^1), "abc1")
    )");
    EXPECT_FALSE(Bool("ok"));
    EXPECT_NE(String("err").find("loop body may accept empty string"), std::string::npos) << String("err");
    EXPECT_EQ(String("word"), "abc") << "lpeg keeps working after its error";
    try {
        Run("local lpeg = require 'lpeg'; local function grammar() return lpeg.P{ lpeg.V'missing' } end grammar()");
        FAIL() << "no error";
    } catch (const script::Error& e) {
        EXPECT_NE(e.message().find("missing"), std::string::npos) << e.message();
        EXPECT_NE(e.traceback().find("grammar"), std::string::npos) << e.traceback();
    }
}

TEST_F(UnwindTest, ErrorCrossesThreeNestedNativeAndLuaCalls) {
    // native Call -> Lua outer -> native CallInner -> Lua inner -> native Fail (throws).
    Run(R"(
        p = Native.Probe()
        steps = ""
        p.inner = function() steps = steps .. "inner;"; p:Fail(); steps = steps .. "inner-after;" end
        function outer() steps = steps .. "outer;"; p:CallInner(); steps = steps .. "outer-after;" end
    )");
    script::LuaFunctionRef outer = env.GetGlobalFunction("outer");
    bool afterCall = false;
    try {
        outer.Call();
        afterCall = true;
    } catch (const script::Error& e) {
        EXPECT_NE(e.message().find("deep failure"), std::string::npos) << e.message();
        EXPECT_NE(e.traceback().find("outer"), std::string::npos) << e.traceback();
    }
    EXPECT_FALSE(afterCall);
    EXPECT_EQ(String("steps"), "outer;inner;");
    Run("probeLog = p.log");
    EXPECT_EQ(String("probeLog"), "before;fail;");
    EXPECT_EQ(alive, 0);
}

}  // namespace
