#include "script/function_ref.h"

#include "script/core.h"

namespace script {

namespace detail {

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void ThrowReleased() {
    throw Error("call of a released Lua function reference");
}

[[noreturn, gnu::cold, gnu::noinline]] void ThrowDisposed() {
    throw Error("call of a Lua function whose world was disposed");
}

// Native code cleared the stack: the fixed slots go back under the function just pushed.
[[gnu::cold, gnu::noinline]] void PutBackFixedSlots(lua_State* L) {
    PushFixedSlots(L, *CoreOf(L));
    lua_rotate(L, 1, -1);
}

// With Lua running the first fixed slot is out of reach: the handler goes under the function.
[[gnu::noinline]] void PushWithHandler(lua_State* L, int ref) {
    lua_pushcfunction(L, MessageHandler);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
}

// Checks the reference and its world, counts the call and pushes the function where Finish calls it,
// with no Lua running the handler waiting in the first fixed slot. Nothing raises once the call is
// counted. Inline in each entry; the rare cases are out of line and nothing is kept for a landing pad,
// so the usual call saves few registers and stores nothing to memory.
[[gnu::always_inline]] inline lua_State* Enter(const RefSlot* slot, bool& running) {
    if (!slot || slot->ref == LUA_NOREF) [[unlikely]]
        ThrowReleased();
    EnvCore* core = slot->core.get();
    lua_State* L = core->L;
    if (core->disposed || !L) [[unlikely]]
        ThrowDisposed();
    running = LuaRunning(*core);
    core->BeginCall();
    if (!running) [[likely]] {
        lua_rawgeti(L, LUA_REGISTRYINDEX, slot->ref);
        if (lua_gettop(L) == 1) [[unlikely]]
            PutBackFixedSlots(L);
    } else {
        PushWithHandler(L, slot->ref);
    }
    return L;
}

// Ends the count of a call that failed, once its error is taken; the stack is as it was before the
// call (pcall left only the message, and a pushed handler).
[[noreturn, gnu::cold, gnu::noinline]] void Fail(lua_State* L, int status, bool running) {
    Error e = TakeError(L, status);
    if (running) lua_settop(L, -2);
    // The state and its block stay until the outermost call ends, even in a world disposed meanwhile.
    CoreOf(L)->EndCall();
    throw e;
}

// Calls with the nargs values pushed after Enter and ends the count.
[[gnu::always_inline]] inline void Finish(lua_State* L, bool running, int nargs) {
    int status = lua_pcall(L, nargs, 0, running ? -(nargs + 2) : kHandlerSlot);
    if (status != LUA_OK) [[unlikely]]
        Fail(L, status, running);
    if (running) [[unlikely]]
        lua_settop(L, -2);
    CoreOf(L)->EndCall();
}

}  // namespace

void Call(const RefSlot* slot) {
    bool running;
    lua_State* L = Enter(slot, running);
    Finish(L, running, 0);
}

void Call(const RefSlot* slot, int64_t arg) {
    bool running;
    lua_State* L = Enter(slot, running);
    lua_pushinteger(L, arg);
    Finish(L, running, 1);
}

void Call(const RefSlot* slot, PushCallArgs push, const void* args) {
    bool running;
    lua_State* L = Enter(slot, running);
    // Pushing may throw (a value that cannot be pushed, a memory error): restore the stack, end the count.
    const int base = lua_gettop(L) - (running ? 2 : 1);
    int nargs;
    try {
        nargs = push(L, args);
    } catch (...) {
        EnvCore* core = CoreOf(L);
        if (core->L) lua_settop(L, base);
        core->EndCall();
        throw;
    }
    Finish(L, running, nargs);
}

}  // namespace detail

LuaFunctionRef LuaFunctionRef::FromStack(lua_State* L, int idx) {
    LuaFunctionRef r;
    if (!lua_isfunction(L, idx)) return r;
    detail::EnvCore* core = detail::CoreOf(L);
    if (!core || core->disposed) return r;
    r.slot_ = std::make_shared<detail::RefSlot>();
    r.slot_->core = core->shared_from_this();
    lua_pushvalue(L, idx);
    r.slot_->ref = luaL_ref(L, LUA_REGISTRYINDEX);
    ++core->liveRefs;
    return r;
}

bool LuaFunctionRef::IsCallable() const {
    return slot_ && slot_->ref != LUA_NOREF && !slot_->core->disposed && slot_->core->L;
}

bool LuaFunctionRef::IsEmpty() const { return !slot_ || slot_->ref == LUA_NOREF; }

void LuaFunctionRef::Release() {
    if (slot_) slot_->Release();
}

void LuaFunctionRef::CallWith(const std::vector<engine::Value>& args) const {
    auto push = [](lua_State* L, const void* list) {
        const auto& values = *static_cast<const std::vector<engine::Value>*>(list);
        for (const auto& a : values) detail::PushValue(L, a);
        return static_cast<int>(values.size());
    };
    detail::Call(slot_.get(), push, &args);
}

uint64_t LuaFunctionRef::generation() const { return slot_ ? slot_->core->generation : 0; }

void LuaFunctionRef::Push(lua_State* L) const {
    // Only into its own world: a registry index means nothing in another one.
    if (IsCallable() && detail::CoreOf(L) == slot_->core.get())
        lua_rawgeti(L, LUA_REGISTRYINDEX, slot_->ref);
    else
        lua_pushnil(L);
}

}  // namespace script
