#include <gtest/gtest.h>

#include <algorithm>

#include "engine/ui/scroll_rect.h"
#include "tests/support/ui_fixture.h"

using namespace engine;
using namespace engine::ui;

namespace {

// A vertical list: a 400 x 300 view at (200, 150)..(600, 450) and content 1200 high hanging from its top,
// so the content's y runs from 0 (top shown) to 900 (bottom shown).
class ScrollRectTest : public testsupport::UiFixture {
protected:
    ScrollRect* MakeList() {
        UiRect* view = MakeRect("view", {200, 150, 400, 300});
        auto* scroll = view->sceneObject()->AddComponent<ScrollRect>();
        UiRect* content = MakeRect("content", {0, 0, 400, 1200}, view, false);
        content->SetAnchorMin({0, 1});
        content->SetAnchorMax({0, 1});
        content->SetPivot({0, 1});
        content->SetAnchoredPosition({0, 0});
        scroll->content = Handle<UiRect>(content);
        scroll->horizontal = false;
        return scroll;
    }
    static float Y(ScrollRect* s) { return s->content->anchoredPosition().y; }

    // A quick upward flick, then frames until the list rests; the content's y after every frame.
    std::vector<float> Flick(ScrollRect* s, float distance, int frames) {
        std::vector<float> trace;
        pointer->Press({400, 250});
        for (int i = 1; i <= frames; ++i) {
            pointer->MoveTo({400, 250 + distance * static_cast<float>(i) / static_cast<float>(frames)});
            trace.push_back(Y(s));
        }
        pointer->Release();
        trace.push_back(Y(s));
        for (int i = 0; i < 600 && s->velocity() != Vector2{}; ++i) {
            pointer->Wait();
            trace.push_back(Y(s));
        }
        pointer->Wait(120);
        trace.push_back(Y(s));
        return trace;
    }
};

}  // namespace

TEST_F(ScrollRectTest, AFlickDeceleratesTheSameWayOnEveryRun) {
    ScrollRect* list = MakeList();
    std::vector<float> first = Flick(list, 150, 3);

    // While coasting, each frame moves less than the one before, by the deceleration rate.
    size_t released = 4;
    ASSERT_GT(first.size(), released + 10);
    float previousStep = first[released + 1] - first[released];
    EXPECT_GT(previousStep, 0);
    for (size_t i = released + 2; i + 2 < first.size(); ++i) {
        float step = first[i] - first[i - 1];
        EXPECT_LE(step, previousStep) << i;
        previousStep = step;
    }
    EXPECT_GT(first.back(), 300) << "it coasted well past the drag";
    EXPECT_LT(first.back(), 900);

    Relaunch();
    SetUpUi();
    std::vector<float> second = Flick(MakeList(), 150, 3);
    EXPECT_EQ(first, second);
}

TEST_F(ScrollRectTest, PastAnEdgeTheContentStretchesAndSpringsBackInsideItsBounds) {
    ScrollRect* list = MakeList();
    pointer->Press({400, 400});
    pointer->MoveTo({400, 200}, 10);
    float pulled = Y(list);
    EXPECT_LT(pulled, 0);
    EXPECT_GT(pulled, -200) << "the stretch gives less than the pointer's travel";
    pointer->Wait(10);  // held still: the drag's own speed dies down
    pointer->Release();
    float last = pulled;
    for (int i = 0; i < 60; ++i) {
        pointer->Wait();
        EXPECT_GE(Y(list), last) << "it returns without turning back";
        EXPECT_LE(Y(list), 0) << "and without overshooting";
        last = Y(list);
    }
    EXPECT_NEAR(last, 0, 0.05f) << "back within a second";
    pointer->Wait(60);
    EXPECT_NEAR(Y(list), 0, 0.001f);
    EXPECT_EQ(list->velocity(), (Vector2{0, 0}));

    // A hard flick past the far end comes to rest at the end.
    std::vector<float> trace = Flick(list, 600, 2);
    EXPECT_GT(*std::max_element(trace.begin(), trace.end()), 900);
    EXPECT_NEAR(trace.back(), 900, 0.01f);

    // Clamped, the content never leaves its bounds.
    list->movementType = MovementType::Clamped;
    pointer->Drag({400, 200}, {400, 450}, 5);
    EXPECT_NEAR(Y(list), 900, 0.01f);
}

TEST_F(ScrollRectTest, NormalisedPositionScrollbarAndWheelMoveTheContent) {
    ScrollRect* list = MakeList();
    std::vector<Vector2> reports;
    list->onValueChanged.AddListener([&](Vector2 p) { reports.push_back(p); });
    UiRect* track = MakeRect("track", {600, 150, 20, 300});
    auto* bar = track->sceneObject()->AddComponent<Scrollbar>();
    bar->SetDirection(ScrollbarDirection::BottomToTop);
    bar->SetHandleRect(Handle<UiRect>(MakeRect("handle", {0, 0, 0, 0}, track)));
    list->SetVerticalScrollbar(bar);
    Step();
    EXPECT_FLOAT_EQ(list->verticalNormalizedPosition(), 1) << "the top is shown";
    EXPECT_FLOAT_EQ(bar->size(), 0.25f);
    EXPECT_FLOAT_EQ(bar->value(), 1);
    ASSERT_FALSE(reports.empty());

    list->SetVerticalNormalizedPosition(0.5f);
    EXPECT_FLOAT_EQ(Y(list), 450);
    Step();
    EXPECT_FLOAT_EQ(reports.back().y, 0.5f);
    EXPECT_FLOAT_EQ(bar->value(), 0.5f);

    bar->SetValue(0);
    EXPECT_FLOAT_EQ(Y(list), 900) << "the scrollbar drives the list";

    list->scrollSensitivity = 20;
    list->SetVerticalNormalizedPosition(1);
    pointer->Scroll({400, 300}, {0, -1});
    EXPECT_FLOAT_EQ(Y(list), 20) << "the wheel towards the user shows what lies below";

    // Content smaller than the view counts as the view's size: nothing to scroll.
    list->content->SetSizeDelta({400, 100});
    list->content->SetAnchoredPosition({0, 0});
    Step(30);
    EXPECT_NEAR(Y(list), 0, 0.01f);
    EXPECT_FLOAT_EQ(list->verticalNormalizedPosition(), 0);
}

TEST_F(ScrollRectTest, ASubclassCanKeepTheDragFromEndingItsOwnWay) {
    // A pager-like subclass that snaps on its own and does not run the base end of the drag.
    struct Pager : ScrollRect {
        int ends = 0;
        void OnEndDrag(PointerEventData&) override { ++ends; }
    };
    UiRect* view = MakeRect("view", {200, 150, 400, 300});
    auto* pager = view->sceneObject()->AddComponent<Pager>();
    UiRect* content = MakeRect("content", {0, 0, 400, 1200}, view, false);
    content->SetAnchorMin({0, 1});
    content->SetAnchorMax({0, 1});
    content->SetPivot({0, 1});
    content->SetAnchoredPosition({0, 0});
    pager->content = Handle<UiRect>(content);
    pager->inertia = false;
    pointer->Drag({400, 400}, {400, 200}, 5);
    EXPECT_EQ(pager->ends, 1);
    EXPECT_TRUE(pager->dragging());
    float pulled = content->anchoredPosition().y;
    pointer->Wait(30);
    EXPECT_EQ(content->anchoredPosition().y, pulled) << "no elastic return while the drag has not ended";
}
