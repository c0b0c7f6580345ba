/*
 * Carries socket events from I/O threads to one Lua world's functions and owns the providers that
 * Lua made. A handler built by Wrap copies the event and posts it through the DeliveryGate; on the
 * main thread the posted call locks its weak slot and runs the function. LuaWorld holds the
 * lasting strong reference to a slot, so releasing a provider's slots makes its queued events fall
 * away. Ending a world closes the gate first, then releases the functions, then disposes the
 * providers.
 */
#include "sockets/lua/main_thread.h"

#include <stdexcept>
#include <vector>

#include "engine/engine.h"

namespace Talvern::Net::Lua {

namespace {

// The worlds' states by generation. Main thread only. Never destroyed: a world still open at exit must
// not dispose its providers after the I/O service they run on is gone.
std::map<std::uint64_t, std::unique_ptr<LuaWorld>>& Worlds() {
    static auto* worlds = new std::map<std::uint64_t, std::unique_ptr<LuaWorld>>();
    return *worlds;
}

}  // namespace

bool DeliveryGate::Post(std::function<void()> work) {
    // Held while posting, so that once Close returns no thread touches the queue (nor the engine).
    std::lock_guard lock(mutex_);
    if (!queue_) return false;
    queue_->Post(std::move(work));
    return true;
}

void DeliveryGate::Close() {
    std::lock_guard lock(mutex_);
    queue_ = nullptr;
}

// Offset 4 and size 3 in a block give a new 3-byte array holding bytes 4 to 6. A null segment
// stays null, missing Data stays missing, and an empty view gets an empty array.
std::shared_ptr<SegmentToken> CopySegment(const std::shared_ptr<SegmentToken>& segment) {
    if (!segment) return nullptr;
    auto copy = std::make_shared<SegmentToken>(segment->sToken);
    if (const auto& data = segment->Data) {
        auto bytes = MakeByteArray(0);
        if (data->buffer && data->size > 0) {
            data->Validate();
            bytes->assign(data->buffer->begin() + data->offset, data->buffer->begin() + data->offset + data->size);
        }
        copy->Data = std::make_shared<SegmentOffset>(std::move(bytes));
    }
    return copy;
}

LuaWorld& LuaWorld::Of(script::Env& env) {
    if (env.IsDisposed()) throw std::logic_error("the Lua world is disposed");
    auto& slot = Worlds()[env.generation()];
    if (!slot) {
        engine::Engine* e = engine::Engine::TryCurrent();
        if (!e) {
            // The lookup above has already inserted an empty entry; left behind, it would make
            // EndWorld call End on a null world.
            Worlds().erase(env.generation());
            throw std::logic_error("the socket library's Lua bindings need an engine to deliver to Lua");
        }
        slot = std::make_unique<LuaWorld>(e->mainThread());
    }
    return *slot;
}

LuaWorld* LuaWorld::Find(std::uint64_t generation) {
    auto it = Worlds().find(generation);
    return it == Worlds().end() ? nullptr : it->second.get();
}

LuaWorld::LuaWorld(engine::MainThreadQueue& queue) : gate_(std::make_shared<DeliveryGate>(queue)) {}

LuaWorld::~LuaWorld() { End(); }

void LuaWorld::Adopt(const void* provider, std::shared_ptr<void> keep, std::function<void()> dispose) {
    if (ended_) {
        // A world that has ended keeps nothing: the provider goes at once.
        if (dispose) dispose();
        return;
    }
    Provider& p = providers_[provider];
    p.keep = std::move(keep);
    p.dispose = std::move(dispose);
}

void LuaWorld::Release(Provider& p) {
    // Released explicitly because a delivery in progress may still hold the slot, for example when
    // a callback disposes its own provider.
    for (auto& [name, slot] : p.slots) slot->function.Release();
    p.slots.clear();
}

bool LuaWorld::Dispose(const void* provider) {
    auto it = providers_.find(provider);
    if (it == providers_.end()) return false;
    // Taken out of the map before dispose runs, so a nested Dispose of the same provider finds
    // nothing, while p keeps the object alive to the end.
    Provider p = std::move(it->second);
    providers_.erase(it);
    Release(p);
    if (p.dispose) p.dispose();
    return true;
}

script::LuaFunctionRef LuaWorld::Function(const void* provider, const std::string& slot) const {
    auto it = providers_.find(provider);
    if (it == providers_.end()) return {};
    auto s = it->second.slots.find(slot);
    return s == it->second.slots.end() ? script::LuaFunctionRef{} : s->second->function;
}

std::shared_ptr<LuaSlot> LuaWorld::Hold(const void* provider, const std::string& slot,
                                        script::LuaFunctionRef function) {
    auto it = providers_.find(provider);
    if (it == providers_.end()) {
        function.Release();
        return nullptr;
    }
    auto& slots = it->second.slots;
    if (auto old = slots.find(slot); old != slots.end()) {
        old->second->function.Release();
        slots.erase(old);
    }
    if (function.IsEmpty()) return nullptr;
    // A fresh slot, not the old one reused: events queued for the replaced function then expire
    // with it instead of reaching the new one.
    auto held = std::make_shared<LuaSlot>();
    held->function = std::move(function);
    slots[slot] = held;
    return held;
}

void LuaWorld::End() {
    if (ended_) return;
    // Set before disposal, so a nested End returns at once and a provider adopted meanwhile is
    // disposed immediately.
    ended_ = true;
    gate_->Close();
    // Disposing may raise callbacks (a closed connection's end); with the gate closed they post nothing.
    std::map<const void*, Provider> all = std::move(providers_);
    providers_.clear();
    for (auto& [key, p] : all) Release(p);
    for (auto& [key, p] : all) {
        try {
            if (p.dispose) p.dispose();
        } catch (...) {
            engine::ReportUnhandledException(std::current_exception());
        }
    }
}

void EndWorld(std::uint64_t generation) {
    auto it = Worlds().find(generation);
    if (it == Worlds().end()) return;
    std::unique_ptr<LuaWorld> world = std::move(it->second);
    // Gone from the map before End, so Find gives nullptr to whatever runs during disposal.
    Worlds().erase(it);
    world->End();
}

void EndWorld(script::Env& env) { EndWorld(env.generation()); }

}  // namespace Talvern::Net::Lua
