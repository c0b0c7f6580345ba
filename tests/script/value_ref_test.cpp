/*
 * Checks that C++ can hold a Lua value, hand the same value back, and let go of it at the right
 * time. Take evaluates an expression and captures the result; GiveBack stores a reference in a
 * global, where Lua can compare it with the original. The tests compare env.LiveRefCount() with a
 * count taken at their start, so references the world already holds do not matter.
 */
#include <gtest/gtest.h>

#include "script/bind.h"
#include "script/value_ref.h"
#include "tests/script/lua_fixture.h"

namespace {

using script::LuaValueRef;

class ValueRefTest : public scripttest::LuaFixture {
protected:
    // Clears the global after the capture, so that for a fresh value such as {} the returned
    // reference is all that keeps it alive.
    LuaValueRef Take(const char* expression) {
        Run(std::string("__v = ") + expression);
        lua_State* L = env.state();
        lua_getglobal(L, "__v");
        LuaValueRef r = LuaValueRef::FromStack(L, -1);
        lua_pop(L, 1);
        Run("__v = nil");
        return r;
    }
    // Gives r back to Lua as the global "back".
    void GiveBack(const LuaValueRef& r) { env.SetGlobal("back", r); }
};

TEST_F(ValueRefTest, TheSameValueComesBackAndIsCountedUntilReleased) {
    const int64_t before = env.LiveRefCount();
    Run("t = {n = 1}");
    LuaValueRef table = Take("t");
    LuaValueRef text = Take("'abc'");
    LuaValueRef nothing = Take("nil");
    EXPECT_TRUE(nothing.IsEmpty());
    EXPECT_EQ(env.LiveRefCount(), before + 2) << "nil holds nothing";

    GiveBack(table);
    Run("same = rawequal(back, t)");
    EXPECT_TRUE(Bool("same"));
    GiveBack(text);
    EXPECT_EQ(String("back"), "abc");
    GiveBack(nothing);
    Run("isnil = back == nil");
    EXPECT_TRUE(Bool("isnil"));

    LuaValueRef copy = table;
    copy.Release();
    EXPECT_TRUE(table.IsEmpty()) << "copies share one reference";
    table.Release();
    text.Release();
    EXPECT_EQ(env.LiveRefCount(), before);
    // A released reference goes back to Lua as nil.
    GiveBack(table);
    Run("isnil = back == nil");
    EXPECT_TRUE(Bool("isnil"));
}

TEST_F(ValueRefTest, TheLastCopyGoingAwayReleasesIt) {
    const int64_t before = env.LiveRefCount();
    {
        LuaValueRef r = Take("{}");
        LuaValueRef copy = r;
        EXPECT_EQ(env.LiveRefCount(), before + 1);
    }
    EXPECT_EQ(env.LiveRefCount(), before);
}

TEST_F(ValueRefTest, AfterDisposalItReachesNoWorld) {
    LuaValueRef r = Take("{}");
    EXPECT_TRUE(r.IsAlive());
    EXPECT_EQ(r.generation(), env.generation());
    script::Env other;
    other.SetGlobal("back", r);
    other.Execute("isnil = back == nil");
    lua_getglobal(other.state(), "isnil");
    EXPECT_TRUE(lua_toboolean(other.state(), -1)) << "a reference pushes nothing into another world";
    lua_pop(other.state(), 1);
    // The world goes away before the reference does. Releasing it afterwards, even twice, must
    // still leave it empty.
    env.Dispose();
    EXPECT_FALSE(r.IsAlive());
    r.Release();
    r.Release();
    EXPECT_TRUE(r.IsEmpty());
}

struct Holder {
    LuaValueRef data;
};

TEST_F(ValueRefTest, APropertyTakesAnyValueAndReleasesWhatItReplaces) {
    script::Class<Holder>(env, "Holder").Constructor<>().Property("Data", &Holder::data);
    const int64_t before = env.LiveRefCount();
    Run(R"(
        h = Native.Holder()
        t = {}
        h.Data = t
        same = rawequal(h.Data, t)
        h.Data = 5
        five = h.Data
    )");
    EXPECT_TRUE(Bool("same"));
    EXPECT_EQ(Integer("five"), 5);
    // The number 5 takes up a reference as well, so one remains; with the table still held there
    // would be two.
    EXPECT_EQ(env.LiveRefCount(), before + 1) << "the table was released when 5 replaced it";
    Run("h.Data = nil; collectgarbage()");
    EXPECT_EQ(env.LiveRefCount(), before);
}

}  // namespace
