// The loop lists frame by frame through the pointer: the layout of items of differing widths, the
// pools and their sharing, items coming into view with the show call, a thousand items scrolled with
// no instance made after Init, the elastic ends and the coasting on both axes, the scrollbar, and the
// refusals before and at Init.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/scene_object.h"
#include "engine/ui/scrollbar.h"
#include "tests/support/lua_ui_fixture.h"
#include "view/loop_scroll_rect.h"

using namespace engine;
using namespace engine::ui;
using view::LoopScrollRectX;
using view::LoopScrollRectY;

namespace {

constexpr float kDt = 1.0f / 60.0f;

class LoopListFixture : public testsupport::LuaUiFixture {
protected:
    // A list of the given viewport over the screen point at, with one inactive template per size (the
    // list's axis reads width or height), a scrollbar when asked; created inactive so that the fields
    // are set before Awake, as a template would.
    template <typename L>
    L* MakeList(Rect area, const std::vector<Vector2>& moulds, float spacing = 0, bool withScrollbar = false) {
        UiRect* rect = MakeRect("List", area);
        rect->sceneObject()->SetActive(false);
        auto* list = rect->sceneObject()->AddComponent<L>();
        list->itemSpacing = spacing;
        for (Vector2 size : moulds) {
            UiRect* m = MakeRect("Mould", {0, 0, size.x, size.y});
            m->sceneObject()->SetActive(false);
            list->ItemMould->emplace_back(m);
        }
        if (withScrollbar) {
            UiRect* bar = MakeRect("Bar", {0, 0, 300, 20});
            scrollbar = bar->sceneObject()->AddComponent<Scrollbar>();
            list->Scrollbar = scrollbar;
        }
        rect->sceneObject()->SetActive(true);
        SetGlobal("list", static_cast<Object*>(list));
        return list;
    }

    // The direct handlers with a pointer at position (screen pixels).
    std::unique_ptr<PointerEventData> At(Vector2 position) {
        auto e = std::make_unique<PointerEventData>(eventSystem);
        e->position = position;
        return e;
    }

    Scrollbar* scrollbar = nullptr;
};

using LoopListTest = LoopListFixture;

TEST_F(LoopListTest, LaysItemsFromTheStartEdgeAndSharesInstancesPastThePool) {
    // Viewport 1000, items 300 wide with 20 between them: ceil(1000 / 320) + 1 = 5 instances.
    auto* list = MakeList<LoopScrollRectX>({0, 100, 1000, 200}, {{300, 100}}, 20);
    Run("list:Init({0, 0, 0, 0, 0}, recorder('show'))");
    ASSERT_TRUE(list->IsInit());
    ASSERT_EQ(list->Pools().at(0)->Item->size(), 5u);
    const std::vector<float> centres = {-350, -30, 290, 610, 930};
    for (size_t k = 0; k < centres.size(); ++k) EXPECT_FLOAT_EQ((*list->AllItem)[k]->pos, centres[k]) << k;
    EXPECT_FLOAT_EQ(list->MaxMove(), -580);
    // Only items reaching inside the viewport (centre within 500 + 150) were shown.
    EXPECT_EQ(Calls(), (Strings{"show(0,0,0,UiRect)", "show(1,0,1,UiRect)", "show(2,0,2,UiRect)", "show(3,0,3,UiRect)"}));
    EXPECT_EQ(Eval("list.AllItem[4].posX"), "930.0");
    EXPECT_EQ(Eval("list.AllItem[4].IsShow"), "false");

    // Seven items: 5 and 6 take the instances of 0 and 1 and are not placed by Init.
    ClearCalls();
    Run("list:Init({0, 0, 0, 0, 0, 0, 0}, recorder('show'))");
    auto& all = *list->AllItem;
    EXPECT_EQ(all[5]->Item, all[0]->Item);
    EXPECT_EQ(all[6]->Item, all[1]->Item);
    EXPECT_FLOAT_EQ(all[0]->Item->localPosition().x, -350);
    EXPECT_FLOAT_EQ(list->MaxMove(), -1220);
    EXPECT_EQ(list->Pools().at(0)->Item->size(), 5u) << "a second Init keeps the pool";
    ClearCalls();

    // A drag of about 780 to the left brings item 5 (centre 1250) in; instance 0 moves to it.
    pointer->Drag({790, 200}, {10, 200}, 20);
    EXPECT_LT(list->Move(), -600);
    const Strings calls = Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "show(5,0,0,UiRect)"), calls.end());
    EXPECT_FLOAT_EQ(all[0]->Item->localPosition().x, 1250);
    EXPECT_EQ(list->GetItemNum(all[0]->Item.get()), 5);
    EXPECT_EQ(list->GetNumItemIndex(0, 0), 5);
    EXPECT_EQ(list->GetNumItem(0, 0), all[5]);
    EXPECT_FALSE(all[0]->IsShow);
}

