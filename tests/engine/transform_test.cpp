/*
 * Checks the transform tree that scene objects hang in: how local and world placement convert into
 * each other, how children are ordered, and what reparenting does to placement and to the active
 * state. The tests build small hierarchies with SceneObject::Create and read results straight
 * after each setter, with no frame run between. World values are compared with a tolerance,
 * because they pass through float scaling and rotation.
 */
#include <gtest/gtest.h>

#include "tests/support/engine_fixture.h"

using namespace engine;

class TransformTest : public testsupport::EngineFixture {};

namespace {
void ExpectNear(Vector3 a, Vector3 b, float eps = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}
}  // namespace

TEST_F(TransformTest, WorldPositionThroughParents) {
    Transform* parent = SceneObject::Create("p")->transform();
    Transform* child = SceneObject::Create("c", parent)->transform();
    parent->SetLocalPosition({10, 0, 0});
    parent->SetLocalScale({2, 2, 2});
    parent->SetLocalEulerAngles({0, 0, 90});
    child->SetLocalPosition({1, 0, 0});
    // Scale comes first, then rotation, then translation: (1,0,0) doubles to (2,0,0), turns 90
    // degrees about z to (0,2,0), and moves by (10,0,0) to (10,2,0).
    ExpectNear(child->position(), {10, 2, 0});
    child->SetPosition({0, 0, 0});
    ExpectNear(child->position(), {0, 0, 0});
    // The inverse runs backwards: the origin less the parent's position is (-10,0,0), turned back
    // by 90 degrees it is (0,10,0), and halved it is (0,5,0).
    ExpectNear(child->localPosition(), {0, 5, 0});
}

TEST_F(TransformTest, SetParentKeepsWorldOrLocalPlacement) {
    Transform* a = SceneObject::Create("a")->transform();
    Transform* b = SceneObject::Create("b")->transform();
    Transform* c = SceneObject::Create("c")->transform();
    a->SetLocalPosition({5, 5, 0});
    c->SetLocalPosition({1, 1, 0});
    // With true the world position stays and the local one is recomputed: (1,1,0) less the
    // parent's (5,5,0) is (-4,-4,0).
    c->SetParent(a, true);
    ExpectNear(c->position(), {1, 1, 0});
    ExpectNear(c->localPosition(), {-4, -4, 0});
    // With false the local numbers are kept, so the object moves in the world whenever the two
    // parents differ. The old parent must drop the child as the new one takes it.
    c->SetParent(b, false);
    ExpectNear(c->localPosition(), {-4, -4, 0});
    EXPECT_EQ(a->childCount(), 0);
    EXPECT_EQ(b->GetChild(0), c);
}

TEST_F(TransformTest, SiblingOrder) {
    Transform* p = SceneObject::Create("p")->transform();
    Transform* x = SceneObject::Create("x", p)->transform();
    Transform* y = SceneObject::Create("y", p)->transform();
    Transform* z = SceneObject::Create("z", p)->transform();
    // The order goes from x, y, z to z, x, y here, and to z, y, x after SetAsLastSibling below.
    // The others close up without gaps, and an index past the end gives null.
    z->SetAsFirstSibling();
    EXPECT_EQ(p->GetChild(0), z);
    EXPECT_EQ(p->GetChild(1), x);
    EXPECT_EQ(y->GetSiblingIndex(), 2);
    x->SetAsLastSibling();
    EXPECT_EQ(p->GetChild(2), x);
    EXPECT_EQ(p->GetChild(3), nullptr);
}

TEST_F(TransformTest, EulerAnglesReadBackInOneConvention) {
    for (Vector3 e : {Vector3{10, 20, 30}, Vector3{0, 90, 0}, Vector3{45, 0, 270}, Vector3{350, 180, 5}}) {
        Quaternion q = Quaternion::Euler(e);
        Quaternion back = Quaternion::Euler(q.EulerAngles());
        Vector3 probe{0.3f, 0.5f, 0.7f};
        // Different angle triples can describe the same rotation, so the two quaternions are
        // compared by where they send a probe vector. The probe has three unequal parts, so an
        // error about any axis moves it.
        ExpectNear(q * probe, back * probe);
    }
    // For these small angles the triple itself must come back. The tolerance is wider because the
    // values are degrees, not unit-sized parts.
    ExpectNear(Quaternion::Euler({10, 20, 30}).EulerAngles(), {10, 20, 30}, 1e-3f);
}

TEST_F(TransformTest, ReparentingUnderAnInactiveParentDeactivates) {
    SceneObject* off = SceneObject::Create("off");
    off->SetActive(false);
    SceneObject* o = SceneObject::Create("o");
    EXPECT_TRUE(o->activeInHierarchy());
    o->transform()->SetParent(off->transform());
    EXPECT_FALSE(o->activeInHierarchy());
    // Detaching makes the object active again because the inactive parent only affected the
    // hierarchy state; the object's own flag was never switched off.
    o->transform()->SetParent(nullptr);
    EXPECT_TRUE(o->activeInHierarchy());
}

TEST_F(TransformTest, ParentingUnderOwnDescendantIsRefused) {
    Transform* a = SceneObject::Create("a")->transform();
    Transform* b = SceneObject::Create("b", a)->transform();
    // Accepting this would close a loop in which walking up the parents never ends. The call
    // leaves both links as they were and does not throw.
    a->SetParent(b);
    EXPECT_EQ(a->parent(), nullptr);
    EXPECT_EQ(b->parent(), a);
}
