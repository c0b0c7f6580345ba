#pragma once
// Internal to script/: the shared control block of one world, and the guard that turns C++ exceptions
// into Lua errors.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "script/classes.h"
#include "script/env.h"
#include "script/lua.h"

namespace script::detail {

struct EnvCore : std::enable_shared_from_this<EnvCore> {
    lua_State* L = nullptr;
    Env* env = nullptr;
    uint64_t generation = 0;
    bool disposed = false;
    bool closing = false;  // lua_close is running: releases from finalizers do nothing
    int depth = 0;         // protected calls in progress
    int nativeDepth = 0;   // calls from Lua into native code in progress (Guard)
    // Set while a world disposed during a call waits for the call to return, so the block outlives
    // everything else that held it; calls themselves take no reference.
    std::shared_ptr<EnvCore> keepAlive;
    int64_t liveRefs = 0;
    std::string lastTraceback;
    // The names of the event channel, interned once (registry references).
    int evtMgrName = LUA_NOREF;
    int sendName = LUA_NOREF;
    Env::StoreSearcher storeSearcher;
    BindState binds;

    ~EnvCore() { Close(); }
    // Closes the state, once; never while it is already being closed (a finalizer that disposes).
    void Close();
    // Disposed, and nothing of this world on the stack: closes it now (which may free this block), or
    // keeps the block alive until the outermost call or native entry ends.
    void CloseWhenIdle();
    bool Idle() const { return depth == 0 && nativeDepth == 0 && !closing; }
    // Keeps the block for Env::CloseDisposed.
    void CloseLater();
    void BeginCall() { ++depth; }
    // Closes a world disposed meanwhile when the outermost call ends (which may free this block).
    void EndCall() {
        --depth;
        if (disposed) CloseWhenIdle();
    }
};

struct RefSlot {
    std::shared_ptr<EnvCore> core;
    int ref = -2;  // LUA_NOREF
    ~RefSlot() { Release(); }
    void Release();
};

// Each world's state keeps its control block in the state's extra space.
inline EnvCore* CoreOf(lua_State* L) { return *static_cast<EnvCore**>(lua_getextraspace(L)); }

// Counts a protected call; closes a world disposed meanwhile when the outermost one ends.
class DepthScope {
public:
    explicit DepthScope(EnvCore& core) : core_(core) { core_.BeginCall(); }
    ~DepthScope() { core_.EndCall(); }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;

private:
    EnvCore& core_;
};

// The message handler of every native-to-Lua call: keeps the traceback, returns the message.
int MessageHandler(lua_State* L);

// True while Lua code runs in this world: a protected call of ours is in progress, or Lua has called
// into native code. Native code reached from Lua that can call back into Lua is entered through Guard,
// which counts it; that holds for calls from finalizers and from a raw lua_pcall too.
// Both counts start at 0 and never go below it, so one test covers them.
inline bool LuaRunning(const EnvCore& core) { return (core.depth | core.nativeDepth) != 0; }

// The fixed slots at the bottom of the main thread's stack: the handler, then what every event looks up
// (the globals table and the two interned names), each a lua_pushvalue away instead of a registry lookup.
// Native code leaves them alone; clearing the whole stack is fine, the next call puts them back.
constexpr int kHandlerSlot = 1;
constexpr int kGlobalsSlot = 2;
constexpr int kEvtMgrNameSlot = 3;
constexpr int kSendNameSlot = 4;
constexpr int kFixedSlots = 4;

// Fills the fixed slots of an empty main-thread stack.
inline void PushFixedSlots(lua_State* L, const EnvCore& core) {
    lua_pushcfunction(L, MessageHandler);
    lua_pushglobaltable(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, core.evtMgrName);
    lua_rawgeti(L, LUA_REGISTRYINDEX, core.sendName);
}

// Where a protected call starting now finds MessageHandler; running is LuaRunning before the call is
// counted. The handler lives in the first fixed slot, so a call made with no Lua running, the usual case
// for the frame and the host, pushes nothing. A call from inside Lua, where that slot is out of reach,
// pushes it at base + 1. base is the stack top before the call; pushed tells whether the call must pop
// the handler.
inline int HandlerIndex(lua_State* L, bool running, int& base, bool& pushed) {
    if (!running) {
        if (base == 0) {
            PushFixedSlots(L, *CoreOf(L));
            base = kFixedSlots;
        }
        pushed = false;
        return kHandlerSlot;
    }
    lua_pushcfunction(L, MessageHandler);
    pushed = true;
    return base + 1;
}

// Pushes the arguments of a call into Lua.
inline void PushArgs(lua_State* L, const CallArg* args, int count) {
    for (int k = 0; k < count; ++k) {
        const CallArg& a = args[k];
        switch (a.kind) {
        case CallArg::Kind::Integer: lua_pushinteger(L, a.integer); break;
        case CallArg::Kind::Number: lua_pushnumber(L, a.number); break;
        case CallArg::Kind::Boolean: lua_pushboolean(L, a.boolean); break;
        case CallArg::Kind::String: lua_pushlstring(L, a.string.data, a.string.size); break;
        case CallArg::Kind::Other: a.other.push(L, a.other.value); break;
        }
    }
}

// After a failed lua_pcall with MessageHandler: the error as script::Error (the message is popped).
Error TakeError(lua_State* L, int status);

// Counts a call from Lua into native code while it runs (see LuaRunning).
class NativeScope {
public:
    explicit NativeScope(lua_State* L) : L_(L) { ++CoreOf(L)->nativeDepth; }
    // The world may have been disposed by the native code. Lua code that we did not call (a finalizer
    // of a collection that native code started, say) is still below: it is closed later, at a point
    // where none runs (Env::CloseDisposed). Until then the state and its control block stay, so the block
    // is found again from the state (one load) rather than kept in a register across the call.
    ~NativeScope() {
        EnvCore& core = *CoreOf(L_);
        --core.nativeDepth;
        if (core.disposed && core.nativeDepth == 0 && core.depth == 0) core.CloseLater();
    }
    NativeScope(const NativeScope&) = delete;
    NativeScope& operator=(const NativeScope&) = delete;

private:
    lua_State* L_;
};

// True while the exception being handled is Lua's own error unwinding, which must pass untouched.
bool IsLuaUnwind();
// Pushes the message of the exception being handled, prefixed by the calling Lua position when it comes
// from C++ code; `what` names the bound function for argument errors.
void PushCurrentException(lua_State* L, const char* what);

}  // namespace script::detail

namespace script {

// A bad argument of a bound function: its position as Lua counts it (self not counted) and the reason.
class ArgError : public std::invalid_argument {
public:
    ArgError(int index, const std::string& reason) : std::invalid_argument(reason), index_(index) {}
    int index() const { return index_; }

private:
    int index_;
};

namespace detail {

inline const char* WhatOf(const char* what) { return what; }
inline const char* WhatOf(const Overloads* set) { return set->name.data(); }  // zero-terminated

}  // namespace detail

// Runs body (returning its result count) and turns any C++ exception into a Lua error, raised once the
// catch block is left. Lua's own errors pass through. Every Lua-to-native entry goes through it. what
// names the callee in messages: a name, or a bound set (its name is read only when there is a message).
template <typename What, typename Body>
int Guard(lua_State* L, What what, Body&& body) {
    detail::NativeScope native(L);
    int results = 0;
    bool failed = false;
    try {
        results = body();
    } catch (...) {
        if (detail::IsLuaUnwind()) throw;
        detail::PushCurrentException(L, detail::WhatOf(what));
        failed = true;
    }
    if (failed) return lua_error(L);
    return results;
}

}  // namespace script
