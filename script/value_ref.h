#pragma once
// Any Lua value held by native code (a table, a string, a function...), with the same rules as
// LuaFunctionRef: it belongs to the world it was made in, counts in that world's LiveRefCount until
// released, releasing twice does nothing, and once the world is disposed it pushes nil and reaches no
// world. Pushing it gives back the very same value (the same table). Copies share one reference.
// Main thread only.

#include <cstdint>
#include <memory>

struct lua_State;

namespace script {

namespace detail {
struct RefSlot;
}

class LuaValueRef {
public:
    LuaValueRef() = default;
    // Takes a reference to the value at idx of L's stack; nil (or nothing) gives an empty reference.
    static LuaValueRef FromStack(lua_State* L, int idx);

    // True when default-made, made from nil, or released.
    bool IsEmpty() const;
    // True while it holds a value of a world that is not disposed.
    bool IsAlive() const;
    void Release();
    // The generation of the world it belongs to (0 when empty).
    uint64_t generation() const;
    // Pushes the value, or nil when empty, released, disposed or of another world.
    void Push(lua_State* L) const;
    bool operator==(const LuaValueRef& o) const { return slot_ == o.slot_; }

private:
    std::shared_ptr<detail::RefSlot> slot_;
};

}  // namespace script
