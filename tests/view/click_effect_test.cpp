// The click effect frame by frame through the pointer simulator: an effect per frame of one held
// touch with its pool, one per mouse press, none for two touches, placed where the pointer is; Lua's
// PlayEffect without a camera; a duration changed mid-run; lost pool entries. The marquee's loop as a
// trajectory table, and the sprite order taken from a parent renderer or canvas.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/content/template.h"
#include "engine/media/renderer.h"
#include "engine/scene_object.h"
#include "engine/transform.h"
#include "engine/ui/camera.h"
#include "engine/ui/canvas.h"
#include "tests/support/lua_ui_fixture.h"
#include "view/click_effect.h"
#include "view/page_scroll_rect.h"
#include "view/sprite_text.h"
#include "view/transform_auto_move.h"

using namespace engine;
using namespace engine::ui;

namespace viewtest {

// The host's component as the click effect sees it: an object named "Main" with a component of the
// type named "Main" whose registered field UICamera holds the camera.
class HostStandIn : public Component {
    ENGINE_TYPE(HostStandIn, Component)
public:
    Handle<Camera> UICamera;
};
ENGINE_DEFINE_TYPE(HostStandIn, "Main", [](TypeBuilder<HostStandIn>& t) { t.Field("UICamera", &HostStandIn::UICamera); })

namespace {

using view::ClickEffect;

// A bare rectangle is enough, as the tests count instances and read their positions. Its name is
// also what the last test looks up.
constexpr const char* kSpark = R"({"name": "Spark", "transform": {"type": "UiRect", "fields": {"sizeDelta": [10, 10]}}})";

// Gives the effect tests a template and a camera that the canvas renders through. The fixture owns
// the template through spark, and the layers refer to it by handle.
class ClickEffectTest : public testsupport::LuaUiFixture {
protected:
    ClickEffectTest() {
        (void)HostStandIn::StaticType();
        // The template names no assets, so the resolver can answer null to whatever it is asked.
        spark = Template::Parse(kSpark, "spark", [](const std::string&, const TypeInfo*) { return nullptr; });
        SceneObject* camObject = SceneObject::Create("UICamera");
        camObject->transform()->SetPosition({0, 0, -50});
        camera = camObject->AddComponent<Camera>();
        canvas->SetRenderMode(CanvasRenderMode::ScreenCamera);
        canvas->SetWorldCamera(camera);
        Step();
    }

    // A full-screen effect layer, its pivot at the screen's centre; with the host's camera when withHost.
    ClickEffect* MakeLayer(bool withHost) {
        // The host has to exist before the effect is added, because the effect takes its camera
        // when it is created.
        if (withHost) SceneObject::Create("Main")->AddComponent<HostStandIn>()->UICamera = Handle<Camera>(camera);
        UiRect* layer = MakeRect("Effects", {0, 0, 800, 600}, nullptr, false);
        auto* fx = layer->sceneObject()->AddComponent<view::ClickEffect>();
        fx->_effect = Handle<Template>(spark.get());
        return fx;
    }
    // Counts the layer's children, which include instances that are hidden and waiting for reuse.
    static int Instances(const ClickEffect* fx) { return fx->transform()->childCount(); }
    // Counts the active children alone. An instance whose time is up is deactivated but stays a
    // child, so Instances minus Shown is the number of idle ones.
    static int Shown(const ClickEffect* fx) {
        int n = 0;
        for (Transform* t : fx->transform()->children()) n += t->sceneObject()->activeSelf() ? 1 : 0;
        return n;
    }

