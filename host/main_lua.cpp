// The Lua world of Main: creating it, its globals and module loader, the script store and the entry script.
#include <string>
#include <string_view>
#include <unordered_set>

#include "engine/content/data_asset.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/media/audio_source.h"
#include "engine/ordered_map.h"
#include "engine/scene_object.h"
#include "engine/ui/camera.h"
#include "engine/ui/canvas.h"
#include "engine/web/curl_library.h"
#include "host/context.h"
#include "host/main.h"
#include "host/main_bind.h"
#include "host/test_log.h"
#include "host/update_game.h"
#include "netclient/network.h"
#include "script/chunk_cache.h"
#include "script/env.h"
#include "scriptutil/timer_manager.h"
#include "scriptutil/util.h"
#include "services/sdk_util.h"
#include "view/id_button.h"

namespace host {

using engine::content::AsyncOperationStatus;
using engine::content::LocationPtr;

engine::RoutineHandle Main::Init() {
    // A start-up still on its way belongs to the world this Init replaces.
    initRoutine_.Stop();
    initRoutine_ = StartRoutine(InitRoutine());
    return initRoutine_;
}

std::vector<LocationPtr> Main::ChooseScriptLocations(const std::vector<LocationPtr>& answer) {
    // Keyed by id: an id already in the table is skipped, whatever its type. The ids are views into the
    // answer's locations, which outlive the table.
    std::unordered_set<std::string_view> seen;
    seen.reserve(answer.size());
    std::vector<LocationPtr> chosen;
    for (const LocationPtr& location : answer) {
        if (!location || location->ResourceType != engine::DataAsset::StaticType().name()) continue;
        if (seen.insert(location->InternalId).second) chosen.push_back(location);
    }
    return chosen;
}

engine::Routine Main::InitRoutine() {
    auto& content = context_->content();

    // An Init over a live world (Lua asking for UpdateEnd, say) first lets go of it as a restart does.
    if (luaState_ && !luaState_->IsDisposed()) ReleaseWorld();
    // A new world, known to the log console and the SDK relays, with the bindings in it.
    luaState_ = std::make_shared<script::Env>();
    luaStateView_ = std::make_shared<WorldView>(WorldView{luaState_});
    if (UILog) UILog->LuaState = luaState_;
    services::SDKUtil::LuaState = luaState_;
    view::IDButton::SetLuaWorld(luaState_);
    Bind(*luaState_);
    if (!chunkCache_) {
        const auto& data = context_->engine().application().persistentDataPath();
        chunkCache_ = std::make_shared<script::ChunkCache>(data.empty() ? data : data / "lua_chunks.bin");
    }
    luaState_->SetChunkCache(chunkCache_);

    // The published globals and the searcher of stored scripts (the built-in modules are in every world
    // from its creation).
    PublishGlobals();
    InstallStoreSearcher();

    // The start-up scripts' locations: one per script id.
    engine::LogInfo("加载 SuperRes Lua..");
    auto locations = content.LoadResourceLocationsAsync(kScriptLabel);
    co_await engine::WaitFor(locations);
    std::vector<LocationPtr> chosen = ChooseScriptLocations(locations.Result());

    // Into the script store. Every load starts before the first completes. A failed load counts down too, so start-up never
    // waits for ever.
    for (const LocationPtr& location : chosen) {
        ++_loadTotalCount;
        std::string key = location->PrimaryKey;
        auto load = content.LoadAssetAsync<engine::DataAsset>(key);
        engine::Handle<Main> self(this);
        load.Completed([self, key](const engine::content::AsyncHandle<engine::DataAsset*>& h) {
            if (!self) return;
            if (engine::DataAsset* asset = h.Result()) {
                self->_luas[key] = script::MakeBytes(asset->Data());
            } else {
                engine::LogError("start-up script {} did not load: {}", key, h.OperationException());
            }
            h.Release();
            --self->_loadTotalCount;
        });
    }

    // Once every script is stored (or failed), the UI root.
    locations.Release();
    while (_loadTotalCount > 0) co_await engine::NextFrame();

    engine::LogInfo("初始化Main");
    engine::Transform* parent = Canvas ? Canvas->transform() : nullptr;
    auto root = content.InstantiateAsync(kUiRootKey, parent, false, true);
    IsLoading = false;
    engine::Handle<Main> self(this);
    root.Completed([self](const engine::content::AsyncHandle<engine::SceneObject*>& h) {
        if (self) self->OnUiRootReady(h);
    });
}

// The UI root is registered, published to Lua with the update screen, and the entry script runs.
void Main::OnUiRootReady(const engine::content::AsyncHandle<engine::SceneObject*>& handle) {
    // Start-up is over when this returns, however it went: a libcurl load held back for it may start.
    struct EndDeferral {
        ~EndDeferral() { engine::web::EndCurlDeferral(); }
    } endDeferral;
    engine::SceneObject* root = handle.Result();
    if (!root) {
        engine::LogError("UI root {} did not instantiate: {}", kUiRootKey, handle.OperationException());
        return;
    }
    _loadHandle[scriptutil::Util::GenerateId()] = handle;
    UIRoot = engine::Handle<engine::SceneObject>(root);
    if (!luaState_ || luaState_->IsDisposed()) return;
    script::Env& env = *luaState_;
    env.SetGlobal("Updateobj", ResourcesUpdate ? ResourcesUpdate->sceneObject() : nullptr);
    env.SetGlobal("GameUpdate", ResourcesUpdate.get());
    env.SetGlobal("UIRoot", root);
    try {
        DoLua(kEntryScriptKey);
    } catch (const script::Error& e) {
        // The entry script's error ends start-up here: SetDeltaTime is not read back.
        startupOutcome_.entryRaised = true;
        engine::LogError("{}", e.what());
        // What compiled before the error is kept all the same.
        StartRoutine(SaveCompiledScripts(luaState_));
        return;
    }
    // The entry script may have replaced the world: luaState_, not env.
    StartRoutine(SaveCompiledScripts(luaState_));
    startupOutcome_.entryRan = true;
    _setDeltaTime = env.GetGlobalFunction("SetDeltaTime");
    engine::LogInfo("InitEnd---------------------------------------");
}

engine::Routine Main::SaveCompiledScripts(std::weak_ptr<script::Env> world) {
    for (;;) {
        std::shared_ptr<script::Env> env = world.lock();
        if (!env || env->SaveChunks(kChunksDumpedPerFrame)) co_return;
        env.reset();
        co_await engine::NextFrame();
    }
}

void Main::PublishGlobals() {
    script::Env& env = *luaState_;
    env.SetGlobal("Main", this);
    env.SetGlobal("Net", netclient::NetWork::Instance());
    env.SetGlobal("Timer", Timer.get());
    env.SetGlobal("UIAudio", UIAudio.get());
    env.SetGlobal("UIEffectAudio", UIEffectAudio.get());
    env.SetGlobal("UICamera", UICamera.get());
}

void Main::InstallStoreSearcher() {
    // Exact keys: the name is never changed, so "a/B.lua" and "a\\b.lua" are other scripts.
    engine::Handle<Main> self(this);
    luaState_->SetStoreSearcher([self](const std::string& key) -> script::Bytes {
        if (!self) return nullptr;
        auto it = self->_luas.find(key);
        return it == self->_luas.end() ? nullptr : it->second;
    });
}

void Main::LoadLua(script::Bytes bytes, const std::string& path) { _luas[path] = std::move(bytes); }

bool Main::ExistLua(const std::string& path) const { return _luas.count(path) != 0; }

std::optional<std::string_view> Main::StoredLua(const std::string& path) const {
    auto it = _luas.find(path);
    if (it == _luas.end()) return std::nullopt;
    const script::Bytes& bytes = it->second;
    if (!bytes) return std::string_view();
    return std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

bool Main::DoLua(const std::string& path) {
    auto stored = StoredLua(path);
    if (!stored || !luaState_) return false;
    luaState_->ExecuteCached(*stored, "@" + path);
    return true;
}

}  // namespace host
