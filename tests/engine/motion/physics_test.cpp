/*
 * Places pairs of colliders in a scene, steps the engine and compares the messages their listeners
 * get with the full list expected. Listeners write each message as text into one shared list, so
 * order and number are checked together with content. Contacts are worked out in fixed steps and
 * need a rigid body on at least one side; a pair then goes from enter through stay to exit. The
 * last test asks colliders for their overlap directly, without steps or listeners.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/physics/physics.h"
#include "tests/support/engine_fixture.h"

using namespace engine;

namespace {

// Shared by all listeners, so the list shows the order of messages across objects. The fixture
// clears it so that no test sees another's messages.
std::vector<std::string> received;

// Notes every contact message as "receiver message other [x y z]".
class Listener : public Component, public ContactHandler {
public:
    // Tells apart several listeners on one object, which the object's name could not do.
    std::string tag;
    // Runs after the message has been noted, so the message is on the list even when this call
    // destroys the other side.
    std::function<void()> onEnter;
    void OnCollisionEnter(Collision& c) override {
        Note("collision-enter", c);
        if (onEnter) onEnter();
    }
    void OnCollisionStay(Collision& c) override { Note("collision-stay", c); }
    void OnCollisionExit(Collision& c) override { Note("collision-exit", c); }
    void OnTriggerEnter(Collider& other) override { received.push_back(tag + " trigger-enter " + other.name()); }
    void OnTriggerStay(Collider& other) override { received.push_back(tag + " trigger-stay " + other.name()); }
    void OnTriggerExit(Collider& other) override { received.push_back(tag + " trigger-exit " + other.name()); }

private:
    void Note(const char* what, Collision& c) {
        Vector3 p = c.contactPoint();
        char at[64];
        // %g drops trailing zeros, so the expected texts can say 0.25 and 0.
        std::snprintf(at, sizeof at, " [%g %g %g]", p.x, p.y, p.z);
        // The other collider can be null, in which case a question mark stands in for its name.
        received.push_back(tag + " " + what + " " + (c.collider() ? c.collider()->name() : "?") + at);
    }
};

// One fixed step per frame.
constexpr float kFixed = 0.02f;

class PhysicsTest : public testsupport::EngineFixture {
protected:
    PhysicsTest() { received.clear(); }
    Listener* Listen(SceneObject* o, std::string tag) {
        auto* l = o->AddComponent<Listener>();
        l->tag = std::move(tag);
        return l;
    }
};

}  // namespace

TEST_F(PhysicsTest, ACollisionBeginsStaysAndEndsAcrossThreeFixedSteps) {
    SceneObject* a = SceneObject::Create("a");
    SceneObject* b = SceneObject::Create("b");
    a->AddComponent<BoxCollider>();
    a->AddComponent<Rigidbody>();
    b->AddComponent<BoxCollider>();
    // Unit boxes at 0 and 0.5 share the range from 0 to 0.5 on x, so the contact point lies in its
    // middle at 0.25.
    b->transform()->SetPosition({0.5f, 0, 0});
    Listen(a, "a1");
    Listen(a, "a2");  // every handler of the object hears it
    // b has no rigid body; the one on a is enough for both sides to get messages.
    Listen(b, "b");
    Step(1, kFixed);
    EXPECT_EQ(received, (std::vector<std::string>{"a1 collision-enter b [0.25 0 0]", "a2 collision-enter b [0.25 0 0]",
                                                  "b collision-enter a [0.25 0 0]"}));
    received.clear();
    Step(1, kFixed);
    EXPECT_EQ(received, (std::vector<std::string>{"a1 collision-stay b [0.25 0 0]", "a2 collision-stay b [0.25 0 0]",
                                                  "b collision-stay a [0.25 0 0]"}));
    received.clear();
    // The boxes no longer touch, so the exit messages repeat the last known contact point.
    b->transform()->SetPosition({3, 0, 0});
    Step(1, kFixed);
    EXPECT_EQ(received, (std::vector<std::string>{"a1 collision-exit b [0.25 0 0]", "a2 collision-exit b [0.25 0 0]",
                                                  "b collision-exit a [0.25 0 0]"}));
    received.clear();
    Step(2, kFixed);
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(Physics::Current().ContactCount(), 0);
}

TEST_F(PhysicsTest, TriggersAreTheirOwnMessagesWithTheOtherCollider) {
    SceneObject* coin = SceneObject::Create("coin");
    auto* zone = coin->AddComponent<SphereCollider>();
    zone->isTrigger = true;
    zone->radius = 1;
    SceneObject* player = SceneObject::Create("player");
    player->AddComponent<SphereCollider>();
    player->AddComponent<Rigidbody>();
    // The radii of 1 and 0.5 add up to 1.5, so the spheres overlap at a distance of 1.4.
    player->transform()->SetPosition({1.4f, 0, 0});
    Listen(coin, "coin");
    Listen(player, "player");
    Step(1, kFixed);
    Step(1, kFixed);
    zone->SetEnabled(false);  // a collider turned off ends its contacts
    Step(1, kFixed);
    EXPECT_EQ(received, (std::vector<std::string>{"coin trigger-enter player", "player trigger-enter coin",
                                                  "coin trigger-stay player", "player trigger-stay coin",
                                                  "coin trigger-exit player", "player trigger-exit coin"}));
    // Several fixed steps in one frame send one stay each; none in a short frame.
    zone->SetEnabled(true);
    Step(1, kFixed);
    received.clear();
    // This frame holds two whole fixed steps, and each sends a stay to both listeners, which makes
    // four messages. Half a step is left over.
    Step(1, 2.5f * kFixed);
    EXPECT_EQ(received.size(), 4u);
    received.clear();
    // A quarter step on top of the half left over makes 0.75, still short of a whole step.
    Step(1, 0.25f * kFixed);
    EXPECT_TRUE(received.empty());
}

TEST_F(PhysicsTest, ContactsNeedARigidBodyAndAnEnabledListener) {
    SceneObject* a = SceneObject::Create("a");
    SceneObject* b = SceneObject::Create("b");
    a->AddComponent<BoxCollider>();
    b->AddComponent<BoxCollider>();
    Listener* la = Listen(a, "a");
    Listen(b, "b");
    Step(2, kFixed);
    EXPECT_TRUE(received.empty());  // two static colliders
    b->AddComponent<Rigidbody>();
    // The contact still begins, but the disabled listener hears nothing of it while b's does. Both
    // boxes sit at the origin, and so does the contact point.
    la->SetEnabled(false);
    Step(1, kFixed);
    EXPECT_EQ(received, (std::vector<std::string>{"b collision-enter a [0 0 0]"}));
    received.clear();
    // A destroyed collider's pair ends without messages to the side that is gone.
    Destroy(a);
    Step(1, kFixed);  // still there during this frame's step
    // Whatever the last step with a still present sent is dropped, so that only the messages after
    // its removal count.
    received.clear();
    Step(1, kFixed);
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(Physics::Current().ContactCount(), 0);
}

TEST_F(PhysicsTest, AHandlerMayDestroyTheOtherSideAtOnce) {
    SceneObject* a = SceneObject::Create("a");
    SceneObject* b = SceneObject::Create("b");
    a->AddComponent<SphereCollider>();
    a->AddComponent<Rigidbody>();
    b->AddComponent<SphereCollider>();
    // b is destroyed while the messages of this very contact are being sent. Its own listener must
    // no longer be called, and a gets no exit in the next step.
    Listen(a, "a")->onEnter = [&] { engine->DestroyImmediate(b); };
    Listen(b, "b");
    Step(1, kFixed);
    // Both centres are at the origin and give no direction to each other, yet the contact point is
    // still well defined, one radius of 0.5 below.
    EXPECT_EQ(received, (std::vector<std::string>{"a collision-enter b [0 -0.5 0]"}));
    received.clear();
    Step(1, kFixed);
    EXPECT_TRUE(received.empty());
}

TEST_F(PhysicsTest, InjectedContactsHoldWithoutGeometry) {
    SceneObject* a = SceneObject::Create("a");
    SceneObject* b = SceneObject::Create("b");
    auto* ca = a->AddComponent<SphereCollider>();
    auto* cb = b->AddComponent<BoxCollider>();
    a->AddComponent<Rigidbody>();
    // Much too far away for the shapes to touch, so the messages can only come from the injected
    // contact.
    b->transform()->SetPosition({100, 0, 0});
    Listen(b, "b");
    Physics::Current().AddContact(*ca, *cb, {7, 8, 9});
    Step(2, kFixed);
    // The colliders are passed in the opposite order from AddContact: a pair has no first or
    // second side.
    Physics::Current().RemoveContact(*cb, *ca);
    Step(1, kFixed);
    EXPECT_EQ(received, (std::vector<std::string>{"b collision-enter a [7 8 9]", "b collision-stay a [7 8 9]",
                                                  "b collision-exit a [7 8 9]"}));
}

TEST_F(PhysicsTest, ShapesOverlapByPositionAndScale) {
    struct Case {
        const char* what;
        bool sphereA, sphereB;
        Vector3 at;      // of b; a stays at the origin with unit sizes (spheres of radius 0.5)
        // Scale 4 turns b's half size of 0.5 into 2, which together with a's 0.5 reaches 2.5 and
        // so covers the distance of 2.4.
        float scaleB;
        // On the diagonal the spheres' centres are about 1.13 apart, more than the radii's sum of
        // 1. A sphere at (0.8, 0.8, 0) is about 0.42 from the box's nearest edge, within its
        // radius of 0.5, while at 0.9 on all three axes it is about 0.69 from the corner.
        bool overlap;
    } cases[] = {
        {"boxes touching faces", false, false, {1, 0, 0}, 1, true},
        {"boxes apart", false, false, {1.01f, 0, 0}, 1, false},
        {"boxes diagonal", false, false, {0.9f, 0.9f, 0.9f}, 1, true},
        {"spheres touching", true, true, {1, 0, 0}, 1, true},
        {"spheres on a diagonal", true, true, {0.8f, 0.8f, 0}, 1, false},
        {"sphere at a box corner", false, true, {0.8f, 0.8f, 0}, 1, true},
        {"sphere off a box corner", false, true, {0.9f, 0.9f, 0.9f}, 1, false},
        {"scaled box reaches", false, false, {2.4f, 0, 0}, 4, true},
        {"scaled sphere reaches", true, true, {2.4f, 0, 0}, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SceneObject* a = SceneObject::Create("a");
        SceneObject* b = SceneObject::Create("b");
        // The two branches give different pointer types, so one is cast to the base for the
        // conditional to compile.
        Collider* ca = c.sphereA ? static_cast<Collider*>(a->AddComponent<SphereCollider>()) : a->AddComponent<BoxCollider>();
        Collider* cb = c.sphereB ? static_cast<Collider*>(b->AddComponent<SphereCollider>()) : b->AddComponent<BoxCollider>();
        b->transform()->SetPosition(c.at);
        b->transform()->SetLocalScale({c.scaleB, c.scaleB, c.scaleB});
        Vector3 point, normal;
        // Asked from both sides, because a sphere and a box must agree whichever of them does the
        // test.
        EXPECT_EQ(ca->Overlaps(*cb, point, normal), c.overlap);
        EXPECT_EQ(cb->Overlaps(*ca, point, normal), c.overlap);
        // Removed at once, so that each case has only its own pair in the scene.
        engine->DestroyImmediate(a);
        engine->DestroyImmediate(b);
    }
}
