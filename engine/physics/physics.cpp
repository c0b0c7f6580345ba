/*
 * Finds which colliders touch at each physics step and tells components on both objects when a
 * contact begins, lasts or ends. Colliders join a shared list as they awake; Step tests the live
 * ones pairwise, adds the contacts held by hand, and compares the result with the step before to
 * choose the message. Pairs are keyed by instance ids, lower first, so that comparison does not
 * depend on list order. Handlers run inside Send and may destroy or disable objects, so pairs hold
 * weak handles that are checked again before each call.
 */
#include "engine/physics/physics.h"

#include <algorithm>
#include <cmath>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/transform.h"

namespace engine {

ENGINE_DEFINE_TYPE(Collision, "Collision", [](TypeBuilder<Collision>& t) {
    // Pointers are wrapped in handles, so a value kept by the reader tests as missing once its
    // object is freed.
    t.Property<Handle<Object>>("collider", [](const Collision& c) { return Handle<Object>(c.collider()); });
    t.Property<Handle<Object>>("gameObject", [](const Collision& c) { return Handle<Object>(c.gameObject()); });
    t.Property<Handle<Object>>("transform", [](const Collision& c) { return Handle<Object>(c.transform()); });
    t.Property<int32_t>("contactCount", &Collision::contactCount);
    t.Property<Vector3>("contactPoint", &Collision::contactPoint);
})

ENGINE_DEFINE_TYPE(Rigidbody, "Rigidbody", [](TypeBuilder<Rigidbody>& t) {
    t.Field("isKinematic", &Rigidbody::isKinematic).Field("useGravity", &Rigidbody::useGravity);
})

ENGINE_DEFINE_TYPE(Collider, "Collider", [](TypeBuilder<Collider>& t) {
    t.Field("isTrigger", &Collider::isTrigger).Field("center", &Collider::center);
    t.Property<Handle<Object>>("attachedRigidbody", [](const Collider& c) { return Handle<Object>(c.attachedRigidbody()); });
})

ENGINE_DEFINE_TYPE(BoxCollider, "BoxCollider", [](TypeBuilder<BoxCollider>& t) { t.Field("size", &BoxCollider::size); })

ENGINE_DEFINE_TYPE(SphereCollider, "SphereCollider",
                   [](TypeBuilder<SphereCollider>& t) { t.Field("radius", &SphereCollider::radius); })

void RegisterPhysicsTypes() {
    (void)Collision::StaticType();
    (void)Rigidbody::StaticType();
    (void)Collider::StaticType();
    (void)BoxCollider::StaticType();
    (void)SphereCollider::StaticType();
}

SceneObject* Collision::gameObject() const {
    Collider* c = collider();
    return c ? c->sceneObject() : nullptr;
}

Transform* Collision::transform() const {
    Collider* c = collider();
    return c ? c->transform() : nullptr;
}

Rigidbody* Collider::attachedRigidbody() const { return sceneObject() ? sceneObject()->GetComponent<Rigidbody>() : nullptr; }

// There is no matching unregister: Step drops the handle after the collider is freed, and skips it
// while it is disabled.
void Collider::Awake() { Physics::Current().Register(this); }

namespace {

Vector3 Abs(Vector3 v) { return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}; }

float MaxComponent(Vector3 v) { return std::max({v.x, v.y, v.z}); }

Vector3 ClampTo(Vector3 p, Vector3 lo, Vector3 hi) {
    return {std::clamp(p.x, lo.x, hi.x), std::clamp(p.y, lo.y, hi.y), std::clamp(p.z, lo.z, hi.z)};
}

Vector3 Normalized(Vector3 v, Vector3 fallback) {
    float m = v.Magnitude();
    // Below this length the division would blow up or give NaN, so coinciding points get the
    // caller's fallback direction.
    return m > 1e-6f ? v / m : fallback;
}

}  // namespace

Collider::Shape BoxCollider::WorldShape() const {
    Shape s;
    Transform* t = transform();
    s.center = t ? t->TransformPoint(center) : center;
    Vector3 scale = t ? Abs(t->lossyScale()) : Vector3::One();
    // Extents must not be negative, or the box's low corner would pass its high one and break
    // std::clamp in Overlaps. Size 2 with scale -3 gives 2 * 3 * 0.5 = 3.
    s.extents = Vector3::Scale(Abs(size), scale) * 0.5f;
    return s;
}

