#pragma once
// The event channel to Lua: EvtMgr.Send(name [, payload]) as a plain function call. Nothing happens when
// there is no world, no global table EvtMgr or no function Send in it; an error raised by Send comes
// back as script::Error. Main thread only.

#include <memory>
#include <string_view>

#include "script/env.h"

namespace script {

namespace detail {
// One protected call of EvtMgr.Send with the event name pushed; inactive (L() null) when there is no live
// world, or when a lookup that runs no metamethod finds no table EvtMgr or no function Send in it.
class EventFrame {
public:
    EventFrame(Env* env, std::string_view name);
    EventFrame(Env* env, const char* name);  // a literal: Lua interns it faster
    ~EventFrame() {
        if (core_) Abandon();
    }
    EventFrame(const EventFrame&) = delete;
    EventFrame& operator=(const EventFrame&) = delete;
    lua_State* L() const { return L_; }
    // Calls with the payloads pushed since construction; ends the frame on success.
    void Invoke(int payloads);

private:
    bool Prepare(Env* env);
    // Restores the stack and ends the frame after a failure.
    void Abandon();
    EnvCore* core_ = nullptr;  // null when inactive or ended
    lua_State* L_ = nullptr;
    int base_ = 0;
    int handler_ = 0;
};
}  // namespace detail

// Name is a std::string_view or a const char* (string literals take the faster of the two).
template <typename Name>
void SendEvent(Env* env, const Name& name) {
    detail::EventFrame frame(env, name);
    if (frame.L()) frame.Invoke(0);
}

template <typename Name, typename T>
void SendEvent(Env* env, const Name& name, const T& payload) {
    detail::EventFrame frame(env, name);
    if (!frame.L()) return;
    PushArg(frame.L(), payload);
    frame.Invoke(1);
}

}  // namespace script
