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
    int base = lua_gettop(L);
    lua_pushcfunction(L, MessageHandler);
    // The usual case needs no protection and no extra call: tables without metatables, whose lookups
    // run no metamethod. Anything else is looked up inside the protected call. What the lookups leave
    // below the function stays there until the frame ends.
    lua_pushglobaltable(L);
    bool plain = !lua_getmetatable(L, base + 2);
    if (plain) {
        if (lua_getfield(L, base + 2, "EvtMgr") != LUA_TTABLE) {
            lua_settop(L, base);
            return false;
        }
        plain = !lua_getmetatable(L, base + 3);
        if (plain && lua_getfield(L, base + 3, "Send") != LUA_TFUNCTION) {
            lua_settop(L, base);
            return false;
        }
    }
    if (!plain) {
        lua_settop(L, base + 1);
        lua_pushcfunction(L, SendThunk);
    }
    core_ = CoreOf(L);
    core_->BeginCall();
    L_ = L;
    base_ = base;
    return true;
}

EventFrame::EventFrame(Env* env, std::string_view name) {
    if (Prepare(env)) lua_pushlstring(L_, name.data(), name.size());
}

EventFrame::EventFrame(Env* env, const char* name) {
    if (Prepare(env)) lua_pushstring(L_, name);
}

EventFrame::~EventFrame() {
    if (!core_) return;
    if (core_->L) lua_settop(L_, base_);
    core_->EndCall();
}

void EventFrame::Invoke(int payloads) {
    int status = lua_pcall(L_, 1 + payloads, 0, base_ + 1);
    if (status != LUA_OK) throw TakeError(L_, status);
}

}  // namespace script::detail
