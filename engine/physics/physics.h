#pragma once
// Contacts between colliders, found at every fixed step (the engine's Physics phase). A pair counts when
// its colliders are enabled on active objects, overlap, and at least one of the two objects has a
// Rigidbody; a pair with a trigger collider is a trigger contact, any other a collision. Each step sends
// begin, stay (every step while it lasts) and end messages to every enabled ContactHandler component of
// both objects, collisions and triggers apart, each side seeing the other's collider. A pair also ends
// when one of its colliders is disabled or its object deactivated; when one of the two is gone already,
// neither side gets that end message. Shapes are placed by position and scale; rotation is not taken into account.
// Tests may hold a contact between two colliders without any geometry (AddContact). Main thread only.

#include <map>
#include <utility>
#include <vector>

#include "engine/component.h"
#include "engine/math.h"
#include "engine/object.h"

namespace engine {

class Engine;
class Collider;

struct ContactPoint {
    Vector3 point;
    Vector3 normal;  // from the other collider towards this one
};

// One side of a collision, as its receiver sees it: the other collider and where they touch. It lives
// for the messages of one step.
class Collision : public Object {
    ENGINE_TYPE(Collision, Object)
public:
    Collider* collider() const { return collider_.get(); }
    SceneObject* gameObject() const;
    Transform* transform() const;
    const std::vector<ContactPoint>& contacts() const { return contacts_; }
    int contactCount() const { return static_cast<int>(contacts_.size()); }
    Vector3 contactPoint() const { return contacts_.empty() ? Vector3{} : contacts_.front().point; }

private:
    friend class Physics;
    Handle<Collider> collider_;
    std::vector<ContactPoint> contacts_;
};

// Components that want contact messages derive from this and override what they need.
struct ContactHandler {
    virtual ~ContactHandler() = default;
    virtual void OnCollisionEnter(Collision&) {}
    virtual void OnCollisionStay(Collision&) {}
    virtual void OnCollisionExit(Collision&) {}
    virtual void OnTriggerEnter(Collider&) {}
    virtual void OnTriggerStay(Collider&) {}
    virtual void OnTriggerExit(Collider&) {}
};

class Rigidbody : public Component {
    ENGINE_TYPE(Rigidbody, Component)
public:
    bool isKinematic = false;
    bool useGravity = true;
};

class Collider : public Component {
    ENGINE_TYPE(Collider, Component)
public:
    bool isTrigger = false;
    Vector3 center;

    Rigidbody* attachedRigidbody() const;
    // Whether the two shapes overlap; point is where (on this collider's side) and normal points from
    // other towards this.
    bool Overlaps(const Collider& other, Vector3& point, Vector3& normal) const;

protected:
    void Awake() override;

    struct Shape {
        bool sphere = false;
        Vector3 center;   // world
        Vector3 extents;  // boxes: half sizes in world units
        float radius = 0;
    };
    virtual Shape WorldShape() const = 0;
};

class BoxCollider : public Collider {
    ENGINE_TYPE(BoxCollider, Collider)
public:
    Vector3 size{1, 1, 1};

protected:
    Shape WorldShape() const override;
};

class SphereCollider : public Collider {
    ENGINE_TYPE(SphereCollider, Collider)
public:
    float radius = 0.5f;

protected:
    Shape WorldShape() const override;
};

// Registers the collider, rigid body and collision types with the engine type registry.
void RegisterPhysicsTypes();

// The contacts of one engine. Reach it through Physics::Current().
class Physics {
public:
    explicit Physics(Engine& engine);
    ~Physics();
    Physics(const Physics&) = delete;
    Physics& operator=(const Physics&) = delete;
    static Physics& Current();

    // A contact that holds, whatever the shapes say, until RemoveContact (the Rigidbody rule still applies).
    void AddContact(Collider& a, Collider& b, Vector3 point);
    void RemoveContact(Collider& a, Collider& b);

    // One step: finds the pairs and sends the messages (the Physics phase does it every fixed step).
    void Step();

    // Pairs touching after the last step.
    int ContactCount() const { return static_cast<int>(touching_.size()); }

private:
    friend class Collider;
    using Key = std::pair<int32_t, int32_t>;  // instance ids, lower first
    struct Pair {
        Handle<Collider> a, b;
        Vector3 point;
        bool trigger = false;
    };
    static Key KeyOf(const Collider& a, const Collider& b);
    void Send(const Pair& pair, int phase);
    void Register(Collider* c) { colliders_.emplace_back(c); }

    Engine& engine_;
    int phaseToken_;
    std::vector<Handle<Collider>> colliders_;
    std::map<Key, Pair> touching_;
    std::map<Key, Pair> injected_;
};

}  // namespace engine
