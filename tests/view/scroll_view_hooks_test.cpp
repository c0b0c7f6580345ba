// The recycling list and grid views and the carousel, frame by frame: cells recycled while scrolling and
// jumps to an item, the drag hooks reaching Lua with the owner value (and nothing for another button),
// the snap, what each view's ClearAllLuaFunction keeps, the carousel's cells with their Lua calls and
// animation frames, selection and its eased scroll, and every Lua reference of the scroll components
// gone with the view's teardown and destruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/media/animator.h"
#include "engine/media/easing.h"
#include "engine/scene_object.h"
#include "tests/support/lua_ui_fixture.h"
#include "view/fancy_scroll_view.h"
#include "view/loop_list_view.h"
#include "view/loop_scroll_rect.h"
#include "view/reference_component.h"
#include "view/similar_scroll_rect.h"

using namespace engine;
using namespace engine::ui;

namespace {

class ScrollViewHooksTest : public testsupport::LuaUiFixture {
protected:
    // A view 300 x 400 at (100, 100) whose cells are 280 x 100 with 10 between lines.
    template <typename V>
    V* MakeView(const char* name, Transform* parent = nullptr) {
        UiRect* rect = MakeRect(name, {100, 100, 300, 400}, parent);
        rect->sceneObject()->SetActive(false);
        auto* v = rect->sceneObject()->AddComponent<V>();
        v->content = MakeRect("Content", {0, 0, 300, 400}, rect, false);
        v->horizontal = false;
        SceneObject* prefab = MakeRect("Cell", {0, 0, 280, 100})->sceneObject();
        prefab->SetActive(false);
        v->ItemPrefab = prefab;
        v->ItemSize = {280, 100};
        v->ItemSpacing = {10, 10};
        rect->sceneObject()->SetActive(true);
        return v;
    }

    // A provider recording "item(index,cell name)" and naming the cell after its item.
    static constexpr const char* kProvider = R"lua(
        function provider(view, index, cell)
            __calls[#__calls + 1] = "item(" .. index .. ")"
            cell.name = "shows" .. index
        end
    )lua";
};

TEST_F(ScrollViewHooksTest, ListRecyclesItsCellsWhileScrollingAndJumpsToAnItem) {
    auto* list = MakeView<view::LoopListView>("List");
    SetGlobal("list", static_cast<Object*>(list));
    Run(kProvider);
    Run("list:InitListView(1000, provider)");
    // 400 high over lines 110 apart: lines 0 to 3.
    EXPECT_EQ(Calls(), (Strings{"item(0)", "item(1)", "item(2)", "item(3)"}));
    EXPECT_EQ(list->CellsMade(), 4);
    for (int round = 0; round < 20; ++round) {
        pointer->Drag({250, 150}, {250, 450}, 6);
        pointer->Wait(10);
    }
    EXPECT_GT(list->Offset(), 3000);
    EXPECT_LE(list->CellsMade(), 6) << "cells are reused, not made per item";
    const int firstLine = static_cast<int>(list->Offset() / 110);
    SceneObject* cell = list->CellOf(firstLine + 1);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->name(), "shows" + std::to_string(firstLine + 1));
    EXPECT_EQ(list->CellOf(0), nullptr);

    ClearCalls();
    list->ScrollToIndex(500);
    EXPECT_FLOAT_EQ(list->Offset(), 500 * 110);
    ASSERT_NE(list->CellOf(500), nullptr);
    EXPECT_FLOAT_EQ(static_cast<UiRect*>(list->CellOf(500)->transform())->anchoredPosition().y, -500 * 110);
    EXPECT_EQ(Calls().front(), "item(500)");
    list->ScrollToIndex(5000);
    EXPECT_FLOAT_EQ(list->Offset(), 1000 * 110 - 10 - 400) << "clamped to the end";
    ASSERT_NE(list->CellOf(999), nullptr);
    EXPECT_LE(list->CellsMade(), 6);

    // A cell size changed to leave no stride: the view keeps its cells and stops looking for lines.
    list->ItemSize = {280, -10};
    pointer->Drag({250, 150}, {250, 350}, 4);
    pointer->Wait(5);
    EXPECT_LE(list->CellsMade(), 6);
}

