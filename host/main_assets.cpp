// The asset loading service Lua borrows from Main: loads by key and label, instances, releases.
#include <string>
#include <utility>

#include "engine/content/content_system.h"
#include "engine/media/audio_clip.h"
#include "engine/media/sprite.h"
#include "engine/resources.h"
#include "engine/scene_object.h"
#include "host/context.h"
#include "host/main.h"
#include "host/one_shot.h"
#include "scriptutil/util.h"

namespace host {

using engine::content::AsyncOperationStatus;
using engine::content::OperationHandle;

namespace {

// The validity test comes first, so Status is asked only of a valid handle, and a handle no longer
// valid counts as failed. The callbacks below rely on this before they read a result.
bool Succeeded(const OperationHandle& h) { return h.IsValid() && h.Status() == AsyncOperationStatus::Succeeded; }

}  // namespace

// Registered loads -------------------------------------------------------------------------------------

int64_t Main::RegisterLoad(const OperationHandle& load, script::LuaFunctionRef function, LoadReply reply) {
    int64_t id = scriptutil::Util::GenerateId();
    // Stored before the callback is attached: should the load complete at once, the id handed to
    // Lua already finds its handle in ReleaseLoadHandle.
    _loadHandle[id] = load;
    // The load can finish after this Main is gone, so the callback holds a handle it can test, not
    // a bare this.
    engine::Handle<Main> self(this);
    load.Completed([self, function = std::move(function), id, reply](const OperationHandle& h) mutable {
        // No world: nothing is called and the handle stays registered until the release of all.
        if (!self || !MayCall(*self, function)) return;
        // The outcome is not looked at here: a failed lookup calls the function just as a
        // successful one does, and the id reaches Lua only as the return value.
        if (reply == LoadReply::Nothing) {
            function.Call();
        } else if (!Succeeded(h)) {
            // A failed load stays registered too, so the function gets nil and the id, with which
            // it can still release the handle.
            function.Call(nullptr, id);
        } else if (reply == LoadReply::WrappedResultAndId) {
            // The result becomes the only element of an outer list: where the other loads pass R
            // and the id, this one passes {R} and the id.
            function.Call(engine::Value(engine::Value::List{h.ResultValue()}), id);
        } else {
            function.Call(h.ResultValue(), id);
        }
        // The function is called once and let go, but the handle stays in _loadHandle, which keeps
        // the asset loaded until Lua releases the id or everything is released.
        function.Release();
    });
    return id;
}

int64_t Main::LoadAudio(const std::string& key, script::LuaFunctionRef function) {
    return RegisterLoad(context_->content().LoadAsset(key, engine::AudioClip::StaticType()), std::move(function),
                        LoadReply::ResultAndId);
}

int64_t Main::LoadAtlas(const std::string& key, script::LuaFunctionRef function) {
    return RegisterLoad(context_->content().LoadAsset(key, engine::SpriteAtlas::StaticType()), std::move(function),
                        LoadReply::ResultAndId);
}

int64_t Main::LoadSpriteAsset(const std::string& key, script::LuaFunctionRef function) {
    return RegisterLoad(context_->content().LoadAsset(key, engine::SpriteAsset::StaticType()), std::move(function),
                        LoadReply::ResultAndId);
}

int64_t Main::LoadSprite(const std::string& key, script::LuaFunctionRef function) {
    return RegisterLoad(context_->content().LoadAsset(key, engine::Sprite::StaticType()), std::move(function),
                        LoadReply::ResultAndId);
}

// One key, several sprites: the array load makes the result a list, passed to Lua without the
// outer list the label load adds.
int64_t Main::LoadAllSprites(const std::string& key, script::LuaFunctionRef function) {
    return RegisterLoad(context_->content().LoadAssetArray(key, engine::Sprite::StaticType()), std::move(function),
                        LoadReply::ResultAndId);
}

int64_t Main::LoadObject(const std::string& key, script::LuaFunctionRef function) {
    return RegisterLoad(context_->content().LoadAsset(key, engine::Object::StaticType()), std::move(function),
                        LoadReply::ResultAndId);
}

int64_t Main::LoadObjectArray(const std::string& key, script::LuaFunctionRef function) {
    return RegisterLoad(context_->content().LoadAssetArray(key, engine::Object::StaticType()), std::move(function),
                        LoadReply::ResultAndId);
}

int64_t Main::LoadAudioFromLabel(const std::string& label, script::LuaFunctionRef function) {
    return RegisterLoad(context_->content().LoadAssets({label}, engine::AudioClip::StaticType()), std::move(function),
                        LoadReply::WrappedResultAndId);
}

// Looks up the label's locations and loads no asset; Lua learns only that the lookup has ended.
int64_t Main::LoadAssetFromLabel(const std::string& label, script::LuaFunctionRef function) {
    return RegisterLoad(context_->content().LoadResourceLocationsAsync(label), std::move(function), LoadReply::Nothing);
}

// Instances and unloads -----------------------------------------------------------------------------------

void Main::Instantiate(const std::string& key, engine::Transform* parent, script::LuaFunctionRef function) {
    // Tracked by the content system, so ReleaseInstance can give it back; not registered here.
    auto instance = context_->content().InstantiateAsync(key, parent, false, true);
    engine::Handle<Main> self(this);
    instance.Completed([self, function = std::move(function)](const engine::content::AsyncHandle<engine::SceneObject*>& h) mutable {
        if (!self || !MayCall(*self, function)) return;
        // On failure the function is still called, with no argument, so the script waiting for the
        // instance is not left hanging.
        engine::SceneObject* object = Succeeded(h) ? h.Result() : nullptr;
        if (object)
            function.Call(object);
        else
            function.Call();
        function.Release();
    });
}

void Main::ReleaseInstance(engine::SceneObject* instance) { context_->content().ReleaseInstance(instance); }

void Main::UnloadAsset(engine::Object* asset, script::LuaFunctionRef function) {
    // The unload comes before the test of the function, so the asset goes even when there is
    // nothing to call. The function runs before this method returns.
    engine::Resources::UnloadAsset(asset);
    if (!MayCall(*this, function)) return;
    function.Call();
    function.Release();
}

void Main::UnloadUnusedAssets(script::LuaFunctionRef function) {
    engine::AsyncOperation pass = engine::Resources::UnloadUnusedAssets();
    engine::Handle<Main> self(this);
    pass.Completed([self, function = std::move(function)](const engine::AsyncOperation& op) mutable {
        if (!self || !MayCall(*self, function)) return;
        function.Call(op.isDone());
        function.Release();
    });
}

void Main::UpdateCatLog(script::LuaFunctionRef function) {
    // No list: every catalog that has an update. The handle is released here, not by the system.
    OperationHandle update = context_->content().UpdateCatalogs();
    engine::Handle<Main> self(this);
    update.Completed([self, function = std::move(function)](const OperationHandle& h) mutable {
        // Declared ahead of the test so that its cleanup runs on each way out: Main gone, function
        // not callable, or an error raised by the call.
        ReleaseOnExit release{h, function};
        if (self && MayCall(*self, function)) function.Call(Succeeded(h));
    });
}

// Releases -----------------------------------------------------------------------------------------------

void Main::ReleaseLoadHandle(int64_t id) {
    auto it = _loadHandle.find(id);
    // An unknown id does nothing, so releasing the same id twice is harmless. An entry whose
    // handle is no longer valid stays in the map until the release of all.
    if (it == _loadHandle.end() || !it->second.IsValid()) return;
    // Copied because erase destroys the map's own handle. Erasing before the release means code
    // run by it no longer finds this id.
    OperationHandle handle = it->second;
    _loadHandle.erase(it);
    handle.Release();
}

void Main::ReleaseLoadHandle() {
    // A snapshot: releasing may run code that touches the registry.
    std::vector<OperationHandle> handles;
    for (auto& [id, handle] : _loadHandle) handles.push_back(handle);
    // Emptied before the first release, so a load registered while the handles are being released
    // stays registered and is not lost with the old ones.
    _loadHandle.clear();
    // Validity is tested just before each release, not when the snapshot is taken, as an earlier
    // release in this loop may have changed it.
    for (auto& handle : handles)
        if (handle.IsValid()) handle.Release();
}

}  // namespace host
