// The similar lists frame by frame: the ring's size and names, refreshes that fill every shown instance,
// recycling in both directions, a short list and an empty one springing back, the jump to an item and its
// refusals, Add gliding to the new end, the scrollbar (only the user's moves count), both axes' drag
// signs, and calls before Init.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/content/template.h"
#include "engine/scene_object.h"
#include "engine/ui/scrollbar.h"
#include "tests/support/lua_ui_fixture.h"
#include "view/loop_scroll_rect.h"
#include "view/similar_scroll_rect.h"

using namespace engine;
using namespace engine::ui;
using view::SimilarScrollRectX;
using view::SimilarScrollRectY;

namespace {

constexpr float kDt = 1.0f / 60.0f;

class SimilarListTest : public testsupport::LuaUiFixture {
protected:
    // A list over area with a template of the given size; inactive until its fields are set.
    template <typename L = SimilarScrollRectX>
    L* MakeList(Rect area, Vector2 mouldSize, float spacing = 0, bool withScrollbar = false) {
        UiRect* rect = MakeRect("List", area);
        rect->sceneObject()->SetActive(false);
        auto* list = rect->sceneObject()->AddComponent<L>();
        list->itemSpacing = spacing;
        mould = MakeRect("Mould", {0, 0, mouldSize.x, mouldSize.y})->sceneObject();
        mould->SetActive(false);
        if (withScrollbar) {
            scrollbar = MakeRect("Bar", {0, 0, 300, 20})->sceneObject()->AddComponent<Scrollbar>();
            list->Scrollbar = scrollbar;
        }
        rect->sceneObject()->SetActive(true);
        SetGlobal("list", static_cast<Object*>(list));
        SetGlobal("mould", static_cast<Object*>(mould));
        return list;
    }

    template <typename L>
    std::vector<int> Ring(const L& list) const {
        std::vector<int> out;
        for (auto& [j, k] : *list.ItemPoint) out.push_back(k);
        return out;
    }

    std::unique_ptr<PointerEventData> At(Vector2 position) {
        auto e = std::make_unique<PointerEventData>(eventSystem);
        e->position = position;
        return e;
    }

    SceneObject* mould = nullptr;
    Scrollbar* scrollbar = nullptr;
};

TEST_F(SimilarListTest, MakesARingSlightlyLongerThanTheViewport) {
    struct Case {
        float viewport, item;
        int instances;
    };
    for (const Case& c : {Case{1000, 300, 5}, Case{900, 300, 5}, Case{800, 100, 10}, Case{250, 300, 2}}) {
        SCOPED_TRACE(c.viewport);
        auto* list = MakeList({0, 100, c.viewport, 100}, {c.item, 100});
        ClearCalls();
        Run("list:Init(recorder('fill'), 20, mould, recorder('made'))");
        ASSERT_TRUE(list->IsInit());
        ASSERT_EQ(static_cast<int>(list->ScrollItem->size()), c.instances);
        for (int i = 0; i < c.instances; ++i) EXPECT_EQ((*list->ScrollItem)[static_cast<size_t>(i)]->name(), "item" + std::to_string(i));
        const Strings calls = Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "made(SceneObject)"), c.instances);
        EXPECT_EQ(calls.back(), "fill(SceneObject," + std::to_string(c.instances - 1) + ")");
        EXPECT_EQ(Eval("list:GetItemNum('item1')"), "1");
        EXPECT_EQ(Eval("list:GetItemNum('nope')"), "-1");
    }
}

