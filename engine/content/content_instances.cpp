// The content system's instances: templates instantiated into the scene, tracked until their release.
#include "engine/content/content_records.h"
#include "engine/content/template.h"
#include "engine/engine.h"
#include "engine/scene_object.h"

namespace engine::content {

// Loads the template, builds the instance and ties both to the operation: releasing it destroys
// the instance and gives the asset back. Each failure after the asset is acquired must release it
// before returning.
AsyncHandle<SceneObject*> ContentSystem::InstantiateAsync(const std::string& key, Transform* parent,
                                                          bool worldPositionStays, bool trackHandle) {
    auto op = NewOperation("Instantiate " + key);
    // The parent may be destroyed while the asset loads. The handle then comes back empty, and
    // hadParent tells that case from a call that asked for no parent.
    Handle<Transform> parentHandle(parent);
    bool hadParent = parent != nullptr;
    Start(op, [this, op, key, parentHandle, hadParent, worldPositionStays, trackHandle] {
        const CatalogEntry* entry = catalog_->FindEntry(key);
        if (!entry) return Fail(op, "no asset at key " + key);
        // The cast to Template below relies on this check.
        if (entry->type != "Template") return Fail(op, "asset " + key + " is a " + entry->type + ", not a Template");
        AcquireAsset(*entry, {}, [=, this](Asset* a, const std::string& error) {
            if (!a) return Fail(op, error);
            auto* tpl = static_cast<Template*>(Pick(a, Template::StaticType()));
            if (hadParent && !parentHandle) {
                ReleaseAsset(a);
                return Fail(op, "the parent of " + key + " is gone");
            }
            SceneObject* instance = nullptr;
            try {
                instance = tpl->Instantiate(parentHandle.get(), worldPositionStays);
            } catch (const std::exception& e) {
                ReleaseAsset(a);
                return Fail(op, e.what());
            }
            // The scene may destroy the instance before the release; the handle is then empty and
            // Destroy is skipped. The id is read now because the object may be gone later.
            Handle<SceneObject> held(instance);
            int32_t instanceId = instance->GetInstanceID();
            // Entered before Succeed, so code that runs on completion can already pass the
            // instance to ReleaseInstance.
            if (trackHandle) instances_[instanceId] = op;
            Succeed(op, Value(static_cast<Object*>(instance)), {}, [this, a, held, instanceId] {
                instances_.erase(instanceId);
                // The instance goes before the asset it was made from.
                if (SceneObject* o = held.get()) engine_.Destroy(o);
                ReleaseAsset(a);
            });
        });
    });
    return AsyncHandle<SceneObject*>(op);
}

// Releases a tracked instance through its operation. It returns false for null, for an instance
// made without trackHandle and for an operation that is no longer valid.
bool ContentSystem::ReleaseInstance(SceneObject* instance) {
    if (!instance) return false;
    auto it = instances_.find(instance->GetInstanceID());
    if (it == instances_.end()) return false;
    // A copy of the pointer, because erasing the entry drops the map's own hold on the operation.
    // The cleanup closure erases the same id again, which then does nothing.
    std::shared_ptr<detail::Operation> op = it->second;
    instances_.erase(it);
    if (!op->valid) return false;
    ReleaseOperation(*op);
    return true;
}

}  // namespace engine::content
