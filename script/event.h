#pragma once
// The event channel to Lua: EvtMgr.Send(name [, payload]) as a plain function call. Nothing happens when
// there is no world, no global table EvtMgr or no function Send in it; an error raised by Send comes
// back as script::Error. Main thread only.

#include <memory>
#include <string_view>

#include "script/env.h"

namespace script {

namespace detail {
// One protected call of the event thunk; inactive when there is no live world.
class EventFrame {
public:
    EventFrame(Env* env, std::string_view name);
    ~EventFrame();
    EventFrame(const EventFrame&) = delete;
    EventFrame& operator=(const EventFrame&) = delete;
    lua_State* L() const { return L_; }
    void Invoke(int nargs);

private:
    std::shared_ptr<EnvCore> core_;
    lua_State* L_ = nullptr;
    int base_ = 0;
};
}  // namespace detail

inline void SendEvent(Env* env, std::string_view name) {
    detail::EventFrame frame(env, name);
    if (frame.L()) frame.Invoke(1);
}

template <typename T>
void SendEvent(Env* env, std::string_view name, const T& payload) {
    detail::EventFrame frame(env, name);
    if (!frame.L()) return;
    PushArg(frame.L(), payload);
    frame.Invoke(2);
}

}  // namespace script
