#pragma once
// Internal to script/: what a protected call from native code into Lua needs of its world, in a header
// so that the call templates inline it.

#include <memory>

#include "script/error.h"
#include "script/lua.h"

namespace script::detail {

struct EnvCore;

// The part of a world's control block that calls touch; EnvCore begins with it.
struct CallCore {
    lua_State* L = nullptr;  // null once closed
    bool disposed = false;
    int depth = 0;  // protected calls in progress

    void BeginCall() { ++depth; }
    // Closes a world disposed meanwhile when the outermost call ends (which may free this block).
    void EndCall() {
        if (--depth == 0 && disposed) CloseAfterLastCall();
    }

private:
    void CloseAfterLastCall();
};

// The shared reference behind LuaFunctionRef and its copies.
struct RefSlot {
    std::shared_ptr<EnvCore> core;
    CallCore* call = nullptr;  // the same block as core
    int ref = LUA_NOREF;
    ~RefSlot() { Release(); }
    void Release();
};

// The message handler of every native-to-Lua call: keeps the traceback, returns the message.
int MessageHandler(lua_State* L);

// Where a protected call starting now finds MessageHandler. It lives in the first slot of the main
// thread's stack (native code leaves that slot alone; clearing the whole stack is fine, the next call
// puts it back), so a call made with no Lua function running, the usual case for the frame and the host,
// pushes nothing. A call from inside Lua, where that slot is out of reach, pushes it at base + 1.
// base is the stack top before the call; pushed tells whether the call must pop the handler.
inline int HandlerIndex(lua_State* L, int& base, bool& pushed) {
    lua_Debug ar;
    if (!lua_getstack(L, 0, &ar)) {
        if (base == 0) {
            lua_pushcfunction(L, MessageHandler);
            base = 1;
        }
        pushed = false;
        return 1;
    }
    lua_pushcfunction(L, MessageHandler);
    pushed = true;
    return base + 1;
}

// After a failed lua_pcall with MessageHandler: the error as script::Error (the message is popped).
Error TakeError(lua_State* L, int status);

}  // namespace script::detail
