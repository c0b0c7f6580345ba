/*
 * Checks the arithmetic that turns anchors, pivot, size delta and anchored position into a
 * rectangle's size and place, and back again when a position, offset or size is set directly. The
 * tests build small trees through one helper, change a rectangle or its parent, and read back
 * local rectangles, world corners or anchored positions. A local rectangle is measured from its
 * own pivot, which is central unless a test moves it. A 400 by 200 parent at the origin therefore
 * has its lower-left corner at (-200, -100), where much of the expected arithmetic starts.
 */
#include <gtest/gtest.h>

#include "engine/ui/ui_component.h"
#include "engine/ui/ui_rect.h"
#include "tests/support/engine_fixture.h"

using namespace engine;
using namespace engine::ui;

namespace {

class UiRectTest : public testsupport::EngineFixture {
protected:
    // The cast is valid because the UiRect made here is handed to the scene object as its
    // transform. With no parent there is nothing to stretch over, so the size delta alone is the
    // size.
    UiRect* Make(const char* name, Transform* parent = nullptr) {
        return static_cast<UiRect*>(SceneObject::Create(name, parent, std::make_unique<UiRect>())->transform());
    }
};

void ExpectRect(Rect r, Rect want) {
    EXPECT_FLOAT_EQ(r.x, want.x);
    EXPECT_FLOAT_EQ(r.y, want.y);
    EXPECT_FLOAT_EQ(r.width, want.width);
    EXPECT_FLOAT_EQ(r.height, want.height);
}

}  // namespace

TEST_F(UiRectTest, StretchedAnchorsAddTheParentsSpreadToTheSizeDelta) {
    UiRect* parent = Make("parent");
    parent->SetSizeDelta({400, 200});
    UiRect* child = Make("child", parent);
    // The anchors span the parent's full width and half its height, 400 by 100, and the size delta
    // is added to that: 400 - 20 = 380 and 100 + 10 = 110.
    child->SetAnchorMin({0, 0});
    child->SetAnchorMax({1, 0.5f});
    child->SetSizeDelta({-20, 10});
    child->SetPivot({0, 0});
    ExpectRect(child->rect(), {0, 0, 380, 110});
    EXPECT_EQ(child->sizeDelta(), (Vector2{-20, 10})) << "the size delta is not the laid-out size";

    // With the pivot at the lower-left and the anchors' lower-left at the parent's, the child sits there.
    child->SetAnchoredPosition({10, 0});
    Vector3 corners[4];
    child->GetWorldCorners(corners);
    EXPECT_FLOAT_EQ(corners[0].x, -190);
    EXPECT_FLOAT_EQ(corners[0].y, -100);
    EXPECT_FLOAT_EQ(corners[2].x, 190);
    EXPECT_FLOAT_EQ(corners[2].y, 10);
}

TEST_F(UiRectTest, AParentsNewSizeMovesAndResizesChildrenByTheirAnchors) {
    UiRect* parent = Make("parent");
    parent->SetSizeDelta({400, 200});
    UiRect* topRight = Make("topRight", parent);
    topRight->SetAnchorMin({1, 1});
    topRight->SetAnchorMax({1, 1});
    topRight->SetAnchoredPosition({-10, -10});
    UiRect* stretch = Make("stretch", parent);
    stretch->SetAnchorMin({0, 0});
    stretch->SetAnchorMax({1, 1});
    stretch->SetSizeDelta({0, 0});

    struct Watch : UiComponent {
        int changes = 0;
        void OnRectDimensionsChanged() override { ++changes; }
    };
    // The counters are attached after the setup, so they count only what the parent's resize below
    // causes.
    auto* watch = stretch->sceneObject()->AddComponent<Watch>();
    auto* still = topRight->sceneObject()->AddComponent<Watch>();

    parent->SetSizeDelta({600, 300});
    EXPECT_EQ(topRight->localPosition(), (Vector3{290, 140, 0}));
    EXPECT_EQ(topRight->anchoredPosition(), (Vector2{-10, -10}));
    ExpectRect(stretch->rect(), {-300, -150, 600, 300});
    EXPECT_EQ(watch->changes, 1);
    EXPECT_EQ(still->changes, 0) << "a fixed-size child moved but kept its size";
}

