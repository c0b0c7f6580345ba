#include "script/function_ref.h"

#include "script/core.h"

namespace script {

namespace detail {

namespace {

// One protected call in progress: counts the call in its world, pushes the function, calls it with a
// traceback. It needs nothing of the reference once the function is on the stack.
class CallFrame {
public:
    explicit CallFrame(const RefSlot* slot) {
        if (!slot || slot->ref == LUA_NOREF) throw Error("call of a released Lua function reference");
        core_ = slot->core.get();
        if (core_->disposed || !core_->L) throw Error("call of a Lua function whose world was disposed");
        const bool running = LuaRunning(*core_);
        core_->BeginCall();
        L_ = core_->L;
        base_ = lua_gettop(L_);
        handler_ = HandlerIndex(L_, running, base_, pushedHandler_);
        lua_rawgeti(L_, LUA_REGISTRYINDEX, slot->ref);
    }
    ~CallFrame() {
        if (!core_) return;
        // Left before the call ended: restore the stack.
        if (core_->L) lua_settop(L_, base_);
        core_->EndCall();
    }
    CallFrame(const CallFrame&) = delete;
    CallFrame& operator=(const CallFrame&) = delete;
    lua_State* L() const { return L_; }
    // Calls with the nargs values pushed since construction; ends the frame on success.
    void Invoke(int nargs) {
        int status = lua_pcall(L_, nargs, 0, handler_);
        if (status != LUA_OK) throw TakeError(L_, status);
        // No results: only a pushed handler is left above the base.
        if (pushedHandler_) lua_settop(L_, base_);
        EnvCore* core = core_;
        core_ = nullptr;
        core->EndCall();
    }

private:
    EnvCore* core_;  // null once the frame has ended
    lua_State* L_;
    int base_;
    int handler_;
    bool pushedHandler_ = false;
};

}  // namespace

void Call(const RefSlot* slot, const CallArg* args, int nargs) {
    CallFrame frame(slot);
    PushArgs(frame.L(), args, nargs);
    frame.Invoke(nargs);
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
    std::vector<detail::CallArg> pushed;
    pushed.reserve(args.size());
    for (const auto& a : args) pushed.push_back(detail::MakeArg(a));
    detail::Call(slot_.get(), pushed.data(), static_cast<int>(pushed.size()));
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
