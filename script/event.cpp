#include "script/event.h"

#include "script/core.h"

namespace script::detail {

namespace {

// EvtMgr.Send(...) with the arguments on the stack, looked up inside the protected call because the
// lookups may run metamethods; nothing when either is missing.
int SendThunk(lua_State* L) {
    int nargs = lua_gettop(L);
    if (lua_getglobal(L, "EvtMgr") != LUA_TTABLE) return 0;
    if (lua_getfield(L, -1, "Send") != LUA_TFUNCTION) return 0;
    lua_replace(L, -2);
    lua_insert(L, 1);
    lua_call(L, nargs, 0);
    return 0;
}

}  // namespace

bool EventFrame::Prepare(Env* env) {
    lua_State* L = env ? env->state() : nullptr;
    if (!L) return false;
    EnvCore* core = CoreOf(L);
    int base = lua_gettop(L);
    bool pushed = false;
    int handler = HandlerIndex(L, LuaRunning(*core), base, pushed);
    int top = pushed ? base + 1 : base;
    // Raw lookups with the interned names run no metamethod. Only a name missing from a table that has a
    // metatable is looked up again, inside the protected call. What the lookups leave below the function
    // stays there until the call returns.
    lua_pushglobaltable(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, core->evtMgrName);
    int found = lua_rawget(L, top + 1);
    bool plain = found == LUA_TTABLE;
    if (found == LUA_TNIL && lua_getmetatable(L, top + 1)) {
        plain = false;
    } else if (!plain) {
        lua_settop(L, base);
        return false;
    }
    if (plain) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, core->sendName);
        found = lua_rawget(L, top + 2);
        if (found == LUA_TNIL && lua_getmetatable(L, top + 2)) {
            plain = false;
        } else if (found != LUA_TFUNCTION) {
            lua_settop(L, base);
            return false;
        }
    }
    if (!plain) {
        lua_settop(L, top);
        lua_pushcfunction(L, SendThunk);
    }
    core_ = core;
    core_->BeginCall();
    L_ = L;
    base_ = base;
    handler_ = handler;
    return true;
}

EventFrame::EventFrame(Env* env, std::string_view name) {
    if (Prepare(env)) lua_pushlstring(L_, name.data(), name.size());
}

EventFrame::EventFrame(Env* env, const char* name) {
    if (Prepare(env)) lua_pushstring(L_, name);
}

void EventFrame::Abandon() {
    if (core_->L) lua_settop(L_, base_);
    core_->EndCall();
}

void EventFrame::Invoke(int payloads) {
    int status = lua_pcall(L_, 1 + payloads, 0, handler_);
    if (status != LUA_OK) throw TakeError(L_, status);
    lua_settop(L_, base_);
    EnvCore* core = core_;
    core_ = nullptr;
    core->EndCall();
}

}  // namespace script::detail
