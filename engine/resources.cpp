/*
 * Checks what callers ask to unload and reports when an unload is done, without freeing memory
 * itself. UnloadUnusedAssets returns an operation whose Finish is queued on the main thread;
 * Finish then runs the callbacks that Completed collected.
 */
#include "engine/resources.h"

#include "engine/component.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/scene_object.h"

namespace engine {

AsyncOperation::AsyncOperation() : state_(std::make_shared<State>()) {}

void AsyncOperation::Completed(std::function<void(const AsyncOperation&)> callback) const {
    if (!callback) return;
    if (state_->done) return callback(*this);
    state_->callbacks.push_back(std::move(callback));
}

void AsyncOperation::Finish() const {
    if (state_->done) return;
    state_->done = true;
    // Moved out first, so a callback that calls Completed again runs the new one at once and
    // leaves the list being iterated alone.
    auto callbacks = std::move(state_->callbacks);
    state_->callbacks.clear();
    for (auto& callback : callbacks) callback(*this);
}

bool Resources::UnloadAsset(Object* asset) {
    if (!asset) {
        LogError("UnloadAsset: no asset given");
        return false;
    }
    if (dynamic_cast<SceneObject*>(asset) || dynamic_cast<Component*>(asset)) {
        LogError("UnloadAsset: {} is a scene object or a component, not an asset", asset->name());
        return false;
    }
    return true;
}

AsyncOperation Resources::UnloadUnusedAssets() {
    AsyncOperation operation;
    // The captured copy shares the state, so callbacks still fire when the caller drops its own
    // copy.
    Engine::Current().mainThread().Post([operation] { operation.Finish(); });
    return operation;
}

}  // namespace engine
