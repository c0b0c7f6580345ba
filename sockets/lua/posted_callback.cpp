/*
 * Remembers which Lua function each provider callback was given, and copies segment bytes for
 * posting. AssignCallback records the callback here but leaves the strong reference in the
 * delegate's handler, so a getter finds the function only while that handler lives.
 */
#include "sockets/lua/posted_callback.h"

#include <map>
#include <stdexcept>

#include "engine/engine.h"

namespace Talvern::Net::Lua {
namespace {

// Main thread only. Weak: a provider's callbacks go with the provider.
std::map<std::pair<const void*, std::string>, std::weak_ptr<PostedCallback>>& Assigned() {
    static std::map<std::pair<const void*, std::string>, std::weak_ptr<PostedCallback>> map;
    return map;
}

}  // namespace

engine::MainThreadQueue& MainThreadQueueForLua() {
    engine::Engine* e = engine::Engine::TryCurrent();
    if (!e) throw std::logic_error("socket callbacks from Lua need an engine to deliver them on the main thread");
    return e->mainThread();
}

// Returns the same object when there is no data or buffer to copy; otherwise a view at offset 4
// with size 3 becomes a 3-byte array at offset 0.
std::shared_ptr<SegmentToken> CopySegmentBytes(const std::shared_ptr<SegmentToken>& segment) {
    if (!segment || !segment->Data || !segment->Data->buffer) return segment;
    const auto& d = *segment->Data;
    segment->Data->Validate();
    auto bytes = MakeByteArray(std::vector<std::uint8_t>(d.buffer->begin() + d.offset, d.buffer->begin() + d.offset + d.size));
    return std::make_shared<SegmentToken>(segment->sToken, bytes, 0, d.size);
}

script::LuaFunctionRef AssignedFunction(const void* provider, const std::string& name) {
    auto& map = Assigned();
    auto it = map.find({provider, name});
    if (it == map.end()) return {};
    if (auto callback = it->second.lock()) return callback->function();
    // Expired: the handler is gone, so a later provider at the same address must not inherit the
    // entry.
    map.erase(it);
    return {};
}

void RememberFunction(const void* provider, const std::string& name, const std::shared_ptr<PostedCallback>& callback) {
    auto& map = Assigned();
    // Drop what expired, so the map stays as small as the live callbacks.
    for (auto it = map.begin(); it != map.end();) it = it->second.expired() ? map.erase(it) : std::next(it);
    if (callback)
        map[{provider, name}] = callback;
    else
        map.erase({provider, name});
}

}  // namespace Talvern::Net::Lua
