#pragma once
// A component: behaviour attached to a scene object. The frame calls its hooks in this order:
// Awake (when its object is first active), OnEnable, Start (before its first Update), then every frame
// FixedUpdate (per fixed step), Update, LateUpdate; OnDisable when disabled or deactivated, OnDestroy when
// destroyed. Updates run only while the component is enabled and its object is active in the hierarchy.

#include <exception>
#include <functional>
#include <vector>

#include "engine/object.h"
#include "engine/routine.h"
#include "engine/type_registry.h"

namespace engine {

class SceneObject;
class Transform;

class Component : public Object {
    ENGINE_TYPE(Component, Object)
public:
    Component() = default;
    ~Component() override;

    SceneObject* sceneObject() const { return object_; }
    Transform* transform() const;
    const std::string& name() const override;
    void SetName(std::string name) override;

    bool enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    bool isActiveAndEnabled() const { return enabled_ && objectActive_; }

    template <typename T>
    T* GetComponent() const;

    // Routines owned by this component: they stop when it is destroyed.
    RoutineHandle StartRoutine(Routine routine, std::function<void(std::exception_ptr)> onException = nullptr);
    void StopAllRoutines();

    virtual void Awake() {}
    virtual void OnEnable() {}
    virtual void Start() {}
    // The base versions of the three per-frame hooks take the component off that hook's list, so only
    // components that override a hook are ticked. An override must not call these base versions.
    virtual void Update();
    virtual void LateUpdate();
    virtual void FixedUpdate();
    virtual void OnDisable() {}
    virtual void OnDestroy() {}
    virtual void OnApplicationPause(bool /*paused*/) {}
    virtual void OnApplicationQuit() {}

    bool started() const { return started_; }
    bool awoken() const { return awoken_; }

private:
    friend class SceneObject;
    friend class Engine;
    friend Component* detail::AddComponentOf(SceneObject&, std::unique_ptr<Component>);
    enum Hook { kUpdate, kLateUpdate, kFixedUpdate, kStart, kHookCount };
    SceneObject* object_ = nullptr;
    bool enabled_ = true;
    bool objectActive_ = false;  // mirrors the object's activeInHierarchy
    bool awoken_ = false;
    bool started_ = false;
    bool enableNotified_ = false;  // OnEnable was called without a matching OnDisable
    uint8_t baseHooksCalled_ = 0;  // bit per Hook whose base version ran
    int slots_[kHookCount] = {-1, -1, -1, -1};  // index in the engine's per-hook lists
};

}  // namespace engine

#include "engine/scene_object.h"

namespace engine {
template <typename T>
T* Component::GetComponent() const {
    return object_ ? object_->GetComponent<T>() : nullptr;
}
}  // namespace engine
