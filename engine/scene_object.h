#pragma once
// A scene object: a name, an active flag, one Transform and an ordered list of components.
// Objects are owned by the engine; hold them through Handle<SceneObject> across frames.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/object.h"
#include "engine/type_registry.h"

namespace engine {

class Component;
class Transform;
class Scene;

class SceneObject : public Object {
    ENGINE_TYPE(SceneObject, Object)
public:
    // A new active object under parent (or a root of the active scene). transform replaces the plain
    // Transform, e.g. with a UI rectangle.
    static SceneObject* Create(std::string name, Transform* parent = nullptr,
                               std::unique_ptr<Transform> transform = nullptr);
    // The first active object with this name in the loaded scenes; a name with "/" is a path from a root.
    static SceneObject* Find(std::string_view nameOrPath);

    ~SceneObject() override;

    Transform* transform() const { return transform_; }
    SceneObject* parentObject() const;
    Scene* scene() const;

    bool activeSelf() const { return activeSelf_; }
    bool activeInHierarchy() const { return activeInHierarchy_; }
    void SetActive(bool active);

    std::string tag = "Untagged";
    int layer = 0;

    template <typename T, typename... Args>
    T* AddComponent(Args&&... args);
    // The first component of a kind, enabled or not.
    template <typename T>
    T* GetComponent() const;
    Component* GetComponent(const TypeInfo& type) const;
    template <typename T>
    std::vector<T*> GetComponents() const;
    // Depth-first pre-order over this object and its descendants.
    template <typename T>
    T* GetComponentInChildren(bool includeInactive = false) const;
    template <typename T>
    std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const;
    template <typename T>
    T* GetComponentInParent() const;

    const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

    // A descendant by name or path ("Panel/Title"); nullptr when missing.
    SceneObject* FindChild(std::string_view path) const;
    // This object and every descendant, depth-first pre-order.
    void CollectSubtree(std::vector<SceneObject*>& out, bool includeInactive = true);

private:
    friend class Engine;
    friend class Transform;
    friend class Component;
    friend Component* detail::AddComponentOf(SceneObject&, std::unique_ptr<Component>);
    SceneObject() = default;
    void RefreshActive();
    void RemoveComponent(Component* c);

    Transform* transform_ = nullptr;
    Scene* scene_ = nullptr;  // set on roots; descendants ask their root
    bool activeSelf_ = true;
    bool activeInHierarchy_ = false;
    std::vector<std::unique_ptr<Component>> components_;
};

// A set of root objects. The engine has an active scene and a scene of objects kept across loads.
class Scene {
public:
    explicit Scene(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    const std::vector<SceneObject*>& rootObjects() const { return roots_; }

private:
    friend class Engine;
    friend class SceneObject;
    friend class Transform;
    std::string name_;
    std::vector<SceneObject*> roots_;
};

}  // namespace engine

#include "engine/component.h"
#include "engine/transform.h"

namespace engine {

template <typename T, typename... Args>
T* SceneObject::AddComponent(Args&&... args) {
    auto c = std::make_unique<T>(std::forward<Args>(args)...);
    return static_cast<T*>(detail::AddComponentOf(*this, std::move(c)));
}

template <typename T>
T* SceneObject::GetComponent() const {
    for (auto& c : components_)
        if (auto* t = dynamic_cast<T*>(c.get())) return t;
    return nullptr;
}

template <typename T>
std::vector<T*> SceneObject::GetComponents() const {
    std::vector<T*> out;
    for (auto& c : components_)
        if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
    return out;
}

template <typename T>
T* SceneObject::GetComponentInChildren(bool includeInactive) const {
    std::vector<SceneObject*> all;
    const_cast<SceneObject*>(this)->CollectSubtree(all, includeInactive);
    for (auto* o : all)
        if (auto* t = o->GetComponent<T>()) return t;
    return nullptr;
}

template <typename T>
std::vector<T*> SceneObject::GetComponentsInChildren(bool includeInactive) const {
    std::vector<SceneObject*> all;
    const_cast<SceneObject*>(this)->CollectSubtree(all, includeInactive);
    std::vector<T*> out;
    for (auto* o : all)
        for (auto* t : o->GetComponents<T>()) out.push_back(t);
    return out;
}

template <typename T>
T* SceneObject::GetComponentInParent() const {
    for (const SceneObject* o = this; o; o = o->parentObject())
        if (auto* c = o->GetComponent<T>()) return c;
    return nullptr;
}

}  // namespace engine
