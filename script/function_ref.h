#pragma once
// A Lua function held by native code. It belongs to the world (script::Env) it was made in: once that
// world is disposed, calling it raises script::Error and reaches no world, not even a newer one.
//
// Copies share one reference: Release() on any copy frees the Lua side for all of them, and the last copy
// going away releases it too. Release() is idempotent and a no-op after disposal; releasing while the
// function runs does not disturb that call. Main thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "script/error.h"
#include "script/push.h"

namespace script {

namespace detail {
struct EnvCore;
struct RefSlot;
// One whole call with its arguments, out of line: the Lua function called is often small, and every
// extra call here would show.
void Call(const RefSlot* slot, const CallArg* args, int nargs);
}  // namespace detail

class LuaFunctionRef {
public:
    LuaFunctionRef() = default;
    // Takes a reference to the function at idx of L's stack (bind code; see script/bind.h).
    static LuaFunctionRef FromStack(lua_State* L, int idx);

    // True while it holds a function of a world that is not disposed.
    bool IsCallable() const;
    // True when default-made or released.
    bool IsEmpty() const;
    void Release();

    // Calls with exactly these arguments (none at all for Call()); results are ignored. A Lua error
    // comes back as script::Error; so does a call after release or after the world's disposal.
    template <typename... Args>
    void Call(const Args&... args) const {
        if constexpr (sizeof...(Args) == 0) {
            detail::Call(slot_.get(), nullptr, 0);
        } else {
            const detail::CallArg pushed[] = {detail::MakeArg(args)...};
            detail::Call(slot_.get(), pushed, static_cast<int>(sizeof...(Args)));
        }
    }
    void CallWith(const std::vector<engine::Value>& args) const;

    // The generation of the world it belongs to (0 when empty).
    uint64_t generation() const;
    // Pushes the function, or nil when released or disposed.
    void Push(lua_State* L) const;
    // Two refs to one reference (copies) compare equal.
    bool operator==(const LuaFunctionRef& o) const { return slot_ == o.slot_; }

private:
    std::shared_ptr<detail::RefSlot> slot_;
};

}  // namespace script
