/*
 * Checks Util's Lua binding from both sides: scripts run in an Env of their own, their globals are
 * read back from the Lua stack, and Util's static fields are compared with what the script wrote.
 * Those fields outlive the Env, so the fixture's destructor puts back the ones that a test
 * changes.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "script/env.h"
#include "script/lua.h"
#include "scriptutil/util.h"
#include "scriptutil/util_bind.h"

using scriptutil::Util;

namespace {

class UtilBindTest : public ::testing::Test {
protected:
    UtilBindTest() { scriptutil::BindUtil(env); }
    ~UtilBindTest() override {
        Util::AppVest = 0;
        Util::IsTest = false;
        Util::AppPrefix = "NewGame_";
        Util::PayType = 3;
    }
    script::Env env;
};

TEST_F(UtilBindTest, LuaGetsIdsAsIntegers) {
    env.Execute(R"(
        local a, b = Native.Util.GenerateId(), Native.Util.GenerateId()
        kind = math.type(a)
        distinct = a ~= b
        hex = string.format("%016x", a)
    )");
    lua_State* L = env.state();
    lua_getglobal(L, "kind");
    EXPECT_STREQ(lua_tostring(L, -1), "integer");
    lua_getglobal(L, "distinct");
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_getglobal(L, "hex");
    // The format pads to 16 hex digits, so the first character is the top four bits of the 64-bit
    // id.
    EXPECT_EQ(lua_tostring(L, -1)[0], '4') << "the GUID's version digit leads";
    lua_pop(L, 3);
}

TEST_F(UtilBindTest, LuaReadsAndChangesTheConfiguration) {
    Util::AppVest = 2;
    env.Execute(R"(
        seen = Native.Util.AppVest .. Native.Util.AppPrefix .. Native.Util.ChannelID .. tostring(Native.Util.IsSelectSever)
        Native.Util.IsTest = true
        Native.Util.AppPrefix = "Slots_"
        Native.Util.PayType = 5
        bad = select(2, pcall(function() Native.Util.PayType = "five" end))
    )");
    lua_State* L = env.state();
    lua_getglobal(L, "seen");
    // The script builds this text before it assigns anything, so it holds 2 from the test and
    // otherwise the starting values.
    EXPECT_STREQ(lua_tostring(L, -1), "2NewGame_1001false");
    lua_getglobal(L, "bad");
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("integer expected, got string"), std::string::npos);
    lua_pop(L, 2);
    EXPECT_TRUE(Util::IsTest);
    EXPECT_EQ(Util::AppPrefix, "Slots_");
    // The refused "five" leaves the earlier 5 in place.
    EXPECT_EQ(Util::PayType, 5);
}

}  // namespace