TEST_F(ScrollViewHooksTest, GridLaysRowsOfCellsAndJumpsToAnItem) {
    auto* grid = MakeView<view::LoopGridView>("Grid");
    grid->ColumnCount = 3;
    grid->ItemSize = {90, 100};
    SetGlobal("grid", static_cast<Object*>(grid));
    Run(kProvider);
    Run("grid:InitGridView(100, provider)");
    EXPECT_EQ(Calls().size(), 12u) << "four rows of three";
    ASSERT_NE(grid->CellOf(4), nullptr);
    auto* r4 = static_cast<UiRect*>(grid->CellOf(4)->transform());
    EXPECT_EQ(r4->anchoredPosition(), (Vector2{100, -110}));
    grid->ScrollToIndex(50);
    EXPECT_FLOAT_EQ(grid->Offset(), 16 * 110);
    for (int i : {48, 49, 50}) EXPECT_NE(grid->CellOf(i), nullptr) << i;
    EXPECT_EQ(grid->CellOf(47), nullptr);
    grid->ScrollToIndex(99);
    ASSERT_NE(grid->CellOf(99), nullptr);
    EXPECT_EQ(grid->CellOf(99)->name(), "shows99");
    EXPECT_LE(grid->CellsMade(), 15);
}

TEST_F(ScrollViewHooksTest, DragsReachTheNativeCallbacksThenLuaWithTheOwner) {
    for (const char* kind : {"list", "grid"}) {
        SCOPED_TRACE(kind);
        ClearCalls();
        view::RecyclingScrollView* v = std::string(kind) == "list"
                                           ? static_cast<view::RecyclingScrollView*>(MakeView<view::LoopListView>("L"))
                                           : MakeView<view::LoopGridView>("G");
        SetGlobal("v", static_cast<Object*>(v));
        Run(kProvider);
        Run(std::string("v:Init") + (std::string(kind) == "list" ? "ListView" : "GridView") + "(50, provider)");
        Run("v.onBeginDrag = recorder('begin') v.onDrag = recorder('drag') v.onEndDrag = recorder('end')");
        v->mOnBeginDragAction = [this](PointerEventData*) { Run("__calls[#__calls + 1] = 'native begin'"); };
        v->mOnEndDragAction = [this](PointerEventData* e) {
            EXPECT_FALSE(static_cast<view::RecyclingScrollView*>(e->pointerDrag->GetComponent<view::RecyclingScrollView>())->IsDraging());
            Run("__calls[#__calls + 1] = 'native end'");
        };
        ClearCalls();
        // Another button: nothing at all, and the view does not move.
        pointer->Drag({250, 150}, {250, 350}, 4, InputButton::Right);
        EXPECT_TRUE(Calls().empty());
        EXPECT_EQ(v->Offset(), 0);

        pointer->Press({250, 150});
        pointer->MoveTo({250, 250}, 3);
        EXPECT_TRUE(v->IsDraging());
        pointer->Release();
        const Strings calls = Calls();
        ASSERT_GE(calls.size(), 4u);
        EXPECT_EQ(calls[0], "native begin");
        EXPECT_EQ(calls[1], "begin(SceneObject,nil,PointerEventData)") << "mOwner never set";
        EXPECT_EQ(calls[calls.size() - 2], "native end");
        EXPECT_EQ(calls.back(), "end(SceneObject,nil,PointerEventData)");
        EXPECT_FALSE(v->IsDraging());
        EXPECT_GT(v->Offset(), 0);

        // A native callback set from Lua runs before the Lua function of its phase.
        Run("v.mOnDragingAction = recorder('native drag')");
        ClearCalls();
        pointer->Drag({250, 150}, {250, 250}, 3);
        const Strings dragCalls = Calls();
        auto nativeAt = std::find(dragCalls.begin(), dragCalls.end(), "native drag(PointerEventData)");
        ASSERT_NE(nativeAt, dragCalls.end());
        EXPECT_EQ(*(nativeAt + 1), "drag(SceneObject,nil,PointerEventData)");
        Run("v.mOnDragingAction = nil");
        EXPECT_EQ(Eval("v.mOnDragingAction"), "false");

        Run("owner = {name = 'me'} v.mOwner = owner");
        Run("v.onBeginDrag = function(o, m, e) seen = (m == owner) and (o == v.sceneObject) end");
        pointer->Drag({250, 150}, {250, 250}, 3);
        EXPECT_EQ(Eval("seen"), "true");
        EXPECT_EQ(Eval("v.mOnBeginDragAction"), "true");
        Run("seen = nil");
        Destroy(v->sceneObject());
        Step(1);
    }
}