TEST_F(UiRectTest, SizingAlongAnAxisKeepsTheAnchors) {
    UiRect* parent = Make("parent");
    parent->SetSizeDelta({400, 200});
    UiRect* child = Make("child", parent);
    child->SetAnchorMin({0.25f, 0});
    child->SetAnchorMax({0.75f, 1});
    // The call works back to the size delta that yields the wanted size. The anchors spread over
    // 0.5 * 400 = 200 across and 200 up, so 150 - 200 = -50 and 50 - 200 = -150.
    child->SetSizeWithCurrentAnchors(Axis::Horizontal, 150);
    child->SetSizeWithCurrentAnchors(Axis::Vertical, 50);
    EXPECT_FLOAT_EQ(child->rect().width, 150);
    EXPECT_FLOAT_EQ(child->rect().height, 50);
    EXPECT_EQ(child->sizeDelta(), (Vector2{-50, -150}));
    EXPECT_EQ(child->anchorMin(), (Vector2{0.25f, 0}));

    // Unlike the two calls above, this one moves the horizontal anchors to the named edge. The
    // right side lands at 200 - 10 = 190 and the left at 190 - 80 = 110.
    child->SetInsetAndSizeFromParentEdge(Edge::Right, 10, 80);
    EXPECT_EQ(child->anchorMin().x, 1);
    Vector3 corners[4];
    child->GetWorldCorners(corners);
    EXPECT_FLOAT_EQ(corners[2].x, 190) << "10 in from the right edge";
    EXPECT_FLOAT_EQ(corners[0].x, 110);
}

TEST_F(UiRectTest, OffsetsMoveOneEdge) {
    UiRect* parent = Make("parent");
    parent->SetSizeDelta({400, 200});
    UiRect* child = Make("child", parent);
    child->SetAnchorMin({0, 0});
    child->SetAnchorMax({1, 1});
    // Offsets are measured from the anchors' corners, here the parent's own. That leaves 400 - 10
    // - 30 = 360 by 200 - 20 - 40 = 140, and the central pivot makes the origin (-180, -70).
    child->SetOffsetMin({10, 20});
    child->SetOffsetMax({-30, -40});
    ExpectRect(child->rect(), {-180, -70, 360, 140});
    Vector3 corners[4];
    child->GetWorldCorners(corners);
    EXPECT_FLOAT_EQ(corners[0].x, -190);
    EXPECT_FLOAT_EQ(corners[0].y, -80);
    EXPECT_EQ(child->offsetMin(), (Vector2{10, 20}));
    EXPECT_EQ(child->offsetMax(), (Vector2{-30, -40}));
}

TEST_F(UiRectTest, LocalPositionAndAnchoredPositionStayInStep) {
    UiRect* parent = Make("parent");
    parent->SetSizeDelta({400, 200});
    UiRect* child = Make("child", parent);
    child->SetAnchorMin({0, 0});
    child->SetAnchorMax({0, 0});
    // The anchor point is the parent's lower-left corner, (-200, -100), and (-150, -50) lies (50,
    // 50) away from it. Depth takes no part in anchoring and is kept as given.
    child->SetLocalPosition({-150, -50, 5});
    EXPECT_EQ(child->anchoredPosition(), (Vector2{50, 50}));
    EXPECT_EQ(child->localPosition().z, 5);

    // Moved under another parent with its world place kept, the anchored position follows.
    UiRect* other = Make("other");
    other->SetSizeDelta({100, 100});
    other->SetLocalPosition({-200, -100, 0});
    child->SetParent(other);
    EXPECT_EQ(child->position(), (Vector3{-150, -50, 5}));
    EXPECT_EQ(child->anchoredPosition(), (Vector2{100, 100}));
}