TEST_F(SimilarListTest, RecyclesTheInstanceThatLeavesOneEdgeAtTheOther) {
    // Viewport 1000, items 300 + 10: five instances; B = 350, p(k) = 350 - 310 k.
    auto* list = MakeList({0, 100, 1000, 100}, {300, 100}, 10);
    Run("list:Init(recorder('fill'), 100, mould)");
    EXPECT_EQ(Ring(*list), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_FLOAT_EQ((*list->ScrollItem)[0]->transform()->localPosition().x, -350);
    ClearCalls();
    // 650 towards the end: three checks, of which two find their instance gone past the start edge.
    list->UpdateItem(650);
    EXPECT_EQ(Ring(*list), (std::vector<int>{5, 6, 2, 3, 4}));
    EXPECT_EQ(Calls().size(), 10u) << "each refresh fills every shown instance";
    EXPECT_FLOAT_EQ((*list->ScrollItem)[0]->transform()->localPosition().x, -(350 - 310 * 5 + 650.0f));
    EXPECT_EQ(list->GetNumItemIndex(6), 1);
    EXPECT_EQ(list->GetNumItem(6), (*list->ScrollItem)[1].get());
    EXPECT_EQ(list->GetNumItemIndex(0), -1);
    EXPECT_EQ(list->GetNumItem(0), nullptr);
    list->UpdateItem(-650);
    EXPECT_EQ(Ring(*list), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_FLOAT_EQ(list->Difference(), 0);
    SceneObject* other = MakeRect("Other", {0, 0, 10, 10})->sceneObject();
    EXPECT_EQ(list->GetItemNum(other), -1);

    // Lua may empty the live list of instances: the list then refuses to move, and the frame does nothing.
    Run("list.ScrollItem:Clear()");
    log->Clear();
    list->UpdateItem(10);
    EXPECT_EQ(log->Count("还未初始化"), 1u);
    Step(3, kDt);
    EXPECT_FLOAT_EQ(list->Difference(), 0);
}

TEST_F(SimilarListTest, ScrollsAThousandItemsThroughThePointerAndJumps) {
    auto* list = MakeList({0, 100, 800, 200}, {100, 100});
    Run("list:Init(function(inst, k) inst.name = 'shows' .. k end, 1000, mould)");
    const size_t ring = list->ScrollItem->size();
    ASSERT_EQ(ring, 10u);
    for (int round = 0; round < 10; ++round) {
        pointer->Drag({760, 200}, {40, 200}, 8);
        pointer->Wait(20);
    }
    EXPECT_GT(list->Difference(), 5000);
    EXPECT_EQ(list->ScrollItem->size(), ring);
    EXPECT_EQ(list->transform()->childCount(), static_cast<int>(ring) + 0);
    // Every instance stands where its item is and is named by the fill.
    for (size_t j = 0; j < ring; ++j) {
        SceneObject* inst = (*list->ScrollItem)[j].get();
        const int k = list->GetItemNum(inst);
        EXPECT_EQ(inst->name(), "shows" + std::to_string(k));
        EXPECT_FLOAT_EQ(inst->transform()->localPosition().x, -(350 - 100.0f * static_cast<float>(k) + list->Difference()));
    }

    // The jump puts item 500 at the far edge: B from the centre.
    list->LastPointGotoNum(500);
    EXPECT_EQ(Ring(*list).front(), 491);
    EXPECT_EQ(Ring(*list).back(), 500);
    EXPECT_FLOAT_EQ(list->GetNumItem(500)->transform()->localPosition().x, 350);
    for (int bad : {1000, 5000, -1}) {
        SCOPED_TRACE(bad);
        log->Clear();
        list->LastPointGotoNum(bad);
        EXPECT_EQ(log->Count("超过总长度无法跳转"), 1u);
        EXPECT_EQ(Ring(*list).back(), 500);
    }
    // An item among the first ones: shown from the start, no negative index.
    list->LastPointGotoNum(3);
    EXPECT_EQ(Ring(*list).front(), 0);
    EXPECT_FLOAT_EQ(list->Difference(), 0);
}

TEST_F(SimilarListTest, AddAtTheEndGlidesToTheNewEndAndElsewhereOnlyExtends) {
    auto* list = MakeList({0, 100, 800, 200}, {100, 100});
    Run("list:Init(nil, 50, mould)");
    list->Add(5);
    EXPECT_EQ(list->ItemCount(), 55);
    EXPECT_FALSE(list->Gliding()) << "not at its end";
    Step(10, kDt);
    EXPECT_FLOAT_EQ(list->Difference(), 0);

    list->LastPointGotoNum(54);
    const float end = list->Range();
    EXPECT_FLOAT_EQ(list->Difference(), end);
    list->Add(3);
    EXPECT_TRUE(list->Gliding());
    // 400 units a second, cut to land on the new end exactly.
    Step(1, kDt);
    EXPECT_FLOAT_EQ(list->Difference(), end + 400 * kDt);
    for (int i = 0; i < 60 && list->Gliding(); ++i) Step(1, kDt);
    EXPECT_FALSE(list->Gliding());
    EXPECT_FLOAT_EQ(list->Difference(), list->Range());
    EXPECT_FLOAT_EQ(list->Range(), end + 300);
    EXPECT_NE(list->GetNumItemIndex(57), -1);
    Step(30, kDt);
    EXPECT_FLOAT_EQ(list->Difference(), list->Range()) << "nothing springs at the end";

    // A drag stops the glide.
    list->LastPointGotoNum(57);
    list->Add(10);
    ASSERT_TRUE(list->Gliding());
    auto ev = At({400, 200});
    list->OnBeginDrag(*ev);
    EXPECT_FALSE(list->Gliding());
}

TEST_F(SimilarListTest, ShortAndEmptyListsSpringBackAndAddShowsTheHiddenInstances) {
    auto* list = MakeList({0, 100, 1000, 200}, {300, 100});
    Run("list:Init(recorder('fill'), 3, mould)");
    ASSERT_EQ(list->ScrollItem->size(), 5u);
    EXPECT_EQ(Calls(), (Strings{"fill(SceneObject,0)", "fill(SceneObject,1)", "fill(SceneObject,2)"}));
    EXPECT_FALSE((*list->ScrollItem)[3]->activeSelf());
    EXPECT_FALSE((*list->ScrollItem)[4]->activeSelf());
    for (float to : {50.0f, 750.0f}) {
        SCOPED_TRACE(to);
        pointer->Drag({400, 200}, {to, 200}, 6);
        EXPECT_NE(list->Difference(), 0);
        Step(120, kDt);
        EXPECT_NEAR(list->Difference(), 0, 1e-3);
    }
    ClearCalls();
    // Add raises the shown count: the hidden instances show the new items.
    list->Add(4);
    EXPECT_EQ(list->nowTotal(), 7);
    EXPECT_TRUE((*list->ScrollItem)[3]->activeSelf());
    EXPECT_TRUE((*list->ScrollItem)[4]->activeSelf());
    EXPECT_EQ(Calls().back(), "fill(SceneObject,4)");

    // An empty list counts as fitting: it springs back and nothing fails in the frame.
    Run("list:Init(recorder('fill'), 0, mould)");
    for (auto& inst : *list->ScrollItem) EXPECT_FALSE(inst->activeSelf());
    pointer->Drag({400, 200}, {100, 200}, 6);
    Step(120, kDt);
    EXPECT_NEAR(list->Difference(), 0, 1e-3);
}

TEST_F(SimilarListTest, FollowsOnlyTheUsersScrollbarAndWritesItWhileScrolling) {
    auto* list = MakeList({0, 100, 800, 200}, {100, 100}, 0, true);
    Run("list:Init(nil, 100, mould)");
    const float range = list->Range();
    EXPECT_FLOAT_EQ(range, 100 * 99 - 700);
    scrollbar->SetValue(0.5f);
    EXPECT_FLOAT_EQ(list->Difference(), 0) << "not selected: a value written by someone else";
    eventSystem->SetSelectedGameObject(scrollbar->sceneObject(), nullptr);
    scrollbar->SetValue(0.25f);
    EXPECT_FLOAT_EQ(list->Difference(), range * 0.25f);
    // With the scrollbar still selected, the list's own writes do not move it a second time.
    auto ev = At({400, 200});
    list->OnBeginDrag(*ev);
    ev->position = {300, 200};
    list->OnDrag(*ev);
    EXPECT_FLOAT_EQ(list->Difference(), range * 0.25f + 100);
    EXPECT_FLOAT_EQ(scrollbar->value(), (range * 0.25f + 100) / range);
    // The teardown's clear takes the list off the scrollbar.
    list->ClearAllLuaFunction();
    scrollbar->SetValue(0);
    EXPECT_FLOAT_EQ(list->Difference(), range * 0.25f + 100);
}

TEST_F(SimilarListTest, DragSignsOfBothAxes) {
    auto* x = MakeList<SimilarScrollRectX>({0, 100, 800, 100}, {100, 100});
    Run("list:Init(nil, 100, mould)");
    pointer->Drag({600, 150}, {300, 150}, 5);
    EXPECT_GT(x->Difference(), 200) << "a drag to the left moves towards the end";

    auto* y = MakeList<SimilarScrollRectY>({300, 0, 200, 600}, {100, 100});
    Run("list:Init(nil, 100, mould)");
    EXPECT_FLOAT_EQ((*y->ScrollItem)[0]->transform()->localPosition().y, 250) << "item 0 at the top";
    pointer->Drag({400, 100}, {400, 400}, 5);
    EXPECT_GT(y->Difference(), 200) << "a drag upwards moves towards the end";
    EXPECT_FLOAT_EQ((*y->ScrollItem)[static_cast<size_t>(y->GetNumItemIndex(5))]->transform()->localPosition().y,
                    250 - 500 + y->Difference());
}

TEST_F(SimilarListTest, CallsBeforeInitAndTemplatesWithoutWidthAreRefused) {
    auto* list = MakeList({0, 100, 800, 200}, {0, 100});
    list->UpdateItem(50);
    list->Add(3);
    list->LastPointGotoNum(0);
    auto ev = At({10, 10});
    list->OnBeginDrag(*ev);
    list->OnDrag(*ev);
    list->OnEndDrag(*ev);
    list->OnPointerDown(*ev);
    list->OnPointerUp(*ev);
    list->OnPointerClick(*ev);
    EXPECT_EQ(log->Count("还未初始化"), 9u);
    EXPECT_FLOAT_EQ(list->Difference(), 0);
    Step(2);
    // A template 0 wide would make instances without end.
    Run("list:Init(recorder('fill'), 10, mould, recorder('made'))");
    EXPECT_FALSE(list->IsInit());
    EXPECT_TRUE(list->ScrollItem->empty());
    EXPECT_TRUE(log->Contains("the template has no positive width"));
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(LiveRefs(), 0);
}

// Both kinds of list filled from a view template: the instances a template places serve the ring as they
// are, and the scrollbar is hooked when the list wakes.
TEST_F(SimilarListTest, TemplatesFillTheListsAndTheirPlacedInstancesServe) {
    constexpr const char* kView = R"({
      "name": "View", "transform": {"type": "UiRect"},
      "children": [
        {"name": "Bar", "transform": {"type": "UiRect", "fields": {"sizeDelta": [300, 20]}},
         "components": [{"type": "Scrollbar"}]},
        {"name": "M", "active": false, "transform": {"type": "UiRect", "fields": {"sizeDelta": [100, 50]}}},
        {"name": "Ring", "transform": {"type": "UiRect", "fields": {"sizeDelta": [800, 200]}},
         "components": [{"type": "SimilarScrollRectX", "fields": {"itemSpacing": 10, "InertiaDis": 200,
           "ScrollItem": [{"$object": "Ring/A"}, {"$object": "Ring/B"}, {"$object": "Ring/C"}],
           "Scrollbar": {"$component": {"object": "Bar", "type": "Scrollbar"}}}}],
         "children": [
           {"name": "A", "transform": {"type": "UiRect", "fields": {"sizeDelta": [300, 100]}}},
           {"name": "B", "transform": {"type": "UiRect", "fields": {"sizeDelta": [300, 100]}}},
           {"name": "C", "transform": {"type": "UiRect", "fields": {"sizeDelta": [300, 100]}}}]},
        {"name": "Column", "transform": {"type": "UiRect", "fields": {"sizeDelta": [200, 300]}},
         "components": [{"type": "LoopScrollRectY", "fields": {"itemSpacing": 5,
           "ItemMould": [{"$component": {"object": "M", "type": "UiRect"}}]}}]}]
    })";
    auto t = Template::Parse(kView, "view", [](const std::string&, const TypeInfo*) { return nullptr; });
    SceneObject* view = t->Instantiate(canvas->transform());
    auto* ring = view->FindChild("Ring")->GetComponent<SimilarScrollRectX>();
    auto* column = view->FindChild("Column")->GetComponent<view::LoopScrollRectY>();
    auto* bar = view->FindChild("Bar")->GetComponent<Scrollbar>();
    ASSERT_EQ(ring->ScrollItem->size(), 3u);
    EXPECT_EQ(ring->itemSpacing, 10);
    EXPECT_EQ(ring->InertiaDis, 200);
    EXPECT_EQ(ring->Scrollbar.get(), bar);
    SetGlobal("ring", static_cast<Object*>(ring));
    Run("ring:Init(recorder('fill'), 10, nil, recorder('made'))");
    ASSERT_TRUE(ring->IsInit());
    EXPECT_EQ((*ring->ScrollItem)[1]->name(), "B") << "not rebuilt";
    const Strings calls = Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "made(SceneObject)"), 0);
    EXPECT_EQ(Eval("ring.ScrollItem[2].name"), "C");
    eventSystem->SetSelectedGameObject(bar->sceneObject(), nullptr);
    bar->SetValue(1);
    EXPECT_FLOAT_EQ(ring->Difference(), ring->Range()) << "the template's scrollbar reaches the list";

    ASSERT_EQ(column->ItemMould->size(), 1u);
    SetGlobal("column", static_cast<Object*>(column));
    Run("column:Init({0, 0, 0, 0, 0, 0, 0, 0}, nil)");
    // Items 50 high from the top edge down, 55 apart: eight of them reach 140 below the viewport.
    EXPECT_FLOAT_EQ((*column->AllItem)[0]->pos, 125);
    EXPECT_FLOAT_EQ((*column->AllItem)[1]->pos, 70);
    EXPECT_FLOAT_EQ(column->MaxMove(), 8 * 55 - 300 - 5);
    EXPECT_EQ(Eval("column.AllItem[1].posY"), "70.0");
}

}  // namespace
