/*
 * Covers how a canvas maps the screen to its own units and how that mapping is used. A root canvas
 * takes its size from the screen divided by a scale, which the scaler derives from a reference
 * resolution. Screen points are then turned into local points of a rectangle, with a null camera
 * for an overlay canvas or the canvas's own camera. The last test follows canvas groups, whose
 * alpha and lock pass down the tree.
 */
#include <gtest/gtest.h>

#include "engine/ui/screen_geometry.h"
#include "tests/support/ui_fixture.h"

using namespace engine;
using namespace engine::ui;

namespace {

class CanvasTest : public testsupport::UiFixture {
protected:
    Camera* MakeCamera(Vector3 position, float size) {
        SceneObject* o = SceneObject::Create("UICamera");
        o->transform()->SetPosition(position);
        auto* c = o->AddComponent<Camera>();
        c->orthographicSize = size;
        return c;
    }
};

}  // namespace

TEST_F(CanvasTest, ARootCanvasCoversTheScreenDividedByItsScale) {
    auto* r = static_cast<UiRect*>(canvas->transform());
    EXPECT_EQ(r->rect().size(), (Vector2{800, 600}));
    // The canvas is centred on the screen, so in overlay mode one world unit is one pixel.
    EXPECT_EQ(r->position(), (Vector3{400, 300, 0}));

    auto* scaler = canvas->sceneObject()->AddComponent<CanvasScaler>();
    scaler->SetUiScaleMode(ScaleMode::ScaleWithScreenSize);
    scaler->SetReferenceResolution({1600, 1200});
    // Both axes ask for the same scale, 800/1600 and 600/1200, so the match mode plays no part.
    // Dividing 800 x 600 by 0.5 gives 1600 x 1200, and it is in force straight from the setter.
    EXPECT_EQ(r->rect().size(), (Vector2{1600, 1200}));
    EXPECT_FLOAT_EQ(r->localScale().x, 0.5f);

    // A new screen size is picked up by the frame.
    engine->application().SetScreenSize(400, 300);
    Step();
    // The canvas keeps its reference size and only the scale changes: 400/1600 is 0.25.
    EXPECT_EQ(r->rect().size(), (Vector2{1600, 1200}));
    EXPECT_FLOAT_EQ(r->localScale().x, 0.25f);
}

TEST_F(CanvasTest, TheScalerMatchesWidthHeightOrABlendOfThem) {
    struct Case {
        ScreenMatchMode mode;
        float match;
        float want;
    };
    // Screen 800 x 600 against 1600 x 800: the width asks for 0.5, the height for 0.75.
    const Case cases[] = {
        {ScreenMatchMode::MatchWidthOrHeight, 0, 0.5f},
        {ScreenMatchMode::MatchWidthOrHeight, 1, 0.75f},
        {ScreenMatchMode::MatchWidthOrHeight, 0.5f, std::sqrt(0.5f * 0.75f)},
        {ScreenMatchMode::Expand, 0, 0.5f},
        {ScreenMatchMode::Shrink, 0, 0.75f},
    };
    auto* scaler = canvas->sceneObject()->AddComponent<CanvasScaler>();
    scaler->SetUiScaleMode(ScaleMode::ScaleWithScreenSize);
    // Expand takes the smaller of the two ratios and Shrink the larger. The halfway blend is a
    // geometric mean, the root of 0.5 times 0.75 or about 0.612, not the plain average 0.625.
    scaler->SetReferenceResolution({1600, 800});
    for (const Case& c : cases) {
        scaler->SetScreenMatchMode(c.mode);
        scaler->SetMatchWidthOrHeight(c.match);
        EXPECT_NEAR(canvas->scaleFactor(), c.want, 1e-5f) << static_cast<int>(c.mode) << " " << c.match;
    }
    // A zero width would mean dividing by zero. The scale goes to 1 here and does not stay at the
    // 0.75 of the last case.
    scaler->SetReferenceResolution({0, 800});
    EXPECT_EQ(canvas->scaleFactor(), 1) << "a degenerate reference leaves the scale alone";
}

