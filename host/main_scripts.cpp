// Script and protocol loading for Lua: scripts from content into the store, protocol descriptions to Lua.
#include <memory>
#include <string>
#include <utility>

#include "engine/content/content_system.h"
#include "engine/content/data_asset.h"
#include "engine/log.h"
#include "host/context.h"
#include "host/main.h"
#include "host/one_shot.h"

namespace host {

using engine::DataAsset;
using engine::content::AsyncHandle;
using engine::content::AsyncOperationStatus;
using engine::content::OperationHandle;

namespace {

template <typename T>
bool Succeeded(const AsyncHandle<T>& h) {
    return h.IsValid() && h.Status() == AsyncOperationStatus::Succeeded;
}

}  // namespace

void Main::LoadLuaFromKey(const std::string& key, script::LuaFunctionRef function) {
    auto load = context_->content().LoadAssetAsync<DataAsset>(key);
    engine::Handle<Main> self(this);
    load.Completed([self, key, function = std::move(function)](const AsyncHandle<DataAsset*>& h) mutable {
        ReleaseOnExit release{OperationHandle(h), function};
        if (self && LuaWorldExists(*self)) {
            DataAsset* asset = Succeeded(h) ? h.Result() : nullptr;
            if (asset) self->LoadLua(script::MakeBytes(asset->Data()), key);
            if (LiveFunction(function)) function.Call(key, asset != nullptr);
        }
    });
}

void Main::LoadLuaFromLabel(const std::string& label, script::LuaFunctionRef function) {
    StartRoutine(LoadLuaFromLabelRoutine(label, std::move(function)));
}

engine::Routine Main::LoadLuaFromLabelRoutine(std::string label, script::LuaFunctionRef function) {
    auto& content = context_->content();
    // The label's locations first.
    auto lookup = content.LoadResourceLocationsAsync(label);
    co_await engine::WaitFor(lookup);
    if (lookup.Status() != AsyncOperationStatus::Succeeded) {
        // No list to walk: nothing is called.
        engine::LogError("LoadLuaFromLabel {}: {}", label, lookup.OperationException());
        function.Release();
        lookup.Release();
        co_return;
    }

    // One load per DataAsset location, counted; their completions run with or without a Lua world.
    struct Pending {
        int32_t count = 0;
        bool success = true;
    };
    auto pending = std::make_shared<Pending>();
    engine::Handle<Main> self(this);
    for (const engine::content::LocationPtr& location : lookup.Result()) {
        if (!location || location->ResourceType != DataAsset::StaticType().name()) continue;
        ++pending->count;
        std::string key = location->PrimaryKey;
        auto load = content.LoadAssetAsync<DataAsset>(key);
        load.Completed([self, pending, key](const AsyncHandle<DataAsset*>& h) {
            // Stored while Main lives; a failed load marks the whole label as failed.
            --pending->count;
            DataAsset* asset = Succeeded(h) ? h.Result() : nullptr;
            if (asset && self)
                self->LoadLua(script::MakeBytes(asset->Data()), key);
            else if (!asset)
                pending->success = false;
            h.Release();
        });
    }

    // Until every load has completed; the first look comes before any wait.
    while (pending->count > 0) co_await engine::NextFrame();

    // Whether all succeeded, to Lua while its world is alive, then the lookup goes.
    ReleaseOnExit release{OperationHandle(lookup), function};
    if (MayCall(*this, function)) function.Call(pending->success);
}

void Main::LoadProtoFromLabel(const std::string& label, script::LuaFunctionRef function) {
    auto load = context_->content().LoadAssetsAsync<DataAsset>(label);
    load.Completed([function = std::move(function)](const AsyncHandle<std::vector<DataAsset*>>& h) mutable {
        // The assets go after the call: Lua reads their bytes during it.
        ReleaseOnExit release{OperationHandle(h), function};
        // No test for a Lua world; a function of a disposed one is dropped unheard.
        if (Succeeded(h) && LiveFunction(function)) function.Call(h.ResultValue());
    });
}

}  // namespace host