TEST_F(LoopListTest, ScrollsAThousandItemsWithNoInstanceMadeAfterInit) {
    auto* list = MakeList<LoopScrollRectX>({0, 100, 800, 200}, {{100, 100}, {150, 100}}, 10, true);
    Run(R"(
        local moulds = {}
        for k = 1, 1000 do moulds[k] = (k - 1) % 2 end
        shown = {}
        list:Init(moulds, function(k, m, i, inst) shown[#shown + 1] = k end,
                  function(inst, m, i) inst.sceneObject.name = "m" .. m .. "i" .. i end)
    )");
    ASSERT_TRUE(list->IsInit());
    UiRect* panel = list->Panel();
    const int instances = panel->childCount();
    size_t pooled = 0;
    for (auto& [m, pool] : list->Pools()) pooled += pool->Item->size();
    EXPECT_EQ(static_cast<size_t>(instances), pooled);
    EXPECT_EQ(instances, 9 + 6) << "ceil(800/110)+1 and ceil(800/160)+1";
    EXPECT_EQ(Eval("list.ItemMould.Count"), "2");
    EXPECT_EQ(panel->GetChild(0)->sceneObject()->name(), "m0i0");

    // Every shown item stands on its instance, which shows it; the others are not shown.
    auto checkShown = [&] {
        int shownCount = 0;
        for (size_t k = 0; k < list->AllItem->size(); ++k) {
            auto& rec = (*list->AllItem)[k];
            const float at = rec->pos + list->Move();
            const bool inView = std::fabs(at) < 400 + rec->itemSize / 2;
            ASSERT_EQ(rec->IsShow, inView) << k;
            if (!rec->IsShow) continue;
            ++shownCount;
            ASSERT_FLOAT_EQ(rec->Item->localPosition().x, rec->pos) << k;
            ASSERT_TRUE(rec->Item->sceneObject()->activeInHierarchy()) << k;
            ASSERT_EQ(list->GetItemNum(rec->Item.get()), static_cast<int>(k));
        }
        EXPECT_GT(shownCount, 4);
    };
    checkShown();
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        pointer->Drag({760, 200}, {40, 200}, 8);
        pointer->Wait(30);  // coasting
        ASSERT_EQ(panel->childCount(), instances);
        checkShown();
    }
    EXPECT_LT(list->Move(), -6000);
    EXPECT_FLOAT_EQ(scrollbar->value(), list->Move() / list->MaxMove());

    // The user's scrollbar jumps to the end: the last item comes in on its instance.
    scrollbar->SetValue(1);
    EXPECT_FLOAT_EQ(list->Move(), list->MaxMove());
    ASSERT_EQ(panel->childCount(), instances);
    checkShown();
    EXPECT_EQ(Eval("shown[#shown]"), "999");
    EXPECT_TRUE((*list->AllItem)[999]->IsShow);
    pointer->Drag({100, 200}, {700, 200}, 10);
    pointer->Wait(60);
    EXPECT_EQ(panel->childCount(), instances);
    checkShown();
}