TEST_F(CanvasTest, ScreenToLocalGivesTheSamePointForOverlayAndCameraCanvases) {
    UiRect* overlayItem = MakeRect("item", {100, 50, 200, 100});

    SceneObject* second = SceneObject::Create("CameraCanvas", nullptr, std::make_unique<UiRect>());
    auto* cameraCanvas = second->AddComponent<Canvas>();
    // The odd position and small size put this canvas far from the overlay in world space and at
    // another scale. Only a correct trip through the camera can give equal local points.
    Camera* camera = MakeCamera({-500, 20, -30}, 4);
    cameraCanvas->SetRenderMode(CanvasRenderMode::ScreenCamera);
    cameraCanvas->SetWorldCamera(camera);
    cameraCanvas->SetPlaneDistance(25);
    UiRect* cameraItem = MakeRect("item", {100, 50, 200, 100}, second->transform());

    // The first two points lie inside the item, which spans x 100..300 and y 50..150, and the
    // others outside. Conversion succeeds for both, because it works on the item's whole plane;
    // only the contains check looks at the edges.
    for (Vector2 screen : {Vector2{120, 60}, Vector2{200, 100}, Vector2{700, 10}, Vector2{0, 599}}) {
        Vector2 a, b;
        ASSERT_TRUE(ScreenPointToLocalPointInRectangle(*overlayItem, screen, nullptr, a));
        ASSERT_TRUE(ScreenPointToLocalPointInRectangle(*cameraItem, screen, camera, b));
        EXPECT_NEAR(a.x, b.x, 1e-2f);
        EXPECT_NEAR(a.y, b.y, 1e-2f);
        EXPECT_EQ(RectangleContainsScreenPoint(*overlayItem, screen, nullptr),
                  RectangleContainsScreenPoint(*cameraItem, screen, camera));
    }
    Vector2 local;
    // The middle of the item is (100 + 200/2, 50 + 100/2) = (200, 100), and local points are
    // measured from there, so the result is zero.
    ASSERT_TRUE(ScreenPointToLocalPointInRectangle(*cameraItem, {200, 100}, camera, local));
    EXPECT_NEAR(local.x, 0, 1e-2f);
    EXPECT_NEAR(local.y, 0, 1e-2f);
    // The opposite direction: the item's world position must land on the same pixel column.
    EXPECT_NEAR(WorldToScreenPoint(camera, cameraItem->position()).x, 200, 1e-2f);
}

TEST_F(CanvasTest, ScreenToLocalReportsFailureAndGivesZero) {
    UiRect* item = MakeRect("item", {100, 50, 200, 100});
    // A start value other than zero proves that a failed call writes the result and does not leave
    // it alone.
    Vector2 local{7, 7};
    // The line through the screen point now runs parallel to the item's plane, so there is no
    // single point where they meet.
    item->SetLocalEulerAngles({0, 90, 0});  // edge-on to the screen
    EXPECT_FALSE(ScreenPointToLocalPointInRectangle(*item, {200, 100}, nullptr, local));
    EXPECT_EQ(local, (Vector2{0, 0}));

    // Behind the camera.
    item->SetLocalEulerAngles({0, 0, 0});
    Camera* camera = MakeCamera({400, 300, 50}, 300);
    // The first half left zeros here, which would hide a missing write in the second.
    local = {7, 7};
    EXPECT_FALSE(ScreenPointToLocalPointInRectangle(*item, {200, 100}, camera, local));
    EXPECT_EQ(local, (Vector2{0, 0}));
}

TEST_F(CanvasTest, GroupAlphaMultipliesDownTheTreeUntilAGroupIgnoresItsParents) {
    UiRect* panel = MakeRect("panel", {0, 0, 400, 400}, nullptr, false);
    UiRect* inner = MakeRect("inner", {0, 0, 100, 100}, panel, false);
    UiRect* leaf = MakeRect("leaf", {0, 0, 50, 50}, inner);
    panel->sceneObject()->AddComponent<CanvasGroup>()->alpha = 0.5f;
    auto* innerGroup = inner->sceneObject()->AddComponent<CanvasGroup>();
    innerGroup->alpha = 0.5f;
    auto* image = leaf->sceneObject()->GetComponent<Image>();
    image->color.a = 0.8f;
    // The image's own alpha times both groups: 0.8 x 0.5 x 0.5 = 0.2. With the parents ignored
    // below, only the inner group counts: 0.8 x 0.5 = 0.4.
    EXPECT_FLOAT_EQ(image->EffectiveColor().a, 0.2f);
    innerGroup->ignoreParentGroups = true;
    EXPECT_FLOAT_EQ(image->EffectiveColor().a, 0.4f);
    innerGroup->interactable = false;
    // A lock reaches down from its group and never up: the leaf below it is locked, the panel
    // above it is not.
    EXPECT_FALSE(CanvasGroup::AllowsInteraction(leaf->sceneObject()));
    EXPECT_TRUE(CanvasGroup::AllowsInteraction(panel->sceneObject()));
}
