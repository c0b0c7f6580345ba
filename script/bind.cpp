/*
 * Stack helpers for the binding templates: StoreSet consumes the table that PushNodeTable leaves
 * on top, while SetConstructor pops all it pushes.
 */
#include "script/bind.h"

namespace script::detail {

void StoreSet(lua_State* L, Overloads* set, bool created, const std::string& name) {
    if (created) {
        lua_pushlstring(L, name.data(), name.size());
        PushOverloads(L, set);
        lua_rawset(L, -3);
    }
    // Pops the table even when nothing was stored, because callers push it for repeated overloads
    // too.
    lua_pop(L, 1);
}

void PushNodeTable(lua_State* L, int ref) { lua_rawgeti(L, LUA_REGISTRYINDEX, ref); }

void SetConstructor(lua_State* L, ClassNode& node, Overloads* set) {
    PushNodeTable(L, node.classTable);
    // Lua looks up __call in the metatable, not in the class table being called.
    lua_getmetatable(L, -1);
    PushOverloads(L, set);
    lua_setfield(L, -2, "__call");
    lua_pop(L, 2);
}

lua_State* StateOf(Env& env) {
    lua_State* L = env.state();
    if (!L) throw Error("the Lua world is disposed");
    return L;
}

}  // namespace script::detail

namespace script {

BindingBatch::BindingBatch(Env& env) : env_(env) {
    lua_State* L = detail::StateOf(env);
    // A nested batch reads false here, so only the outer one restarts collection.
    resume_ = lua_gc(L, LUA_GCISRUNNING) != 0;
    if (resume_) lua_gc(L, LUA_GCSTOP);
}

BindingBatch::~BindingBatch() {
    if (lua_State* L = env_.state(); L && resume_) lua_gc(L, LUA_GCRESTART);
}

}  // namespace script