TEST_F(LoopListTest, RefusesCallsBeforeInitAndTemplatesWithoutWidth) {
    auto* list = MakeList<LoopScrollRectX>({0, 100, 800, 200}, {{100, 100}});
    auto ev = At({100, 150});
    auto& e = *ev;
    list->OnPointerDown(e);
    list->OnBeginDrag(e);
    list->OnDrag(e);
    list->OnEndDrag(e);
    list->OnPointerUp(e);
    list->OnPointerClick(e);
    list->UpdatePanel();
    EXPECT_EQ(log->Count("还未初始化"), 7u);
    EXPECT_EQ(list->GetItemNum(nullptr), -1);
    EXPECT_EQ(list->GetNumItemIndex(0, 0), -1);
    EXPECT_EQ(list->GetNumItem(0, 0), nullptr);
    Step(3);
    EXPECT_EQ(log->Count("还未初始化"), 7u) << "the frame does nothing before Init";

    // A template 0 wide would need instances without end: refused, and nothing is called.
    UiRect* flat = MakeRect("Flat", {0, 0, 0, 100});
    list->ItemMould->push_back(flat);
    Run("list:Init({0, 1}, recorder('show'), recorder('init'))");
    EXPECT_FALSE(list->IsInit());
    EXPECT_TRUE(log->Contains("template 1 has no positive width"));
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(list->Panel(), nullptr);
    EXPECT_EQ(LiveRefs(), 0) << "the refused functions are not kept";

    // An index that names no template takes no place and is left out, with a warning.
    list->ItemMould->pop_back();
    Run("list:Init({0, 7, 0}, recorder('show'))");
    ASSERT_TRUE(list->IsInit());
    EXPECT_TRUE(log->Contains("1 items name no template"));
    EXPECT_FLOAT_EQ((*list->AllItem)[2]->pos, 50 + 100 - 400);
    EXPECT_EQ(Calls(), (Strings{"show(0,0,0,UiRect)", "show(2,0,1,UiRect)"}));
    UiRect* foreign = MakeRect("Foreign", {0, 0, 10, 10});
    EXPECT_EQ(list->GetItemNum(foreign), -1);
}

// The same cases on both axes: toEnd is the pointer direction that moves the list on towards its end.
template <typename L>
class LoopListAxisTest : public LoopListFixture {
protected:
    static constexpr int kAxis = std::is_same_v<L, LoopScrollRectX> ? 0 : 1;
    Vector2 Size(float along, float across) const { return kAxis == 0 ? Vector2{along, across} : Vector2{across, along}; }
    Vector2 ToEnd(float d) const { return kAxis == 0 ? Vector2{-d, 0} : Vector2{0, d}; }
    // How far the list has gone towards its end (0 at the start, |MaxMove| at the end).
    float Gone(const L& list) const { return kAxis == 0 ? -list.Move() : list.Move(); }
    float Range(const L& list) const { return std::fabs(list.MaxMove()); }

    L* MakeTen(bool withScrollbar = true) {
        // Ten items 100 long in a viewport 400 long over the screen's middle.
        auto* list = this->template MakeList<L>(kAxis == 0 ? Rect{200, 250, 400, 100} : Rect{350, 100, 100, 400},
                                               {Size(100, 100)}, 0, withScrollbar);
        this->Run("list:Init({0,0,0,0,0,0,0,0,0,0}, nil)");
        return list;
    }
};

using AxisTypes = ::testing::Types<LoopScrollRectX, LoopScrollRectY>;
TYPED_TEST_SUITE(LoopListAxisTest, AxisTypes);