    std::unique_ptr<Template> spark;
    Camera* camera = nullptr;
};


TEST_F(ClickEffectTest, TakesTheHostsUiCameraWhenCreated) {
    EXPECT_EQ(MakeLayer(true)->camera(), camera);
    engine->Destroy(SceneObject::Find("Main"));
    // The frame completes the destruction, so the second layer cannot find the old host by name.
    Step();
    EXPECT_EQ(MakeLayer(false)->camera(), nullptr) << "no object named Main";
}

TEST_F(ClickEffectTest, AHeldTouchStartsAnEffectEveryFrameAndThePoolPeaksAtTheDurationsWorth) {
    ClickEffect* fx = MakeLayer(true);
    // A touch, unlike the mouse in the next test, starts an effect in each frame it is held. The
    // simulator's frame time is fixed at 1/60 s because the expected counts follow from it: 0.7 s
    // x 60 = 42.
    PointerSimulator finger(*engine, 1.0f / 60.0f, true);
    finger.Press({150, 150});
    // Together with the press this makes about a second, longer than the 0.7 s an effect shows, so
    // the number shown has levelled off by then.
    finger.Wait(59);
    // One effect per frame for a second; each shows 0.7 s, so 42 are shown at once.
    EXPECT_EQ(Shown(fx), 42);
    EXPECT_EQ(Instances(fx), 43) << "the 43rd starts in the frame the first goes back to the pool, before it does";
    finger.Release();
    // Sixty frames outlast the effect started last, so the whole pool is idle when it is counted.
    Step(60);
    EXPECT_EQ(Shown(fx), 0);
    EXPECT_EQ(Instances(fx), 43) << "instances are kept for reuse, never destroyed";
    // With nothing shown, the free list has to hold as many entries as the layer has children; a
    // smaller number would mean that an instance was hidden without being returned.
    EXPECT_EQ(fx->cacheCount(), 43u);
    // Growing the pool from the template is normal and must not log the warning that there is no
    // click effect.
    EXPECT_FALSE(log->Contains("没有点击特效"));
}

TEST_F(ClickEffectTest, AMousePressStartsOneEffectAtThePointersPlaceAndHoldingStartsNoMore) {
    ClickEffect* fx = MakeLayer(true);
    pointer->Press({150, 450});
    ASSERT_EQ(Instances(fx), 1);
    // The pointer is kept across the second click: since the same instance is reused, its new
    // position can be read through it.
    Transform* spark = fx->transform()->GetChild(0);
    // The layer's pivot is at the screen's centre: (150, 450) is 250 left of it and 150 above.
    EXPECT_NEAR(spark->localPosition().x, -250, 1e-3);
    EXPECT_NEAR(spark->localPosition().y, 150, 1e-3);
    EXPECT_EQ(spark->localPosition().z, 0);
    pointer->Wait(20);
    EXPECT_EQ(Instances(fx), 1) << "a held button starts nothing more";
    EXPECT_EQ(Shown(fx), 1);
    // With the 20 frames before, the button has been held for 50 frames, past the 42 that 0.7 s
    // takes at 60 frames a second.
    pointer->Wait(30);
    EXPECT_EQ(Shown(fx), 0) << "gone after 0.7 s";
    pointer->Release();
    pointer->Click({700, 100});
    EXPECT_EQ(Instances(fx), 1) << "the free instance is reused";
    // The layer's centre is (400, 300), so (700, 100) becomes 700 - 400 = 300 and 100 - 300 =
    // -200.
    EXPECT_NEAR(spark->localPosition().x, 300, 1e-3);
    EXPECT_NEAR(spark->localPosition().y, -200, 1e-3);
    EXPECT_TRUE(spark->sceneObject()->activeSelf());
}

TEST_F(ClickEffectTest, TwoTouchesStartNothingAndNeitherDoesAnyPointerWithoutACamera) {
    ClickEffect* fx = MakeLayer(true);
    // Both touches are queued before the same step, so the effect does not see one of them alone
    // first, which would start an effect.
    engine->input().QueueTouch(1, {100, 100}, TouchPhase::Began);
    engine->input().QueueTouch(2, {300, 300}, TouchPhase::Began);
    Step(5);
    EXPECT_EQ(Instances(fx), 0);
    // They also end together. If one ended earlier, the other would be a single held touch and
    // would start effects.
    engine->input().QueueTouch(1, {100, 100}, TouchPhase::Ended);
    engine->input().QueueTouch(2, {300, 300}, TouchPhase::Ended);
    Step(2);
    EXPECT_EQ(Instances(fx), 0);

    // The layer and the host both go before the second half, so that the new layer is the one
    // named Effects and finds no camera.
    engine->Destroy(SceneObject::Find("Effects"));
    engine->Destroy(SceneObject::Find("Main"));
    Step();
    ClickEffect* blind = MakeLayer(false);
    PointerSimulator finger(*engine, 1.0f / 60.0f, true, 3);
    // The mouse and a touch are both tried, since the two start effects by different rules.
    pointer->Click({100, 100});
    finger.Press({200, 200});
    EXPECT_EQ(Instances(blind), 0);
}

TEST_F(ClickEffectTest, LuaPlaysTheEffectWithoutACameraAtItsOwnPosition) {
    ClickEffect* fx = MakeLayer(false);
    SetGlobal("fx", fx);
    // The vector is used as the local position unchanged, including its z of 3, whereas a
    // pointer's place is converted through the camera and gets z = 0.
    Run("fx:PlayEffect(Native.Vector3(12, -7, 3))");
    ASSERT_EQ(Instances(fx), 1);
    EXPECT_EQ(fx->transform()->GetChild(0)->localPosition(), (Vector3{12, -7, 3}));
    EXPECT_TRUE(fx->transform()->GetChild(0)->sceneObject()->activeSelf());
}

TEST_F(ClickEffectTest, ADurationChangedMidRunCountsOnlyForEffectsStartedAfterwards) {
    ClickEffect* fx = MakeLayer(false);
    // Started while the duration is still 0.7 s. It becomes child 0, and the effect started after
    // the change becomes child 1.
    fx->PlayEffect({1, 0, 0});
    fx->_effectDuration = 0.2f;
    fx->PlayEffect({2, 0, 0});
    // At 60 frames a second 0.2 s is 12 frames and 0.7 s is 42, so 13 frames end the second effect
    // and leave the first running.
    Step(13);
    ASSERT_EQ(Instances(fx), 2);
    EXPECT_TRUE(fx->transform()->GetChild(0)->sceneObject()->activeSelf()) << "the first still waits its 0.7 s";
    EXPECT_FALSE(fx->transform()->GetChild(1)->sceneObject()->activeSelf());
    // 13 + 30 = 43 frames is just past the first effect's 42.
    Step(30);
    EXPECT_EQ(Shown(fx), 0);
}

TEST_F(ClickEffectTest, WithoutATemplateOrAFreeInstanceItWarnsAndALostInstanceIsReplaced) {
    ClickEffect* fx = MakeLayer(false);
    fx->PlayEffect({});
    // Fifty frames let the effect run out, so that its instance is back on the free list before it
    // is destroyed.
    Step(50);
    ASSERT_EQ(fx->cacheCount(), 1u);
    // A free instance destroyed behind the pool's back is passed over.
    engine->Destroy(fx->transform()->GetChild(0)->sceneObject());
    Step();
    fx->PlayEffect({5, 5, 0});
    // The one child is a new instance made from the template, as the destroyed one is gone from
    // the layer.
    ASSERT_EQ(Instances(fx), 1);
    EXPECT_TRUE(fx->transform()->GetChild(0)->sceneObject()->activeSelf());
    // The replacement is still showing, so nothing is free, and without a template nothing can be
    // made: the call has to warn and add no child.
    fx->_effect = {};
    fx->PlayEffect({});
    EXPECT_EQ(log->Count("没有点击特效"), 1u) << "no template and the only instance is shown";
    EXPECT_EQ(Instances(fx), 1);
}

TEST_F(ClickEffectTest, WithoutAUiRectangleAPointerIsAnErrorInTheLog) {
    // The host and its camera are present, so the missing rectangle is the reason for the error
    // and not a missing camera.
    SceneObject::Create("Main")->AddComponent<HostStandIn>()->UICamera = Handle<Camera>(camera);
    auto* fx = SceneObject::Create("Plain", canvas->transform())->AddComponent<ClickEffect>();
    fx->_effect = Handle<Template>(spark.get());
    pointer->Click({100, 100});
    EXPECT_TRUE(log->Contains("ClickEffect Plain: its object has no UI rectangle"));
    EXPECT_EQ(fx->transform()->childCount(), 0);
}

// The marquee at a fixed dt of 1/8 s, so every step is an exact 12.5.
class TransformAutoMoveTest : public testsupport::LuaUiFixture {
protected:
    static constexpr float kDt = 0.125f;
    // The text is 100 wider than its frame and equally high, so it has room to run sideways and
    // none to run vertically. Both pivots are central, which starts the text at x = 0 with (300 -
    // 200) / 2 = 50 to go on either side.
    TransformAutoMoveTest() {
        parent = MakeRect("Frame", {300, 275, 200, 50}, nullptr, false);
        SceneObject* o = SceneObject::Create("Text", parent->transform(), std::make_unique<UiRect>());
        text = static_cast<UiRect*>(o->transform());
        text->SetSizeDelta({300, 50});
        move = o->AddComponent<view::TransformAutoMove>();
        SetGlobal("move", move);
    }
    UiRect* parent;
    UiRect* text;
    view::TransformAutoMove* move;
};

TEST_F(TransformAutoMoveTest, AWideTextRunsToEachEndTurnsPausesAndRunsBack) {
    // The state expected after the given frame, counted from the start of the test: position,
    // signed speed and the pause left.
    struct Row {
        int frame;
        float x, speed, wait;
    };
    // 300 wide in 200 with the pivot at the centre: the ends are at x = 50 and x = -50.
    const Row rows[] = {
        {1, 12.5f, 100, 0},  {4, 50, 100, 0},     {5, 62.5f, 100, 0},  // 50 is not past the end
        {6, 50, -100, 1},                                              // turns and moves in that frame
        {7, 50, -100, 0.875f}, {14, 50, -100, 0},                      // 1 s of pause
        {15, 37.5f, -100, 0},  {23, -62.5f, -100, 0},
        {24, -50, 100, 1},     {32, -50, 100, 0},    {33, -37.5f, 100, 0},
    };
    int frame = 0;
    for (const Row& r : rows) {
        // Rows hold absolute frame numbers, so just the difference from the last row is stepped.
        Step(r.frame - frame, kDt);
        frame = r.frame;
        SCOPED_TRACE("frame " + std::to_string(frame));
        EXPECT_FLOAT_EQ(text->localPosition().x, r.x);
        EXPECT_EQ(move->AutoMoveSpeedX, r.speed);
        EXPECT_FLOAT_EQ(move->Waitx, r.wait);
        EXPECT_EQ(text->localPosition().y, 0) << "as high as its frame: no vertical run";
        EXPECT_EQ(move->Waity, 0);
    }
}

TEST_F(TransformAutoMoveTest, ANarrowTextStaysUntilItGrowsAndLuaSetsTheDirectionOrStopsIt) {
    text->SetSizeDelta({200, 50});
    Step(10, kDt);
    EXPECT_EQ(text->localPosition().x, 0) << "as wide as its frame";
    // The overhang is now 260 - 200 = 60, which puts the ends at 30 and -30. The speed of -80
    // makes a step of 80 x 0.125 = 10.
    text->SetSizeDelta({260, 50});
    Run("move.AutoMoveSpeedX = -80; move.Wait = 0.5");
    Step(1, kDt);
    EXPECT_FLOAT_EQ(text->localPosition().x, -10) << "a negative speed starts to the left";
    // The left end is at -30, and only a position past it turns.
    Step(3, kDt);
    // The steps reach -20, -30 and -40. At -30 the text is on the end but not past it, so it goes
    // one step further, and the speed still has its old sign until the next frame.
    EXPECT_FLOAT_EQ(text->localPosition().x, -40);
    EXPECT_EQ(Eval("move.AutoMoveSpeedX"), "-80.0");
    Step(1, kDt);
    EXPECT_EQ(Eval("move.AutoMoveSpeedX"), "80.0");
    EXPECT_FLOAT_EQ(text->localPosition().x, -30);
    // Half a second of pause: four frames.
    Step(4, kDt);
    EXPECT_FLOAT_EQ(text->localPosition().x, -30);
    Step(1, kDt);
    EXPECT_FLOAT_EQ(text->localPosition().x, -20);
    Run("move.AutoMoveSpeedX = 0");
    Step(3, kDt);
    EXPECT_FLOAT_EQ(text->localPosition().x, -20) << "0 stops the axis at once";
}

// The object has a UI rectangle of its own but no parent, so there is no frame to measure against
// and it has to stay where it is.
TEST_F(TransformAutoMoveTest, WithoutAParentRectangleItLogsAnError) {
    auto* lone = SceneObject::Create("Lone", nullptr, std::make_unique<UiRect>())->AddComponent<view::TransformAutoMove>();
    Step();
    EXPECT_TRUE(log->Contains("TransformAutoMove Lone: needs a UI rectangle"));
    EXPECT_EQ(lone->transform()->localPosition(), (Vector3{}));
}

class SpriteTextTest : public testsupport::LuaUiFixture {};

TEST_F(SpriteTextTest, TakesTheParentsLayerAndTheNextOrderOnceForRenderersAndCanvases) {
    // A renderer under a renderer.
    SceneObject* glow = SceneObject::Create("Glow");
    auto* glowRenderer = glow->AddComponent<SpriteRenderer>();
    // The layer name and the order differ from the label's own, so that the copied layer and 5 + 1
    // = 6 can be told from values left alone.
    glowRenderer->sortingLayerName = "Effects";
    glowRenderer->sortingOrder = 5;
    SceneObject* label = SceneObject::Create("Label", glow->transform());
    auto* labelRenderer = label->AddComponent<SpriteRenderer>();
    label->AddComponent<view::SpriteText>();
    // A canvas under a nested canvas that draws with the root canvas.
    canvas->sortingLayerName = "UI";
    canvas->sortingOrder = 3;
    SceneObject* panel = MakeRect("Panel", {0, 0, 100, 100}, nullptr, false)->sceneObject();
    // The panel does not override sorting, so its 40 has no effect and it draws with the root's 3.
    // The badge has to get 3 + 1 = 4; 41 would mean that the nearest canvas was read without
    // asking whether its order counts.
    panel->AddComponent<Canvas>()->sortingOrder = 40;
    SceneObject* badge = MakeRect("Badge", {0, 0, 10, 10}, panel->transform(), false)->sceneObject();
    auto* badgeCanvas = badge->AddComponent<Canvas>();
    badge->AddComponent<view::SpriteText>();
    // A particle renderer under the root canvas.
    SceneObject* sparks = MakeRect("Sparks", {0, 0, 10, 10}, nullptr, false)->sceneObject();
    auto* sparksRenderer = sparks->AddComponent<ParticleSystem>()->renderer();
    sparks->AddComponent<view::SpriteText>();
    // The three labels set their order when they start, which one frame covers.
    Step();

    EXPECT_EQ(labelRenderer->sortingLayerName, "Effects");
    EXPECT_EQ(labelRenderer->sortingOrder, 6);
    EXPECT_EQ(badgeCanvas->sortingLayerName, "UI");
    EXPECT_EQ(badgeCanvas->sortingOrder, 4) << "the panel canvas is drawn with the root's order";
    EXPECT_TRUE(badgeCanvas->overrideSorting);
    ASSERT_NE(sparksRenderer, nullptr);
    EXPECT_EQ(sparksRenderer->sortingLayerName, "UI");
    EXPECT_EQ(sparksRenderer->sortingOrder, 4);

    // If the label followed its parent, it would now go to 51.
    glowRenderer->sortingOrder = 50;
    Step(3);
    EXPECT_EQ(labelRenderer->sortingOrder, 6) << "set once, not followed";
}

TEST_F(SpriteTextTest, WithoutTheParentsRendererItLogsAnErrorAndSetsNothing) {
    SceneObject* bare = SceneObject::Create("Bare");
    SceneObject* label = SceneObject::Create("Label", bare->transform());
    auto* renderer = label->AddComponent<SpriteRenderer>();
    // A value other than the default shows that the label's own order is kept and not reset.
    renderer->sortingOrder = 9;
    label->AddComponent<view::SpriteText>();
    Step();
    EXPECT_TRUE(log->Contains("SpriteText Label: needs a renderer or canvas"));
    EXPECT_EQ(renderer->sortingOrder, 9);
    EXPECT_EQ(renderer->sortingLayerName, "Default");
}

}  // namespace
}  // namespace viewtest