TEST_F(ScrollViewHooksTest, TheListClearsItsProviderAndTheGridKeepsIt) {
    auto* list = MakeView<view::LoopListView>("List");
    auto* grid = MakeView<view::LoopGridView>("Grid");
    SetGlobal("list", static_cast<Object*>(list));
    SetGlobal("grid", static_cast<Object*>(grid));
    Run(kProvider);
    Run("list:InitListView(20, provider) grid:InitGridView(20, provider)");
    Run("for _, v in ipairs({list, grid}) do v.onBeginDrag = recorder('b') v.onDrag = recorder('d') v.mOwner = {} end");
    ClearCalls();
    Run("list:ClearAllLuaFunction() grid:ClearAllLuaFunction()");
    EXPECT_EQ(Eval("list.onBeginDrag"), "nil");
    EXPECT_EQ(Eval("grid.onDrag"), "nil");
    EXPECT_EQ(Eval("type(list.mOwner)"), "table") << "the owner value stays";
    list->SetItemCount(30);
    EXPECT_TRUE(Calls().empty()) << "a cleared list asks nobody for items";
    grid->SetItemCount(30);
    EXPECT_FALSE(Calls().empty()) << "the grid keeps its provider";
}

TEST_F(ScrollViewHooksTest, SnapsToAWholeLineOnceLetGoAndADragStopsIt) {
    auto* list = MakeView<view::LoopListView>("List");
    list->ItemSnapEnable = true;
    list->inertia = false;
    list->InitListView(50, {});
    pointer->Press({250, 150});
    pointer->MoveTo({250, 330}, 12);
    pointer->Release();
    const float let = list->Offset();
    ASSERT_GT(std::fmod(let, 110.0f), 1.0f);
    pointer->Wait(1);
    EXPECT_TRUE(list->Snapping());
    pointer->Wait(60);
    EXPECT_FALSE(list->Snapping());
    EXPECT_FLOAT_EQ(list->Offset(), 110 * std::round(let / 110));

    // The grid settles only when its drag's end asks for it.
    auto* grid = MakeView<view::LoopGridView>("Grid");
    grid->ItemSnapEnable = true;
    grid->inertia = false;
    grid->InitGridView(50, {});
    grid->content->SetAnchoredPosition({0, 150});
    pointer->Wait(30);
    EXPECT_FLOAT_EQ(grid->Offset(), 150) << "nothing asked for a snap";
    pointer->Press({250, 150});
    pointer->MoveTo({250, 200}, 5);
    pointer->Release();
    pointer->Wait(60);
    EXPECT_FLOAT_EQ(std::fmod(grid->Offset(), 110.0f), 0);
}

class CarouselTest : public ScrollViewHooksTest {
protected:
    CarouselTest() {
        controller = AnimatorController::FromJson(
            R"({"clips": [{"name": "Scroll", "length": 1}], "states": [{"name": "scroll", "clip": "Scroll"}]})");
        UiRect* rect = MakeRect("Carousel", {100, 100, 600, 300});
        rect->sceneObject()->SetActive(false);
        scroller = rect->sceneObject()->AddComponent<view::Scroller>();
        carousel = rect->sceneObject()->AddComponent<view::FancyBaseScrollView>();
        carousel->scroller = scroller;
        prefab = MakeCell("CellPrefab");
        carousel->cellPrefab = prefab;
        rect->sceneObject()->SetActive(true);
        SetGlobal("carousel", static_cast<Object*>(carousel));
    }

    SceneObject* MakeCell(const char* name) {
        SceneObject* cell = MakeRect(name, {0, 0, 100, 100}, nullptr, false)->sceneObject();
        cell->SetActive(false);
        auto* animator = cell->AddComponent<Animator>();
        animator->runtimeAnimatorController = controller.get();
        cell->AddComponent<view::Cell>()->animator = animator;
        return cell;
    }

    std::vector<view::Cell*> ShownCells() const {
        std::vector<view::Cell*> out;
        for (auto& c : carousel->Cells())
            if (c && c->sceneObject()->activeSelf()) out.push_back(static_cast<view::Cell*>(c.get()));
        return out;
    }

    std::shared_ptr<AnimatorController> controller;
    view::Scroller* scroller = nullptr;
    view::FancyBaseScrollView* carousel = nullptr;
    SceneObject* prefab = nullptr;
};

