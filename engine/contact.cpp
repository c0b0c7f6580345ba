/*
 * Registers the collider and collision types and delivers one contact message to the handler
 * components of an object. Delivery takes two passes: handles to the matching components are
 * gathered first, then each one is resolved, checked again and called. Nothing is kept between
 * calls.
 */
#include "engine/contact.h"

#include <exception>
#include <stdexcept>
#include <vector>

#include "engine/log.h"
#include "engine/scene_object.h"

namespace engine {

ENGINE_DEFINE_TYPE(Collider, "Collider", [](TypeBuilder<Collider>& t) { t.Field("isTrigger", &Collider::isTrigger); })
ENGINE_DEFINE_TYPE(Collision, "Collision", [](TypeBuilder<Collision>& t) {
    t.Property<Handle<Object>>("collider", [](const Collision& c) { return Handle<Object>(c.collider()); });
    t.Property<Handle<Object>>("gameObject", [](const Collision& c) { return Handle<Object>(c.gameObject()); });
})

void DeliverContact(SceneObject& to, ContactMessage message, Collision* collision, Collider* other) {
    // Relies on the order of the enum: CollisionExit (2) still counts as a collision, TriggerEnter
    // (3) does not.
    const bool isCollision = message <= ContactMessage::CollisionExit;
    if (isCollision ? !collision : !other) throw std::invalid_argument("a contact message without its other side");
    if (!to.activeInHierarchy()) return;
    // Handles gathered before the first call, because a handler may add or destroy components. One
    // added meanwhile does not get this message.
    std::vector<Handle<Component>> receivers;
    for (auto& c : to.components())
        if (dynamic_cast<ContactHandler*>(c.get())) receivers.emplace_back(c.get());
    for (auto& h : receivers) {
        Component* c = h.get();
        // Checked right before the call, so a component that an earlier handler destroyed or
        // disabled is skipped.
        if (!c || !c->isActiveAndEnabled()) continue;
        auto* handler = dynamic_cast<ContactHandler*>(c);
        try {
            switch (message) {
                case ContactMessage::CollisionEnter: handler->OnCollisionEnter(*collision); break;
                case ContactMessage::CollisionStay: handler->OnCollisionStay(*collision); break;
                case ContactMessage::CollisionExit: handler->OnCollisionExit(*collision); break;
                case ContactMessage::TriggerEnter: handler->OnTriggerEnter(*other); break;
                case ContactMessage::TriggerStay: handler->OnTriggerStay(*other); break;
                case ContactMessage::TriggerExit: handler->OnTriggerExit(*other); break;
            }
        } catch (...) {
            ReportUnhandledException(std::current_exception());
        }
    }
}

}  // namespace engine
