#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host/main_bind.h"
#include "script/classes.h"
#include "script/env.h"
#include "tests/support/engine_fixture.h"

namespace {

using script::detail::ClassNode;
using script::detail::MemberTable;

class BindMembersTest : public testsupport::EngineFixture {};

// The host's whole Bind, every class then built as its first instance would build it: each member table
// holds exactly the members bound to the class, each the function of its own set, and reaches every
// member of its base that it does not bind itself.
TEST_F(BindMembersTest, EveryBoundMemberIsInItsClassTablesOnceBuilt) {
    script::Env env;
    host::Bind(env);
    lua_State* L = env.state();
    auto& binds = script::detail::Binds(L);
    ASSERT_GT(binds.nodes.size(), 50u);
    for (auto& node : binds.nodes) script::detail::BuildNode(L, *node);

    // (node, table) -> name -> set, from the sets the world bound.
    std::map<std::pair<const ClassNode*, MemberTable>, std::map<std::string, script::detail::Overloads*>> bound;
    size_t members = 0;
    for (const auto& [key, set] : binds.sets) {
        const std::string_view kind = key.key.substr(0, 2);
        const MemberTable table = kind == "m:" ? MemberTable::Methods : kind == "g:" ? MemberTable::Getters : MemberTable::Setters;
        if (kind != "m:" && kind != "g:" && kind != "p:") continue;
        bound[{key.node, table}][std::string(key.key.substr(2))] = set;
        ++members;
    }
    ASSERT_GT(members, 500u);

    const struct {
        MemberTable table;
        int ClassNode::*ref;
        const char* name;
    } tables[] = {{MemberTable::Methods, &ClassNode::methods, "methods"},
                  {MemberTable::Getters, &ClassNode::getters, "getters"},
                  {MemberTable::Setters, &ClassNode::setters, "setters"}};
    const int top = lua_gettop(L);
    for (auto& node : binds.nodes) {
        for (const auto& t : tables) {
            SCOPED_TRACE(node->name + " " + t.name);
            const auto& expected = bound[{node.get(), t.table}];
            lua_rawgeti(L, LUA_REGISTRYINDEX, (*node).*t.ref);
            ASSERT_EQ(lua_type(L, -1), LUA_TTABLE);
            size_t own = 0;
            lua_pushnil(L);
            while (lua_next(L, -2)) {
                ++own;
                const std::string name = lua_tostring(L, -2);
                auto it = expected.find(name);
                if (it == expected.end()) {
                    EXPECT_TRUE(node.get() == binds.root && t.table == MemberTable::Methods) << "not bound: " << name;
                } else {
                    script::detail::PushOverloads(L, it->second);
                    EXPECT_TRUE(lua_rawequal(L, -1, -2)) << name << " is not its set's function";
                    lua_pop(L, 1);
                }
                lua_pop(L, 1);
            }
            for (const auto& [name, set] : expected) {
                lua_pushlstring(L, name.data(), name.size());
                EXPECT_EQ(lua_rawget(L, -2), LUA_TFUNCTION) << "missing: " << name;
                lua_pop(L, 1);
            }
            EXPECT_GE(own, expected.size());
            // Through the chain: every base member the class does not bind itself is the base's.
            for (const ClassNode* base = node->base; base; base = base->base) {
                for (const auto& [name, set] : bound[{base, t.table}]) {
                    if (expected.count(name)) continue;
                    bool nearer = false;
                    for (const ClassNode* n = node->base; n != base; n = n->base) nearer = nearer || bound[{n, t.table}].count(name);
                    if (nearer) continue;
                    lua_getfield(L, -1, name.c_str());
                    script::detail::PushOverloads(L, set);
                    EXPECT_TRUE(lua_rawequal(L, -1, -2)) << name << " of " << base->name;
                    lua_pop(L, 2);
                }
            }
            lua_pop(L, 1);
        }
    }
    EXPECT_EQ(lua_gettop(L), top);
}

}  // namespace