namespace viewtest {
namespace {

// Templates set what the scene sets: the effect template by asset key, durations, speeds, page rules.
TEST_F(ClickEffectTest, ATemplateSetsTheFieldsOfTheVisualComponentsAndThePager) {
    // "$asset" goes through the resolver passed to Parse, while "$object" is a path below the
    // template's root. The numbers differ from those the components use by themselves in the tests
    // above, such as a duration of 0.7 or a speed of 100, so a field that was not applied would
    // show.
    constexpr const char* kView = R"({
      "name": "View", "transform": {"type": "UiRect"},
      "components": [{"type": "ClickEffect", "fields": {"_effect": {"$asset": "Assets/UI/Spark.prefab"}, "_effectDuration": 0.25}}],
      "children": [
        {"name": "Text", "transform": {"type": "UiRect"},
         "components": [{"type": "TransformAutoMove", "fields": {"AutoMoveSpeedX": -30, "AutoMoveSpeedY": 0, "Wait": 2}}]},
        {"name": "Pager", "transform": {"type": "UiRect", "fields": {"sizeDelta": [100, 50]}},
         "components": [{"type": "PageScrollRect", "fields": {"content": {"$object": "Pager/Content"}, "MinDrag": 40,
                                                              "MinDragTime": 0.25, "horizontal": false}}],
         "children": [{"name": "Content", "transform": {"type": "UiRect", "fields": {"sizeDelta": [100, 200]}}}]}]
    })";
    Template* sparkTemplate = spark.get();
    // Answers the one key that the view uses. The effect's handle must then point to the fixture's
    // own template, not to a copy.
    auto t = Template::Parse(kView, "view", [sparkTemplate](const std::string& key, const TypeInfo*) -> Object* {
        return key == "Assets/UI/Spark.prefab" ? sparkTemplate : nullptr;
    });
    SceneObject* v = t->Instantiate(canvas->transform());
    auto* fx = v->GetComponent<ClickEffect>();
    EXPECT_EQ(fx->_effect.get(), spark.get());
    EXPECT_EQ(fx->_effectDuration, 0.25f);
    auto* move = v->FindChild("Text")->GetComponent<view::TransformAutoMove>();
    EXPECT_EQ(move->AutoMoveSpeedX, -30);
    EXPECT_EQ(move->AutoMoveSpeedY, 0);
    EXPECT_EQ(move->Wait, 2);
    auto* pager = v->FindChild("Pager")->GetComponent<view::PageScrollRect>();
    EXPECT_EQ(pager->MinDrag, 40);
    EXPECT_EQ(pager->MinDragTime, 0.25f);
    Step();
    EXPECT_TRUE(pager->IsInit()) << "measured when it starts";
    // The content is 200 high in a view of 50, which leaves 150 to scroll: three pages of 50.
    EXPECT_EQ(pager->MaxPageY(), 3);
    // The instance becomes a child of the effect's object, here the view's root, and carries the
    // template's name, by which it is found.
    fx->PlayEffect({});
    SceneObject* shown = v->FindChild("Spark");
    ASSERT_NE(shown, nullptr) << "an instance of the template set by key";
    EXPECT_TRUE(shown->activeSelf());
}

}  // namespace
}  // namespace viewtest
