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

// One protected call in progress: counts the call in its world, pushes the function, calls it with a
// traceback. The call from native code with no Lua running is the one laid out straight; the fewer values
// it keeps across the Lua calls, the fewer registers it saves.
class CallFrame {
public:
    explicit CallFrame(const RefSlot* slot) {
        if (!slot || slot->ref == LUA_NOREF) [[unlikely]]
            ThrowReleased();
        EnvCore* core = slot->core.get();
        L_ = core->L;
        if (core->disposed || !L_) [[unlikely]]
            ThrowDisposed();
        pushedHandler_ = LuaRunning(*core);
        // Counted from here; nothing below raises before the frame is complete.
        core->BeginCall();
        counted_ = true;
        // The function first: nothing of the reference or the block is needed after it.
        lua_rawgeti(L_, LUA_REGISTRYINDEX, slot->ref);
        base_ = lua_gettop(L_) - 1;
        if (!pushedHandler_) [[likely]] {
            if (base_ == 0) [[unlikely]] {
                // Under the function.
                PushFixedSlots(L_, *CoreOf(L_));
                lua_rotate(L_, 1, -1);
                base_ = kFixedSlots;
            }
        } else {
            // Slot 1 is out of reach: the handler goes under the function, popped after the call.
            lua_pushcfunction(L_, MessageHandler);
            lua_rotate(L_, -2, 1);
        }
    }
    ~CallFrame() {
        if (!counted_) return;
        // Left before the call ended: restore the stack.
        EnvCore* core = CoreOf(L_);
        if (core->L) lua_settop(L_, base_);
        core->EndCall();
    }
    CallFrame(const CallFrame&) = delete;
    CallFrame& operator=(const CallFrame&) = delete;
    lua_State* L() const { return L_; }
    // Calls with the nargs values pushed since construction; ends the frame on success.
    void Invoke(int nargs) {
        int status = lua_pcall(L_, nargs, 0, pushedHandler_ ? base_ + 1 : kHandlerSlot);
        if (status != LUA_OK) [[unlikely]]
            throw TakeError(L_, status);
        // No results: only a pushed handler is left above the base.
        if (pushedHandler_) [[unlikely]]
            lua_settop(L_, -2);
        counted_ = false;
        // The state and its block stay until the outermost call ends, even in a world disposed meanwhile.
        CoreOf(L_)->EndCall();
    }

private:
    lua_State* L_;
    int base_;
    bool pushedHandler_;
    bool counted_ = false;  // until the frame ends
};

}  // namespace

void Call(const RefSlot* slot) { CallFrame(slot).Invoke(0); }

void Call(const RefSlot* slot, int64_t arg) {
    CallFrame frame(slot);
    lua_pushinteger(frame.L(), arg);
    frame.Invoke(1);
}

void Call(const RefSlot* slot, PushCallArgs push, const void* args) {
    CallFrame frame(slot);
    frame.Invoke(push(frame.L(), args));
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
