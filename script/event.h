#pragma once
// The event channel to Lua: EvtMgr.Send(name [, payload]) as a plain function call. Nothing happens when
// there is no world, no global table EvtMgr or no function Send in it; an error raised by Send comes
// back as script::Error. Main thread only.

#include <cstdint>
#include <string_view>

#include "script/env.h"
#include "script/function_ref.h"

namespace script {

namespace detail {
// One whole send, out of line; payload is null when there is none. Events go out every frame, and most
// are small: a plain integer payload (a count, an id) has entries of its own.
void Send(Env* env, const char* name, const CallArg* payload);
void Send(Env* env, std::string_view name, const CallArg* payload);
void Send(Env* env, const char* name, int64_t payload);
void Send(Env* env, std::string_view name, int64_t payload);
}  // namespace detail

// Name is a std::string_view or a const char* (string literals take the faster of the two).
template <typename Name>
void SendEvent(Env* env, const Name& name) {
    detail::Send(env, name, nullptr);
}

template <typename Name, typename T>
void SendEvent(Env* env, const Name& name, const T& payload) {
    if constexpr (detail::kPlainInteger<T>) {
        detail::Send(env, name, static_cast<int64_t>(payload));
    } else {
        const detail::CallArg pushed = detail::MakeArg(payload);
        detail::Send(env, name, &pushed);
    }
}

// EvtMgr.Send as it is now, for a sender that sends several events through one lookup, or that must
// know whether anyone heard: empty when there is no world, no table EvtMgr or no function Send in it. A
// lookup that raises (a metamethod) comes back as script::Error.
LuaFunctionRef LookUpEventSend(Env* env);

}  // namespace script