// A direct move after the layout around the rectangle changed must measure from the parent's rectangle
// as it is now, not as it was at the previous move.
TEST_F(UiRectTest, ADirectMoveMeasuresFromTheParentsCurrentRectangle) {
    struct Case {
        const char* what;
        void (*change)(UiRect* grand, UiRect* parent, UiRect* child, UiRect* other);
        Vector2 anchored;  // of the child moved to its parent's pivot
    };
    // Each expected value is the distance from the child's anchor point to its parent's pivot. A
    // parent stretched to 600 by 300 has its lower-left at (-300, -150), hence (300, 150). A pivot
    // at (0, 0) lies on that corner, hence (0, 0). Without a parent, only the zero size delta is
    // left.
    const Case cases[] = {
        {"nothing changed", [](UiRect*, UiRect*, UiRect*, UiRect*) {}, {200, 100}},
        {"the grandparent resized a stretched parent",
         [](UiRect* g, UiRect*, UiRect*, UiRect*) { g->SetSizeDelta({600, 300}); }, {300, 150}},
        {"the parent's own size", [](UiRect*, UiRect* p, UiRect*, UiRect*) { p->SetSizeDelta({-100, -50}); },
         {150, 75}},
        {"the parent's pivot", [](UiRect*, UiRect* p, UiRect*, UiRect*) { p->SetPivot({0, 0}); }, {0, 0}},
        {"the child's anchors",
         [](UiRect*, UiRect*, UiRect* c, UiRect*) {
             c->SetAnchorMin({1, 1});
             c->SetAnchorMax({1, 1});
         },
         {-200, -100}},
        {"the child's parent", [](UiRect*, UiRect*, UiRect* c, UiRect* o) { c->SetParent(o, false); }, {50, 50}},
        {"the parent's parent", [](UiRect*, UiRect* p, UiRect*, UiRect* o) { p->SetParent(o, false); }, {50, 50}},
        {"the parent left the grandparent for no parent",
         [](UiRect*, UiRect* p, UiRect*, UiRect*) { p->SetParent(nullptr, false); }, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UiRect* grand = Make("grand");
        grand->SetSizeDelta({400, 200});
        UiRect* parent = Make("parent", grand);
        parent->SetAnchorMin({0, 0});
        parent->SetAnchorMax({1, 1});
        parent->SetSizeDelta({0, 0});
        UiRect* child = Make("child", parent);
        child->SetAnchorMin({0, 0});
        child->SetAnchorMax({0, 0});
        UiRect* other = Make("other");
        other->SetSizeDelta({100, 100});
        // This earlier move matters: whatever the rectangle remembers from it is out of date once
        // the change has run.
        child->SetLocalPosition({10, 10, 0});

        c.change(grand, parent, child, other);
        child->SetLocalPosition({0, 0, 0});
        EXPECT_EQ(child->anchoredPosition(), c.anchored);
        // A relayout from the anchored position must leave the child where it was put.
        child->SetAnchoredPosition(child->anchoredPosition());
        EXPECT_EQ(child->localPosition(), (Vector3{0, 0, 0}));
    }
}

TEST_F(UiRectTest, AChildMovedWhileItsParentIsBeingLaidOutStaysWhereItWasPut) {
    UiRect* grand = Make("grand");
    grand->SetSizeDelta({400, 200});
    UiRect* parent = Make("parent", grand);
    parent->SetAnchorMin({0, 0});
    parent->SetAnchorMax({1, 1});
    parent->SetSizeDelta({0, 0});
    UiRect* child = Make("child", parent);
    child->SetAnchorMin({0, 0});
    child->SetAnchorMax({0, 0});
    child->SetLocalPosition({10, 10, 0});

    // Hears of the parent's new size before the child is laid out against it.
    struct Mover : UiComponent {
        UiRect* child = nullptr;
        // The parent already measures 600 by 300 here, so the anchored position must become (300,
        // 150). Measured against the old 400 by 200 it would be (200, 100), and the child's own
        // layout, which follows, would then shift it to (-100, -50).
        void OnRectDimensionsChanged() override { child->SetLocalPosition({0, 0, 0}); }
    };
    parent->sceneObject()->AddComponent<Mover>()->child = child;
    grand->SetSizeDelta({600, 300});
    EXPECT_EQ(child->localPosition(), (Vector3{0, 0, 0}));
    EXPECT_EQ(child->anchoredPosition(), (Vector2{300, 150}));
}