TEST_F(CarouselTest, CellsAreInitialisedFilledAndPlayTheFrameOfTheirPlace) {
    Run("carousel:UpdateData(10, recorder('content'), recorder('init'), recorder('sel'))");
    EXPECT_EQ(Calls(), (Strings{"init(Cell)", "init(Cell)", "init(Cell)", "content(Cell,0)", "content(Cell,1)",
                                "content(Cell,2)"}));
    auto cells = ShownCells();
    ASSERT_EQ(cells.size(), 3u);
    for (size_t i = 0; i < cells.size(); ++i) {
        SCOPED_TRACE(i);
        const float place = 0.5f + 0.2f * static_cast<float>(i);
        EXPECT_EQ(cells[i]->Index, static_cast<int>(i));
        EXPECT_EQ(cells[i]->NowScrollView.get(), carousel);
        EXPECT_FLOAT_EQ(cells[i]->currentPosition, place);
        // The cell's own animator (the copy's, not the template's) stands still at the frame of its place.
        Animator* a = cells[i]->animator.get();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->sceneObject(), cells[i]->sceneObject());
        EXPECT_EQ(a->speed, 0);
        EXPECT_TRUE(a->GetCurrentAnimatorStateInfo(0).IsName("scroll"));
        EXPECT_FLOAT_EQ(a->GetCurrentAnimatorStateInfo(0).normalizedTime, place);
    }
    EXPECT_EQ(Eval("carousel.CellPrefab.name"), "CellPrefab");
    // Re-enabled, a cell plays its place again.
    Animator* a = cells[1]->animator.get();
    a->Play("scroll", -1, 0);
    cells[1]->sceneObject()->SetActive(false);
    cells[1]->sceneObject()->SetActive(true);
    EXPECT_FLOAT_EQ(a->GetCurrentAnimatorStateInfo(0).normalizedTime, 0.7f);
}

TEST_F(CarouselTest, SelectingScrollsThereOnTheOutCubicEase) {
    Run("carousel:UpdateData(10, recorder('content'), nil, recorder('sel'))");
    ClearCalls();
    Run("carousel:SelectCell(3)");
    ASSERT_FALSE(Calls().empty());
    EXPECT_EQ(Calls().front(), "sel(3,-1)");
    EXPECT_EQ(carousel->SelectedIndex, 3);
    // 0.35 s in steps of 0.05 s: the position follows 1 - (1 - t)^3.
    for (int frame = 1; frame <= 7; ++frame) {
        Step(1, 0.05f);
        const float t = static_cast<float>(frame) / 7;
        EXPECT_NEAR(scroller->Position(), 3 * Evaluate(Ease::OutCubic, t), 1e-4) << frame;
    }
    EXPECT_FLOAT_EQ(scroller->Position(), 3);
    EXPECT_FALSE(scroller->Scrolling());
    for (auto* c : ShownCells()) EXPECT_FLOAT_EQ(c->currentPosition, 0.5f + 0.2f * static_cast<float>(c->Index - 3));
    ClearCalls();
    struct Case {
        const char* call;
        int selected;
    };
    // Each leaves the selection as it is and calls nothing.
    for (const Case& c : {Case{"carousel:SelectCell(3)", 3}, Case{"carousel:SelectCell(-1)", 3},
                          Case{"carousel:SelectCell(10)", 3}}) {
        SCOPED_TRACE(c.call);
        Run(c.call);
        EXPECT_TRUE(Calls().empty());
        EXPECT_EQ(carousel->SelectedIndex, c.selected);
        EXPECT_FALSE(scroller->Scrolling());
    }
    Run("carousel:SelectCell(9)");
    Step(10, 0.05f);
    ClearCalls();
    Run("carousel:SelectNextCell()");
    EXPECT_TRUE(Calls().empty());
    Run("carousel:SelectCell(0)");
    Step(10, 0.05f);
    ClearCalls();
    Run("carousel:SelectPrevCell()");
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(carousel->SelectedIndex, 0);
    Run("carousel:SelectNextCell()");
    EXPECT_EQ(Calls().front(), "sel(1,0)");

    // A drag of two items to the left settles on item 3 and the scroller reports it.
    Step(10, 0.05f);
    ClearCalls();
    pointer->Drag({600, 250}, {200, 250}, 8);
    Step(20, 0.05f);
    EXPECT_FLOAT_EQ(scroller->Position(), std::round(scroller->Position()));
    EXPECT_GT(scroller->Position(), 1);
    EXPECT_EQ(carousel->SelectedIndex, static_cast<int>(scroller->Position()));
    const Strings calls = Calls();
    const std::string expected = "sel(" + std::to_string(carousel->SelectedIndex) + ",1)";
    EXPECT_EQ(std::count(calls.begin(), calls.end(), expected), 1) << "the scroller reports where it settled";

    // No items: nothing shown, nothing to select.
    Run("carousel:UpdateData(0)");
    EXPECT_TRUE(ShownCells().empty());
    ClearCalls();
    Run("carousel:SelectCell(0)");
    EXPECT_TRUE(Calls().empty());
}

