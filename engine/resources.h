#pragma once
// The engine's unloads of assets from memory. Main thread only.
//
// An asset here is an engine object that is neither a scene object nor a component: what the content
// system loaded, which it frees once the last handle holding it is released, and objects that Lua made,
// which go with their Lua value. Nothing keeps a second copy of an asset's data, so there is nothing
// more to free: these calls check what they are given and complete on the schedule callers expect (the
// single unload at once, the pass over unused assets in the next frame), and every asset stays usable.

#include <functional>
#include <memory>
#include <vector>

namespace engine {

class Object;

// An asynchronous engine operation; copies share one state.
class AsyncOperation {
public:
    AsyncOperation();
    bool isDone() const { return state_->done; }
    // Called once when the operation is done; at once when it already is.
    void Completed(std::function<void(const AsyncOperation&)> callback) const;
    // Used by the operation's owner.
    void Finish() const;

private:
    struct State {
        bool done = false;
        std::vector<std::function<void(const AsyncOperation&)>> callbacks;
    };
    std::shared_ptr<State> state_;
};

class Resources {
public:
    // False, with an error logged, for what is not an asset: nothing, a scene object or a component.
    static bool UnloadAsset(Object* asset);
    // Done in the next frame, when the main-thread queue is drained.
    static AsyncOperation UnloadUnusedAssets();
};

}  // namespace engine
