/*
 * Ties a component to its scene object: the transform and the name come from the object once there
 * is one, and until then the transform is null and the name is the component's own. A change of
 * the enabled flag reaches the engine only while the object is active. Routines run in the
 * engine's shared list, with this component as the owner they are stopped by.
 */
#include "engine/component.h"

#include "engine/engine.h"
#include "engine/transform.h"

namespace engine {

ENGINE_DEFINE_TYPE(Component, "Component", [](TypeBuilder<Component>& t) {
    t.Property<bool>("enabled", &Component::enabled, &Component::SetEnabled);
    // Typed as Object: the types named here derive from this one or refer back to it.
    t.Property<Handle<Object>>("sceneObject", [](const Component& c) { return Handle<Object>(c.sceneObject()); });
    t.Property<Handle<Object>>("transform", [](const Component& c) { return Handle<Object>(c.transform()); });
})

Component::~Component() = default;

Transform* Component::transform() const { return object_ ? object_->transform() : nullptr; }

const std::string& Component::name() const { return object_ ? object_->name() : Object::name(); }

void Component::SetName(std::string name) {
    if (object_)
        object_->SetName(std::move(name));
    else
        Object::SetName(std::move(name));
}

// Each base hook sets its own bit: 1 here, 2 for LateUpdate, 4 for FixedUpdate.
void Component::Update() { baseHooksCalled_ |= 1u << kUpdate; }
void Component::LateUpdate() { baseHooksCalled_ |= 1u << kLateUpdate; }
void Component::FixedUpdate() { baseHooksCalled_ |= 1u << kFixedUpdate; }

void Component::SetEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    // The flag is already stored, so a change made while detached or inactive is kept, without a
    // hook call.
    if (!object_ || !object_->activeInHierarchy()) return;
    auto& engine = Engine::Current();
    if (enabled) {
        engine.CallEnable(this);
    } else {
        engine.CallDisable(this);
    }
}

RoutineHandle Component::StartRoutine(Routine routine, std::function<void(std::exception_ptr)> onException) {
    return Engine::Current().routines().Start(std::move(routine), this, std::move(onException));
}

void Component::StopAllRoutines() { Engine::Current().routines().StopAll(this); }

}  // namespace engine
