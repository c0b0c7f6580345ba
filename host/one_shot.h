#pragma once
// The tests every one-shot completion of Main's services makes before it calls its Lua function.
// Main thread only.

#include <tuple>
#include <utility>

#include "host/main.h"
#include "script/env.h"
#include "script/function_ref.h"

namespace host {

// A Lua world exists: LuaState is set and not disposed (it is none during a restart).
inline bool LuaWorldExists(const Main& main) { return main.LuaState() && !main.LuaState()->IsDisposed(); }

// The function is not nil and belongs to a live world. One of a world the restart disposed (a request
// made before the restart) is released quietly and never called.
inline bool LiveFunction(script::LuaFunctionRef& function) {
    if (function.IsEmpty()) return false;
    if (function.IsCallable()) return true;
    function.Release();
    return false;
}

// Both: what completions that test for a Lua world ask.
inline bool MayCall(const Main& main, script::LuaFunctionRef& function) {
    return LuaWorldExists(main) && LiveFunction(function);
}

// Releases handles and Lua functions when the scope ends, also while a Lua error raised in the scope
// unwinds it. Copies of both share what they release, so it keeps copies.
//   ReleaseOnExit release{handle, function};
template <typename... Held>
class ReleaseOnExit {
public:
    explicit ReleaseOnExit(Held... held) : held_(std::move(held)...) {}
    ~ReleaseOnExit() {
        std::apply([](auto&... h) { (h.Release(), ...); }, held_);
    }
    ReleaseOnExit(const ReleaseOnExit&) = delete;
    ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;

private:
    std::tuple<Held...> held_;
};

}  // namespace host
