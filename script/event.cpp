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

// One protected call of EvtMgr.Send with the event name pushed; inactive (L() null) when there is no live
// world, or when the lookups find no table EvtMgr or no function Send in it.
class EventFrame {
public:
    EventFrame(Env* env, std::string_view name) {
        if (Prepare(env)) lua_pushlstring(L_, name.data(), name.size());
    }
    EventFrame(Env* env, const char* name) {  // a literal: Lua interns it faster
        if (Prepare(env)) lua_pushstring(L_, name);
    }
    ~EventFrame() {
        if (core_) Abandon();
    }
    EventFrame(const EventFrame&) = delete;
    EventFrame& operator=(const EventFrame&) = delete;
    lua_State* L() const { return L_; }
    // Calls with the payloads pushed since construction; ends the frame on success.
    void Invoke(int payloads) {
        int status = lua_pcall(L_, 1 + payloads, 0, handler_);
        if (status != LUA_OK) throw TakeError(L_, status);
        lua_settop(L_, base_);
        EnvCore* core = core_;
        core_ = nullptr;
        core->EndCall();
    }

private:
    bool Prepare(Env* env);
    // Restores the stack and ends the frame after a failure.
    void Abandon() {
        if (core_->L) lua_settop(L_, base_);
        core_->EndCall();
    }
    EnvCore* core_ = nullptr;  // null when inactive or ended
    lua_State* L_ = nullptr;
    int base_ = 0;
    int handler_ = 0;
};

// Inline in the one caller of each kind: kept out of line, its call and the members it stores showed in
// every event's cost.
[[gnu::always_inline]] inline bool EventFrame::Prepare(Env* env) {
    lua_State* L = env ? env->state() : nullptr;
    if (!L) return false;
    EnvCore* core = CoreOf(L);
    int base = lua_gettop(L);
    bool pushed = false;
    const bool running = LuaRunning(*core);
    // Counted from here: a lookup below may run Lua code, which must not see its world closed.
    core->BeginCall();
    int handler = HandlerIndex(L, running, base, pushed);
    int top = pushed ? base + 1 : base;
    // Raw lookups with the interned names run no metamethod and cannot raise. Only a name missing from
    // a table that has a metatable is looked up again, the plain way, inside the protected call, so no
    // error ever leaves Lua outside a protected call. What the lookups leave below the function stays
    // there until the call returns. With no Lua running the table and the names wait in the fixed slots.
    const bool fixed = !running && base >= kFixedSlots;
    int globals = kGlobalsSlot;
    if (fixed) {
        lua_pushvalue(L, kEvtMgrNameSlot);
    } else {
        lua_pushglobaltable(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, core->evtMgrName);
        globals = top + 1;
    }
    int found = lua_rawget(L, globals);
    const int evtMgr = fixed ? top + 1 : top + 2;
    bool plain = found == LUA_TTABLE;
    bool missing = false;
    if (found == LUA_TNIL && lua_getmetatable(L, globals)) {
        plain = false;
    } else if (!plain) {
        missing = true;
    }
    if (plain) {
        if (fixed) lua_pushvalue(L, kSendNameSlot);
        else lua_rawgeti(L, LUA_REGISTRYINDEX, core->sendName);
        found = lua_rawget(L, evtMgr);
        if (found == LUA_TNIL && lua_getmetatable(L, evtMgr)) {
            plain = false;
        } else if (found != LUA_TFUNCTION) {
            missing = true;
        }
    }
    if (missing) {
        lua_settop(L, base);
        core->EndCall();
        return false;
    }
    if (!plain) {
        lua_settop(L, top);
        lua_pushcfunction(L, SendThunk);
    }
    core_ = core;
    L_ = L;
    base_ = base;
    handler_ = handler;
    return true;
}

inline void PushName(lua_State* L, const char* name) { lua_pushstring(L, name); }  // a literal: interned faster
inline void PushName(lua_State* L, std::string_view name) { lua_pushlstring(L, name.data(), name.size()); }
// The payload, if any; returns the count pushed.
inline int PushPayload(lua_State* L, const CallArg* payload) {
    const int count = payload ? 1 : 0;
    PushArgs(L, payload, count);
    return count;
}
inline int PushPayload(lua_State* L, int64_t payload) {
    lua_pushinteger(L, payload);
    return 1;
}

