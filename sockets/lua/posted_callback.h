#pragma once
// Lua functions behind the callbacks that the datagram providers raise on I/O threads. Lua runs on the
// main thread only, so the raising thread copies the event (bytes out of the provider's blocks) and
// posts the call to the engine's main-thread queue; the frame then calls the function, in the order
// the events were raised. The function lives and dies on the main thread: an event that arrives after
// its world has been disposed finds it no longer callable and is dropped.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "engine/main_thread_queue.h"
#include "script/env.h"
#include "script/function_ref.h"
#include "sockets/delegate.h"
#include "sockets/socket_token.h"

namespace Talvern::Net::Lua {

class PostedCallback {
public:
    PostedCallback(engine::MainThreadQueue& queue, script::LuaFunctionRef function)
        : queue_(queue), slot_(std::make_shared<Slot>(Slot{std::move(function)})) {}
    // The last holder may be an I/O thread: the function is let go on the main thread.
    ~PostedCallback() { queue_.Post([slot = std::move(slot_)] {}); }
    PostedCallback(const PostedCallback&) = delete;
    PostedCallback& operator=(const PostedCallback&) = delete;

    // Any thread. The arguments are copied into the posted call.
    template <typename... A>
    void Post(A... args) const {
        queue_.Post([slot = slot_, args...] {
            if (slot->function.IsCallable()) slot->function.Call(args...);
        });
    }
    // Main thread.
    const script::LuaFunctionRef& function() const { return slot_->function; }

private:
    struct Slot {
        script::LuaFunctionRef function;
    };
    engine::MainThreadQueue& queue_;
    std::shared_ptr<Slot> slot_;
};

// The main-thread queue of the running engine (an error when there is none).
engine::MainThreadQueue& MainThreadQueueForLua();

// A segment's bytes in an array of their own; the views that providers hand out end with the callback.
std::shared_ptr<SegmentToken> CopySegmentBytes(const std::shared_ptr<SegmentToken>& segment);

// The Lua function last assigned to a provider's callback property (main thread), for its getter.
script::LuaFunctionRef AssignedFunction(const void* provider, const std::string& name);
void RememberFunction(const void* provider, const std::string& name, const std::shared_ptr<PostedCallback>& callback);

// Assigns a Lua function (nil clears) to a provider's callback: each raise posts copy(args...).
template <typename... Args, typename Copy>
void AssignCallback(Delegate<Args...>& slot, const void* provider, const std::string& name, script::LuaFunctionRef function,
                    Copy copy) {
    if (function.IsEmpty()) {
        slot.Clear();
        RememberFunction(provider, name, nullptr);
        return;
    }
    auto callback = std::make_shared<PostedCallback>(MainThreadQueueForLua(), std::move(function));
    RememberFunction(provider, name, callback);
    slot = [callback, copy](Args... args) { std::apply([&](auto&&... c) { callback->Post(c...); }, copy(args...)); };
}

}  // namespace Talvern::Net::Lua
