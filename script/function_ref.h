#pragma once
// A Lua function held by native code. It belongs to the world (script::Env) it was made in: once that
// world is disposed, calling it raises script::Error and reaches no world, not even a newer one.
//
// Copies share one reference: Release() on any copy frees the Lua side for all of them, and the last copy
// going away releases it too. Release() is idempotent and a no-op after disposal; releasing while the
// function runs does not disturb that call. Main thread only.

#include <cstdint>
#include <memory>
#include <tuple>
#include <type_traits>
#include <vector>

#include "script/error.h"
#include "script/push.h"

namespace script {

namespace detail {
struct EnvCore;
struct RefSlot;
// Pushes the arguments of one call, given as the caller packed them; returns their count.
using PushCallArgs = int (*)(lua_State* L, const void* args);
// One whole call, out of line: the Lua function called is often small, and every extra call here would
// show. The usual shapes (no arguments, one integer such as a timer's id) have entries of their own;
// any other pushes through code made for its types.
void Call(const RefSlot* slot);
void Call(const RefSlot* slot, int64_t arg);
void Call(const RefSlot* slot, PushCallArgs push, const void* args);

template <typename... Args>
int PushPacked(lua_State* L, const void* packed) {
    std::apply([L](const Args&... a) { (PushArg(L, a), ...); }, *static_cast<const std::tuple<const Args&...>*>(packed));
    return static_cast<int>(sizeof...(Args));
}

// What PushArg pushes as a plain Lua integer.
template <typename T>
constexpr bool kPlainInteger = !std::is_same_v<T, bool> &&
                               ((std::is_integral_v<T> && (std::is_signed_v<T> || sizeof(T) < 8)) || std::is_enum_v<T>);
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
            detail::Call(slot_.get());
        } else if constexpr (sizeof...(Args) == 1 && (detail::kPlainInteger<Args> && ...)) {
            detail::Call(slot_.get(), static_cast<int64_t>(args)...);
        } else {
            // Pushed straight from the caller's values by code made for these types: no switch per argument.
            const std::tuple<const Args&...> packed(args...);
            detail::Call(slot_.get(), &detail::PushPacked<Args...>, &packed);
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
