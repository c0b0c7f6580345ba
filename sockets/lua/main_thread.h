#pragma once
// How the socket library's callbacks reach Lua. The library raises them on I/O threads, and Lua may
// only run on the main thread, so a Lua function assigned to a callback property is wrapped: on the
// raising thread the event is copied (bytes out of the provider's shared blocks, texts) and posted to
// the engine's main-thread queue; the frame then calls the function, in the order the events were
// posted. Each Lua world has one LuaWorld: it holds the Lua function of every callback slot and every
// provider that Lua made. Ending it (EndWorld, before the world is disposed) stops every delivery,
// releases the functions and disposes the providers; an event already posted then finds no function
// and is dropped, so nothing reaches a disposed world.
//
// Bind code of any socket area uses it so (generation: env.generation() at bind time):
//   LuaWorld::Of(env);                                          // once per world
//   return AdoptProvider(generation, NetTool::CreateXxx(...));  // in the factory
//   CallbackProperty(classBuilder, generation, "SentCallback", &IXxxProvider::SentCallback,
//                    [](const std::shared_ptr<SegmentToken>& s) { return std::make_tuple(CopySegment(s)); });
//   classBuilder.Method("Dispose", [generation](IXxxProvider& p) { DisposeProvider(generation, p); });
//
// Main thread only, except the handlers that Assign puts on a delegate, which any thread may raise.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include "engine/main_thread_queue.h"
#include "script/env.h"
#include "script/function_ref.h"
#include "sockets/delegate.h"
#include "sockets/socket_token.h"

namespace Talvern::Net::Lua {

// What the raising threads reach: the queue, until the world's deliveries stop.
class DeliveryGate {
public:
    explicit DeliveryGate(engine::MainThreadQueue& queue) : queue_(&queue) {}
    // Posts unless closed; false once closed. Any thread.
    bool Post(std::function<void()> work);
    // No post reaches the queue after this returns.
    void Close();

private:
    std::mutex mutex_;
    engine::MainThreadQueue* queue_;
};

// One callback slot's Lua function; it lives and dies on the main thread only.
struct LuaSlot {
    script::LuaFunctionRef function;
};

// A view's bytes copied into an array of their own (offset 0); the token stays the same object.
std::shared_ptr<SegmentToken> CopySegment(const std::shared_ptr<SegmentToken>& segment);

class LuaWorld {
public:
    // The world's state, made on first use: that needs an engine, whose main-thread queue it posts to.
    static LuaWorld& Of(script::Env& env);
    // The state of the world with this generation; nullptr when it has none or it has ended.
    static LuaWorld* Find(std::uint64_t generation);

    explicit LuaWorld(engine::MainThreadQueue& queue);
    ~LuaWorld();
    LuaWorld(const LuaWorld&) = delete;
    LuaWorld& operator=(const LuaWorld&) = delete;

    // Keeps a provider that Lua made until Lua disposes it or the world ends; dispose runs once.
    void Adopt(const void* provider, std::shared_ptr<void> keep, std::function<void()> dispose);
    bool Adopted(const void* provider) const { return providers_.count(provider) != 0; }
    // Lua's Dispose of an adopted provider: its functions released, then it is disposed and let go.
    // False when it is not (or no longer) adopted.
    bool Dispose(const void* provider);
    std::size_t ProviderCount() const { return providers_.size(); }

    // The function in a provider's slot: empty when none.
    script::LuaFunctionRef Function(const void* provider, const std::string& slot) const;

    // Puts the function into the provider's slot, releasing the one there, and gives the delegate a
    // handler that delivers to it (or none, for an empty function or a provider not adopted). copy
    // runs on the raising thread and turns the event's arguments into a tuple of values that outlive
    // the event; they are the function's arguments on the main thread.
    template <typename... Args, typename Copy>
    void Assign(Delegate<Args...>& delegate, const void* provider, const std::string& slot,
                script::LuaFunctionRef function, Copy copy) {
        std::shared_ptr<LuaSlot> held = Hold(provider, slot, std::move(function));
        if (!held) {
            delegate.Clear();
            return;
        }
        delegate = Wrap<Args...>(gate_, held, std::move(copy));
    }

    // A handler that delivers to the slot's function on the main thread (general form of Assign).
    template <typename... Args, typename Copy>
    static std::function<void(Args...)> Wrap(std::shared_ptr<DeliveryGate> gate, const std::shared_ptr<LuaSlot>& slot,
                                             Copy copy) {
        std::weak_ptr<LuaSlot> weak = slot;  // a strong one is never taken off the main thread
        return [gate = std::move(gate), weak, copy = std::move(copy)](Args... args) {
            auto values = copy(args...);
            gate->Post([weak, values = std::move(values)]() {
                auto target = weak.lock();
                if (!target || !target->function.IsCallable()) return;
                std::apply([&](const auto&... v) { target->function.Call(v...); }, values);
            });
        };
    }

    const std::shared_ptr<DeliveryGate>& gate() const { return gate_; }

    // Stops deliveries, releases every function and disposes every adopted provider. Idempotent.
    void End();

private:
    struct Provider {
        std::shared_ptr<void> keep;
        std::function<void()> dispose;
        std::map<std::string, std::shared_ptr<LuaSlot>> slots;
    };

    std::shared_ptr<LuaSlot> Hold(const void* provider, const std::string& slot, script::LuaFunctionRef function);
    static void Release(Provider& p);

    std::shared_ptr<DeliveryGate> gate_;
    std::map<const void*, Provider> providers_;
    bool ended_ = false;
};

// A callback property of a provider class bound with script::Class (self is T&, the interface that
// Adopt was given): reading gives its Lua function (nil when none), assigning replaces it and nil
// clears it. generation: the world that the binding belongs to.
template <typename Builder, typename T, typename... Args, typename Copy>
void CallbackProperty(Builder& builder, std::uint64_t generation, const std::string& name,
                      Delegate<Args...>& (T::*slot)(), Copy copy) {
    builder.Property(
        name,
        [generation, name](T& self) {
            LuaWorld* world = LuaWorld::Find(generation);
            return world ? world->Function(&self, name) : script::LuaFunctionRef{};
        },
        [generation, name, slot, copy](T& self, script::LuaFunctionRef function) {
            if (LuaWorld* world = LuaWorld::Find(generation)) {
                world->Assign((self.*slot)(), &self, name, std::move(function), copy);
            } else {
                function.Release();
                (self.*slot)().Clear();
            }
        });
}

// A provider that Lua made, kept by the world (see LuaWorld::Adopt); dispose defaults to Dispose().
template <typename P>
std::shared_ptr<P> AdoptProvider(std::uint64_t generation, std::shared_ptr<P> provider,
                                 std::function<void()> dispose = {}) {
    if (!provider) return provider;
    if constexpr (requires { provider->Dispose(); }) {
        if (!dispose) dispose = [provider] { provider->Dispose(); };
    }
    if (LuaWorld* world = LuaWorld::Find(generation)) world->Adopt(provider.get(), provider, std::move(dispose));
    return provider;
}

// Lua's Dispose of a provider: through its world when adopted, else directly.
template <typename T>
void DisposeProvider(std::uint64_t generation, T& self) {
    LuaWorld* world = LuaWorld::Find(generation);
    if (!world || !world->Dispose(&self)) self.Dispose();
}

// Ends the world's socket state (see LuaWorld::End) and forgets it; nothing when it has none. The host
// calls it before it disposes a world; a world closed without it ends its state as it closes.
void EndWorld(script::Env& env);
void EndWorld(std::uint64_t generation);

}  // namespace Talvern::Net::Lua
