#include "script/event.h"

#include "script/core.h"

namespace script::detail {

namespace {

// EvtMgr.Send(...) with the arguments on the stack; nothing when either is missing.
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

EventFrame::EventFrame(Env* env, std::string_view name) {
    lua_State* L = env ? env->state() : nullptr;
    if (!L) return;
    core_ = CoreOf(L)->shared_from_this();
    ++core_->depth;
    L_ = L;
    base_ = lua_gettop(L);
    lua_pushcfunction(L, MessageHandler);
    lua_pushcfunction(L, SendThunk);
    lua_pushlstring(L, name.data(), name.size());
}

EventFrame::~EventFrame() {
    if (!core_) return;
    if (core_->L) lua_settop(L_, base_);
    if (--core_->depth == 0 && core_->disposed) core_->Close();
}

void EventFrame::Invoke(int nargs) {
    int status = lua_pcall(L_, nargs, 0, base_ + 1);
    if (status != LUA_OK) throw TakeError(L_, status);
}

}  // namespace script::detail