Collider::Shape SphereCollider::WorldShape() const {
    Shape s;
    s.sphere = true;
    Transform* t = transform();
    s.center = t ? t->TransformPoint(center) : center;
    // A sphere stays a sphere under uneven scale by taking the largest axis: radius 0.5 with scale
    // (1, -4, 2) gives 2.
    s.radius = std::fabs(radius) * (t ? MaxComponent(Abs(t->lossyScale())) : 1.0f);
    return s;
}

bool Collider::Overlaps(const Collider& other, Vector3& point, Vector3& normal) const {
    Shape a = WorldShape(), b = other.WorldShape();
    if (a.sphere && b.sphere) {
        Vector3 d = a.center - b.center;
        float r = a.radius + b.radius;
        // Squared lengths avoid a square root, and exact touching counts. Radii 1 and 0.5 at
        // distance 1.2 compare 1.44 with 2.25, so they overlap.
        if (Vector3::Dot(d, d) > r * r) return false;
        normal = Normalized(d, {0, 1, 0});
        point = a.center - normal * a.radius;
        return true;
    }
    if (!a.sphere && !b.sphere) {
        // The shared region runs from the larger low side to the smaller high side. On x, centers
        // 0 and 1.5 with extents 1 give 0.5 to 1, midpoint 0.75; with centers 0 and 3 it is 2 to
        // 1, which means a gap.
        Vector3 lo{std::max(a.center.x - a.extents.x, b.center.x - b.extents.x),
                   std::max(a.center.y - a.extents.y, b.center.y - b.extents.y),
                   std::max(a.center.z - a.extents.z, b.center.z - b.extents.z)};
        Vector3 hi{std::min(a.center.x + a.extents.x, b.center.x + b.extents.x),
                   std::min(a.center.y + a.extents.y, b.center.y + b.extents.y),
                   std::min(a.center.z + a.extents.z, b.center.z + b.extents.z)};
        if (lo.x > hi.x || lo.y > hi.y || lo.z > hi.z) return false;
        point = (lo + hi) * 0.5f;
        normal = Normalized(a.center - b.center, {0, 1, 0});
        return true;
    }
    const Shape& box = a.sphere ? b : a;
    const Shape& ball = a.sphere ? a : b;
    // Clamping the ball's center to the box gives the box point closest to it. A center inside the
    // box is its own nearest point, so the distance is zero and the test passes.
    Vector3 nearest = ClampTo(ball.center, box.center - box.extents, box.center + box.extents);
    Vector3 d = ball.center - nearest;
    if (Vector3::Dot(d, d) > ball.radius * ball.radius) return false;
    point = nearest;
    // Uses a and b rather than box and ball, so the normal points towards this collider whichever
    // of the two is the sphere.
    normal = Normalized(a.center - b.center, {0, 1, 0});
    return true;
}

Physics::Physics(Engine& engine) : engine_(engine) {
    // The handler captures this, so the destructor has to remove it by its token before the object
    // goes away.
    phaseToken_ = engine_.AddPhaseHandler(Phase::Physics, [this] { Step(); });
}

Physics::~Physics() { engine_.RemovePhaseHandler(phaseToken_); }

Physics& Physics::Current() { return Engine::Current().Extension<Physics>(); }

Physics::Key Physics::KeyOf(const Collider& a, const Collider& b) {
    int32_t x = a.GetInstanceID(), y = b.GetInstanceID();
    return x < y ? Key{x, y} : Key{y, x};
}

void Physics::AddContact(Collider& a, Collider& b, Vector3 point) {
    if (&a == &b) return;
    const bool aFirst = a.GetInstanceID() < b.GetInstanceID();
    // Stored in the same order as the key. Adding a pair again replaces its point; the trigger
    // flag here is a placeholder, since Step reads it from the colliders.
    injected_[KeyOf(a, b)] = Pair{aFirst ? &a : &b, aFirst ? &b : &a, point, false};
}

// Sends nothing itself: the next Step finds the pair missing and sends the end message, unless the
// shapes still overlap.
void Physics::RemoveContact(Collider& a, Collider& b) { injected_.erase(KeyOf(a, b)); }

