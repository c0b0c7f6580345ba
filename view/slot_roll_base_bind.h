/*
 * Adds the common reel calls to a Lua class the caller has already opened and returns that same
 * class, so a reel's own methods can follow in the chain. Function arguments are moved on into the
 * reel.
 */
#pragma once
// The Lua calls both slot reels share (for their *_bind.cpp files); their fields are the registered ones.

#include <utility>

#include "script/bind.h"

namespace view {

template <typename Reel>
script::Class<Reel>& BindReelCalls(script::Class<Reel>& c) {
    using script::LuaFunctionRef;
    const LuaFunctionRef none;
    return c.Property("Endcallback", &Reel::Endcallback)
        .Method("Serialize", &Reel::Serialize)
        .Method("Init", [](Reel& r, LuaFunctionRef f) { r.Init(std::move(f)); }, script::Defaults(none))
        .Method("StartRoll", [](Reel& r, LuaFunctionRef f) { return r.StartRoll(std::move(f)); }, script::Defaults(none))
        .Method(
            "EndRoll",
            [](Reel& r, LuaFunctionRef f, float endTime, int endNum, float pingPongTime) {
                // These defaults repeat the ones in EndRoll's C++ declaration, so both have to
                // change together.
                return r.EndRoll(std::move(f), endTime, endNum, pingPongTime);
            },
            script::Defaults(none, 0.0f, 0, 0.0f))
        .Method("QuickEnd", [](Reel& r, float endTime) { return r.QuickEnd(endTime); }, script::Defaults(0.1f))
        .Method("ClearAllLuaFunction", &Reel::ClearAllLuaFunction);
}

}  // namespace view
