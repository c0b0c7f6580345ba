#pragma once
// The event channel to Lua: EvtMgr.Send(name [, payload]) as a plain function call. Nothing happens when
// there is no world, no global table EvtMgr or no function Send in it; an error raised by Send comes
// back as script::Error. Main thread only.

#include <string_view>

#include "script/env.h"

namespace script {

namespace detail {
// Pushes the payload that `payload` points at.
using PushPayload = void (*)(lua_State* L, const void* payload);
// One whole send; push is null when there is no payload. One call for all of it: events go out every
// frame, and most are small.
void Send(Env* env, const char* name, PushPayload push, const void* payload);
void Send(Env* env, std::string_view name, PushPayload push, const void* payload);
}  // namespace detail

// Name is a std::string_view or a const char* (string literals take the faster of the two).
template <typename Name>
void SendEvent(Env* env, const Name& name) {
    detail::Send(env, name, nullptr, nullptr);
}

template <typename Name, typename T>
void SendEvent(Env* env, const Name& name, const T& payload) {
    detail::Send(
        env, name, [](lua_State* L, const void* p) { PushArg(L, *static_cast<const T*>(p)); }, &payload);
}

}  // namespace script