TYPED_TEST(LoopListAxisTest, SpringsBackAtBothEndsWithoutWritingTheScrollbar) {
    auto* list = this->MakeTen();
    ASSERT_FLOAT_EQ(this->Range(*list), 600);
    const Vector2 mid = {400, 300};
    // Pulled back past the start: followed while held, then back to the start, the scrollbar untouched.
    this->pointer->Press(mid);
    this->pointer->MoveTo(mid - this->ToEnd(150), 5);
    EXPECT_LT(this->Gone(*list), -100) << "the drag is not clamped";
    const float written = this->scrollbar->value();
    this->pointer->Release();
    float last = this->Gone(*list);
    for (int i = 0; i < 60; ++i) {
        this->Step(1, kDt);
        EXPECT_GE(this->Gone(*list), last);
        last = this->Gone(*list);
    }
    EXPECT_EQ(this->Gone(*list), 0);
    EXPECT_EQ(this->scrollbar->value(), written);

    // Pushed past the end: back to the end exactly.
    for (int i = 0; i < 3; ++i) this->pointer->Drag(mid + this->ToEnd(-185), mid + this->ToEnd(185), 6);
    this->Step(120, kDt);
    EXPECT_EQ(this->Gone(*list), 600);
    EXPECT_TRUE((*list->AllItem)[9]->IsShow);
    EXPECT_FALSE((*list->AllItem)[0]->IsShow);
}

TYPED_TEST(LoopListAxisTest, CoastsWithADecayingStepAndStopsAtAnEnd) {
    auto* list = this->MakeTen();
    const Vector2 p0 = {400, 300};
    auto ev = this->At(p0);
    auto& e = *ev;
    list->OnPointerDown(e);
    list->OnBeginDrag(e);
    this->Step(1, kDt);
    e.position = p0 + this->ToEnd(100);
    list->OnDrag(e);
    this->Step(1, kDt);
    e.position = p0 + this->ToEnd(200);
    list->OnEndDrag(e);
    list->OnPointerUp(e);
    EXPECT_FLOAT_EQ(this->Gone(*list), 200);
    // Released at 100 px per frame: a step of 100 / (dt * 400) per frame, shrinking by (1 - 2 dt).
    const float first = 100 / (kDt * 400);
    float before = this->Gone(*list);
    float expectedStep = first;
    for (int i = 0; i < 5; ++i) {
        this->Step(1, kDt);
        expectedStep *= 1 - kDt * 2;
        EXPECT_NEAR(this->Gone(*list) - before, expectedStep, 1e-3f * first) << i;
        before = this->Gone(*list);
    }
    EXPECT_NEAR(this->scrollbar->value(), this->Gone(*list) / 600, 1e-6);
    // It runs on until it crosses the end, springs back there, and stays.
    for (int i = 0; i < 600 && list->Inertia() != 0; ++i) this->Step(1, kDt);
    EXPECT_EQ(list->Inertia(), 0);
    this->Step(120, kDt);
    EXPECT_EQ(this->Gone(*list), 600);

    // A release in the same frame as the last drag event has no speed: no coasting.
    e.position = p0;
    list->OnBeginDrag(e);
    e.position = p0 - this->ToEnd(40);
    list->OnDrag(e);
    e.position = p0 - this->ToEnd(80);
    list->OnEndDrag(e);
    EXPECT_EQ(list->Inertia(), 0);
    EXPECT_FLOAT_EQ(this->Gone(*list), 520);
    this->Step(30, kDt);
    EXPECT_FLOAT_EQ(this->Gone(*list), 520);
}

TYPED_TEST(LoopListAxisTest, ListShorterThanTheViewSpringsBackAndNeverWritesTheScrollbar) {
    auto* list = this->template MakeList<TypeParam>(
        this->kAxis == 0 ? Rect{200, 250, 400, 100} : Rect{350, 100, 100, 400}, {this->Size(100, 100)}, 0, true);
    this->Run("list:Init({0, 0}, nil)");
    EXPECT_EQ(list->MaxMove(), 0);
    this->scrollbar->SetValue(0.5f);
    EXPECT_EQ(this->Gone(*list), 0) << "the scrollbar cannot move a list without range";
    this->pointer->Drag({400, 300}, Vector2{400, 300} + this->ToEnd(150), 5);
    EXPECT_NE(this->Gone(*list), 0);
    this->Step(120, kDt);
    EXPECT_EQ(this->Gone(*list), 0);
    EXPECT_EQ(this->scrollbar->value(), 0.5f);
}

}  // namespace