// A carousel of another kind that uses the same cells.
class OtherCarousel : public view::CarouselView {
public:
    SceneObject* tmpl = nullptr;

protected:
    SceneObject* CellTemplate() const override { return tmpl; }
};

TEST_F(CarouselTest, CellsOfAnotherCarouselGetNoLuaCalls) {
    Run("carousel:UpdateData(3, recorder('content'), recorder('init'), recorder('sel'))");
    ClearCalls();
    auto* other = SceneObject::Create("Other")->AddComponent<OtherCarousel>();
    other->tmpl = prefab;
    other->UpdateContents({std::make_shared<view::ItemData>(0), std::make_shared<view::ItemData>(1)});
    ASSERT_EQ(other->Cells().size(), 2u);
    for (auto& c : other->Cells()) EXPECT_EQ(static_cast<view::Cell*>(c.get())->NowScrollView.get(), nullptr);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(ScrollViewHooksTest, EveryLuaReferenceGoesWithTheTeardownAndTheView) {
    UiRect* root = MakeRect("View", {0, 0, 800, 600}, nullptr, false);
    root->sceneObject()->SetActive(false);
    auto* refs = root->sceneObject()->AddComponent<view::ReferenceComponent>();
    auto add = [&](const char* name, auto* tag) {
        using C = std::remove_pointer_t<decltype(tag)>;
        SceneObject* o = MakeRect(name, {0, 0, 400, 300}, root)->sceneObject();
        auto* c = o->AddComponent<C>();
        SetGlobal(name, static_cast<Object*>(c));
        return c;
    };
    auto* lx = add("lx", static_cast<view::LoopScrollRectX*>(nullptr));
    auto* ly = add("ly", static_cast<view::LoopScrollRectY*>(nullptr));
    lx->ItemMould->emplace_back(MakeRect("M", {0, 0, 100, 100}));
    ly->ItemMould->emplace_back(MakeRect("M", {0, 0, 100, 100}));
    add("sx", static_cast<view::SimilarScrollRectX*>(nullptr));
    add("sy", static_cast<view::SimilarScrollRectY*>(nullptr));
    SetGlobal("mould", static_cast<Object*>(MakeRect("SM", {0, 0, 100, 100})->sceneObject()));
    root->sceneObject()->SetActive(true);
    auto* list = MakeView<view::LoopListView>("list", root);
    auto* grid = MakeView<view::LoopGridView>("grid", root);
    SetGlobal("list", static_cast<Object*>(list));
    SetGlobal("grid", static_cast<Object*>(grid));
    SetGlobal("refs", static_cast<Object*>(refs));
    Run(kProvider);
    ASSERT_EQ(LiveRefs(), 0);
    Run(R"(
        local f = function() end
        lx:Init({0, 0}, f) ly:Init({0}, f)
        sx:Init(f, 5, mould) sy:Init(f, 5, mould)
        for _, v in ipairs({list, grid}) do
            v.onBeginDrag = f v.onDrag = f v.onEndDrag = f v.mOwner = {}
        end
        list:InitListView(5, provider) grid:InitGridView(5, provider)
    )");
    // The carousel beside them, inside the view.
    UiRect* crect = MakeRect("Carousel", {0, 0, 600, 300}, root);
    crect->sceneObject()->SetActive(false);
    auto* scroller = crect->sceneObject()->AddComponent<view::Scroller>();
    auto* carousel = crect->sceneObject()->AddComponent<view::FancyBaseScrollView>();
    carousel->scroller = scroller;
    crect->sceneObject()->SetActive(true);
    SetGlobal("carousel", static_cast<Object*>(carousel));
    Run("carousel:UpdateData(0, function() end, function() end, function() end)");
    const int64_t held = LiveRefs();
    EXPECT_EQ(held, 4 + 6 + 2 + 2 + 3) << "show and fill functions, drag functions, owners, providers, carousel";

    Run("refs:ClearAllLuaFunction()");
    // What stays by design: the grid's provider and the two owner values.
    EXPECT_EQ(LiveRefs(), 3);
    EXPECT_EQ(Eval("grid.onEndDrag"), "nil");
    EXPECT_EQ(Eval("carousel.LuaUpdateContent"), "nil");
    Destroy(root->sceneObject());
    Step(1);
    EXPECT_EQ(LiveRefs(), 0);
}

}  // namespace