namespace {

enum { kEnter, kStay, kExit };

bool Live(const Collider* c) { return c && c->isActiveAndEnabled(); }

// Components on the object that take contact messages now.
std::vector<Handle<Component>> Receivers(SceneObject* object) {
    std::vector<Handle<Component>> out;
    // An object that is gone or inactive yields no receivers, so it hears nothing, not even the
    // end of a contact.
    if (!object || !object->activeInHierarchy()) return out;
    for (auto& c : object->components())
        if (dynamic_cast<ContactHandler*>(c.get()) && c->isActiveAndEnabled()) out.emplace_back(c.get());
    return out;
}

}  // namespace

void Physics::Send(const Pair& pair, int phase) {
    for (int side = 0; side < 2; ++side) {
        // Asked again for each side: a handler of the first may have destroyed either collider.
        Collider* self = side == 0 ? pair.a.get() : pair.b.get();
        Collider* other = side == 0 ? pair.b.get() : pair.a.get();
        if (!self || !other) continue;
        Collision collision;
        if (!pair.trigger) {
            collision.collider_ = Handle<Collider>(other);
            // Taken from the object positions, not the shapes, and computed per side: with self at
            // height 2 above other it is (0, 1, 0), and the other side gets (0, -1, 0).
            Vector3 normal = Normalized(self->transform()->position() - other->transform()->position(), {0, 1, 0});
            collision.contacts_.push_back({pair.point, normal});
        }
        for (auto& h : Receivers(self->sceneObject())) {
            Component* c = h.get();
            // The receiver list is a snapshot, so an earlier handler may since have freed or
            // disabled this component, or freed a collider that the message refers to.
            if (!c || !c->isActiveAndEnabled() || !pair.a || !pair.b) continue;
            auto* handler = dynamic_cast<ContactHandler*>(c);
            try {
                if (pair.trigger) {
                    if (phase == kEnter) handler->OnTriggerEnter(*other);
                    else if (phase == kStay) handler->OnTriggerStay(*other);
                    else handler->OnTriggerExit(*other);
                } else {
                    if (phase == kEnter) handler->OnCollisionEnter(collision);
                    else if (phase == kStay) handler->OnCollisionStay(collision);
                    else handler->OnCollisionExit(collision);
                }
            } catch (...) {
                // Caught per handler, so one that throws does not keep the message from the
                // remaining receivers.
                ReportUnhandledException(std::current_exception());
            }
        }
    }
}

void Physics::Step() {
    std::erase_if(colliders_, [](const Handle<Collider>& h) { return !h; });
    // Raw pointers are enough here because no contact handler runs until the pairs are complete.
    std::vector<Collider*> live;
    for (auto& h : colliders_)
        if (Live(h.get())) live.push_back(h.get());
    std::map<Key, Pair> now;
    for (size_t i = 0; i < live.size(); ++i)
        for (size_t j = i + 1; j < live.size(); ++j) {
            Collider* a = live[i];
            Collider* b = live[j];
            if (a->sceneObject() == b->sceneObject()) continue;
            if (!a->attachedRigidbody() && !b->attachedRigidbody()) continue;
            Vector3 point, normal;
            if (!a->Overlaps(*b, point, normal)) continue;
            // Puts the lower id in a, matching the key; Send then addresses that side first.
            if (a->GetInstanceID() > b->GetInstanceID()) std::swap(a, b);
            now[KeyOf(*a, *b)] = Pair{a, b, point, a->isTrigger || b->isTrigger};
        }
    for (auto it = injected_.begin(); it != injected_.end();) {
        Collider* a = it->second.a.get();
        Collider* b = it->second.b.get();
        if (!a || !b) {
            it = injected_.erase(it);
            continue;
        }
        // A held contact skips the overlap and same-object tests, and its point replaces one found
        // from the shapes. While a collider is disabled the entry stays in injected_, so the
        // contact resumes once it is enabled again.
        if (Live(a) && Live(b) && (a->attachedRigidbody() || b->attachedRigidbody()))
            now[it->first] = Pair{a, b, it->second.point, a->isTrigger || b->isTrigger};
        ++it;
    }
    // The send loops walk local maps, so a handler may add or remove contacts without disturbing
    // them; such changes count from the next step. ContactCount already gives the new total inside
    // handlers.
    auto previous = std::move(touching_);
    touching_ = now;
    // Ends first, then begins and stays, each in pair order.
    for (auto& [key, pair] : previous)
        if (!now.count(key)) Send(pair, kExit);
    // With {3, 7} in both maps the pair stays; in now alone it begins; in previous alone the loop
    // above has ended it.
    for (auto& [key, pair] : now) Send(pair, previous.count(key) ? kStay : kEnter);
}

}  // namespace engine
