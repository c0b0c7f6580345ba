/*
 * Implements the object side of the scene tree and registers it for scripts and templates. The
 * hierarchy itself lives in the transforms: parent, scene and subtree queries go through
 * transform_ and come back to objects by sceneObject(). Creation, lookup by name, activation and
 * attaching components are passed on to the current Engine, while component lookup and removal
 * work directly on components_.
 */
#include "engine/scene_object.h"

#include <stdexcept>

#include "engine/engine.h"

namespace engine {

ENGINE_DEFINE_TYPE(SceneObject, "SceneObject", [](TypeBuilder<SceneObject>& t) {
    // Components by their registered type name, as templates and scripts know them.
    t.Method("GetComponent", [](SceneObject& o, const std::string& typeName) -> Component* {
        const TypeInfo* type = TypeRegistry::Instance().Find(typeName);
        // An unknown type name gives null, just like a missing component; AddComponent below
        // throws for it instead.
        return type ? o.GetComponent(*type) : nullptr;
    });
    t.Method("AddComponent", [](SceneObject& o, const std::string& typeName) -> Component* {
        const TypeInfo* type = TypeRegistry::Instance().Find(typeName);
        if (!type || !type->IsComponent()) throw std::invalid_argument("no component type '" + typeName + "'");
        if (!type->CanAdd()) throw std::invalid_argument("a " + typeName + " cannot be added");
        return type->AddTo(o);
    });
    t.Method("SetActive", &SceneObject::SetActive);
    t.Property<std::string>("name", [](const SceneObject& o) { return o.name(); },
                            [](SceneObject& o, std::string n) { o.SetName(std::move(n)); });
    t.Property<bool>("activeSelf", &SceneObject::activeSelf);
    t.Property<bool>("activeInHierarchy", &SceneObject::activeInHierarchy);
    // Typed as Object: naming Transform here would describe it while its base is still being described.
    t.Property<Handle<Object>>("transform", [](const SceneObject& o) { return Handle<Object>(o.transform()); });
})

SceneObject* SceneObject::Create(std::string name, Transform* parent, std::unique_ptr<Transform> transform) {
    return Engine::Current().CreateObject(std::move(name), parent, std::move(transform));
}

SceneObject* SceneObject::Find(std::string_view nameOrPath) { return Engine::Current().Find(nameOrPath); }

SceneObject::~SceneObject() = default;

SceneObject* SceneObject::parentObject() const {
    Transform* p = transform_ ? transform_->parent() : nullptr;
    return p ? p->sceneObject() : nullptr;
}

// Climbs to the root first, because scene_ is null on descendants.
Scene* SceneObject::scene() const {
    const SceneObject* o = this;
    while (SceneObject* p = o->parentObject()) o = p;
    return o->scene_;
}

void SceneObject::SetActive(bool active) {
    if (activeSelf_ == active) return;
    // Set before RefreshActive, which is left to bring the effective state in line with the new
    // flag.
    activeSelf_ = active;
    RefreshActive();
}

void SceneObject::RefreshActive() { Engine::Current().RefreshActive(this); }

Component* SceneObject::GetComponent(const TypeInfo& type) const {
    for (auto& c : components_)
        if (type.IsInstance(c.get())) return c.get();
    return nullptr;
}

SceneObject* SceneObject::FindChild(std::string_view path) const {
    Transform* t = transform_ ? transform_->Find(path) : nullptr;
    return t ? t->sceneObject() : nullptr;
}

void SceneObject::CollectSubtree(std::vector<SceneObject*>& out, bool includeInactive) {
    // An inactive object cuts off its whole subtree, so its descendants are not visited at all.
    if (!includeInactive && !activeInHierarchy_) return;
    out.push_back(this);
    // Needs transform_ to be set, unlike parentObject and FindChild, which accept an object
    // without one.
    for (Transform* c : transform_->children()) c->sceneObject()->CollectSubtree(out, includeInactive);
}

void SceneObject::RemoveComponent(Component* c) {
    for (auto it = components_.begin(); it != components_.end(); ++it)
        if (it->get() == c) {
            // Erasing destroys the component and invalidates the iterator, hence the immediate
            // return. A component that is not in the list is ignored.
            components_.erase(it);
            return;
        }
}

namespace detail {
Component* AddComponentOf(SceneObject& object, std::unique_ptr<Component> component) {
    // The cast also catches classes derived from Transform. The first transform passes, as
    // transform_ is still null then; a rejected one is destroyed with its unique_ptr.
    if (auto* t = dynamic_cast<Transform*>(component.get()); t && object.transform_)
        throw std::logic_error("a scene object has exactly one transform");
    return Engine::Current().AttachComponent(object, std::move(component));
}
}  // namespace detail

}  // namespace engine
