/*
 * Holds a Lua value for native code through a registry reference: FromStack stores it, Push brings
 * it back, and once the environment is disposed Push yields nil instead.
 */
#include "script/value_ref.h"

#include "script/core.h"

namespace script {

LuaValueRef LuaValueRef::FromStack(lua_State* L, int idx) {
    LuaValueRef r;
    if (lua_isnoneornil(L, idx)) return r;
    detail::EnvCore* core = detail::CoreOf(L);
    if (!core || core->disposed) return r;
    r.slot_ = std::make_shared<detail::RefSlot>();
    r.slot_->core = core->shared_from_this();
    lua_pushvalue(L, idx);
    // luaL_ref pops the copy, so the caller's stack ends as it began.
    r.slot_->ref = luaL_ref(L, LUA_REGISTRYINDEX);
    ++core->liveRefs;
    return r;
}

bool LuaValueRef::IsEmpty() const { return !slot_ || slot_->ref == LUA_NOREF; }

bool LuaValueRef::IsAlive() const {
    return slot_ && slot_->ref != LUA_NOREF && !slot_->core->disposed && slot_->core->L;
}

void LuaValueRef::Release() {
    if (slot_) slot_->Release();
}

uint64_t LuaValueRef::generation() const { return slot_ ? slot_->core->generation : 0; }

void LuaValueRef::Push(lua_State* L) const {
    // A ref number has meaning only in the registry it came from, hence the core comparison.
    if (IsAlive() && detail::CoreOf(L) == slot_->core.get())
        lua_rawgeti(L, LUA_REGISTRYINDEX, slot_->ref);
    else
        lua_pushnil(L);
}

}  // namespace script
