#pragma once
// Contact messages of 3D physics, as components receive them: a component that wants them derives from
// ContactHandler and overrides what it needs. A collision message carries the Collision record (the other
// collider, as the receiver sees it); a trigger message the other Collider. This holds only the message
// side; finding contacts is the physics step's business, and until it exists DeliverContact is how
// messages reach an object. Main thread only.

#include "engine/component.h"
#include "engine/object.h"

namespace engine {

class Collider : public Component {
    ENGINE_TYPE(Collider, Component)
public:
    bool isTrigger = false;
};

// One side of a collision: the collider on the other side.
class Collision : public Object {
    ENGINE_TYPE(Collision, Object)
public:
    Collision() = default;
    explicit Collision(Collider* other) : collider_(other) {}
    Collider* collider() const { return collider_.get(); }
    SceneObject* gameObject() const { return collider_ ? collider_->sceneObject() : nullptr; }

private:
    Handle<Collider> collider_;
};

struct ContactHandler {
    virtual ~ContactHandler() = default;
    virtual void OnCollisionEnter(Collision&) {}
    virtual void OnCollisionStay(Collision&) {}
    virtual void OnCollisionExit(Collision&) {}
    virtual void OnTriggerEnter(Collider&) {}
    virtual void OnTriggerStay(Collider&) {}
    virtual void OnTriggerExit(Collider&) {}
};

enum class ContactMessage { CollisionEnter, CollisionStay, CollisionExit, TriggerEnter, TriggerStay, TriggerExit };

// Sends one message to every enabled ContactHandler component of an active object. Collision messages
// need collision, trigger messages other. An exception from a handler is reported in the log and the
// other handlers still run.
void DeliverContact(SceneObject& to, ContactMessage message, Collision* collision, Collider* other);

}  // namespace engine