// Any send but the usual one, through the frame.
template <typename Name, typename Payload>
[[gnu::noinline]] void SendGeneral(Env* env, const Name& name, Payload payload) {
    EventFrame frame(env, name);
    if (!frame.L()) return;
    frame.Invoke(PushPayload(frame.L(), payload));
}

// Leaves a send that failed or was abandoned: the stack as it was before it, the count ended.
[[gnu::cold, gnu::noinline]] void Leave(lua_State* L, int base) {
    EnvCore* core = CoreOf(L);
    if (core->L) lua_settop(L, base);
    core->EndCall();
}

[[noreturn, gnu::cold, gnu::noinline]] void Fail(lua_State* L, int status, int base) {
    Error e = TakeError(L, status);
    Leave(L, base);
    throw e;
}

// The usual send: no Lua running, the fixed slots in place, EvtMgr a table with a function Send in it.
// The same raw lookups and call as the frame's, laid out straight and keeping nothing in memory;
// false (with nothing left behind) for anything else.
template <typename Name, typename Payload>
[[gnu::always_inline]] inline bool SendUsual(lua_State* L, const Name& name, Payload payload) {
    EnvCore* core = CoreOf(L);
    if (LuaRunning(*core)) [[unlikely]]
        return false;
    const int base = lua_gettop(L);
    if (base < kFixedSlots) [[unlikely]]
        return false;
    // Counted from here, as the frame counts: Lua code run below must not see its world closed.
    core->BeginCall();
    lua_pushvalue(L, kEvtMgrNameSlot);
    if (lua_rawget(L, kGlobalsSlot) == LUA_TTABLE) [[likely]] {
        lua_pushvalue(L, kSendNameSlot);
        if (lua_rawget(L, -2) == LUA_TFUNCTION) [[likely]] {
            int count;
            try {
                PushName(L, name);
                count = PushPayload(L, payload);
            } catch (...) {
                Leave(L, base);
                throw;
            }
            const int status = lua_pcall(L, 1 + count, 0, kHandlerSlot);
            if (status != LUA_OK) [[unlikely]]
                Fail(L, status, base);
            lua_settop(L, base);
            CoreOf(L)->EndCall();
            return true;
        }
    }
    lua_settop(L, base);
    core->EndCall();
    return false;
}

template <typename Name, typename Payload>
void SendWith(Env* env, const Name& name, Payload payload) {
    lua_State* L = env ? env->state() : nullptr;
    if (!L) return;
    if (!SendUsual(L, name, payload)) [[unlikely]]
        SendGeneral(env, name, payload);
}

}  // namespace

void Send(Env* env, const char* name, const CallArg* payload) { SendWith(env, name, payload); }

void Send(Env* env, std::string_view name, const CallArg* payload) { SendWith(env, name, payload); }

void Send(Env* env, const char* name, int64_t payload) { SendWith(env, name, payload); }

void Send(Env* env, std::string_view name, int64_t payload) { SendWith(env, name, payload); }

}  // namespace script::detail

namespace script {

namespace {

int LookUpThunk(lua_State* L) {
    if (lua_getglobal(L, "EvtMgr") != LUA_TTABLE) return 0;
    if (lua_getfield(L, -1, "Send") != LUA_TFUNCTION) return 0;
    return 1;
}

}  // namespace

LuaFunctionRef LookUpEventSend(Env* env) {
    lua_State* L = env ? env->state() : nullptr;
    if (!L) return {};
    detail::EnvCore* core = detail::CoreOf(L);
    int base = lua_gettop(L);
    bool pushed = false;
    // Inside the protected call, because the lookups may run metamethods.
    int handler = detail::HandlerIndex(L, detail::LuaRunning(*core), base, pushed);
    detail::DepthScope depth(*core);
    lua_pushcfunction(L, LookUpThunk);
    int status = lua_pcall(L, 0, 1, handler);
    if (status != LUA_OK) {
        Error e = detail::TakeError(L, status);
        lua_settop(L, base);
        throw e;
    }
    LuaFunctionRef send = LuaFunctionRef::FromStack(L, -1);
    lua_settop(L, base);
    return send;
}

}  // namespace script
