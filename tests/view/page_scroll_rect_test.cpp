// The page and child scroll rects frame by frame: pages measured from the content, snaps after slow
// drags and flicks in both axes (through the pointer simulator and through hand-made event data at
// exact times), jumps, a snap stopped by a newer one, calls before a measure, and a child scroll view
// handing a drag along the other axis to the pager around it. Lua functions go with the teardown.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/scene_object.h"
#include "engine/ui/event_data.h"
#include "tests/support/lua_ui_fixture.h"
#include "view/child_scroll_rect.h"
#include "view/page_scroll_rect.h"
#include "view/reference_component.h"

using namespace engine;
using namespace engine::ui;

namespace {

using view::ChildScrollRect;
using view::PageScrollRect;

// A rectangle whose top-left corner is its pivot and its anchor, at top-left in the parent's space.
UiRect* TopLeftRect(const char* name, Transform* parent, Vector2 size) {
    SceneObject* o = SceneObject::Create(name, parent, std::make_unique<UiRect>());
    auto* r = static_cast<UiRect*>(o->transform());
    r->SetAnchorMin({0, 1});
    r->SetAnchorMax({0, 1});
    r->SetPivot({0, 1});
    r->SetSizeDelta(size);
    r->SetAnchoredPosition({0, 0});
    return r;
}

// A pager 200 x 100 at screen x 200..400, y 150..250, over content three pages wide and three high.
class PageScrollRectTest : public testsupport::LuaUiFixture {
protected:
    PageScrollRectTest() {
        // The canvas is the view: its teardown sweeps everything below.
        refs = canvas->sceneObject()->AddComponent<view::ReferenceComponent>();
        pagerRect = MakeRect("Pager", {200, 150, 200, 100});
        pagerRect->SetPivot({0, 1});
        pagerRect->SetAnchoredPosition({200, 250});
        content = TopLeftRect("Content", pagerRect, {600, 300});
        page = pagerRect->sceneObject()->AddComponent<PageScrollRect>();
        page->content = Handle<UiRect>(content);
        SetGlobal("page", page);
        SetGlobal("refs", refs);
        Step();
    }
    Vector2 At() const { return Vector2(content->localPosition()); }
    void ExpectAt(Vector2 want) const {
        EXPECT_NEAR(At().x, want.x, 1e-3);
        EXPECT_NEAR(At().y, want.y, 1e-3);
    }
    // Enough frames for a 0.2 s snap.
    void Settle() { Step(15); }

    view::ReferenceComponent* refs;
    UiRect* pagerRect;
    UiRect* content;
    PageScrollRect* page;
};

TEST_F(PageScrollRectTest, CountsPagesFromTheContentOverItsOwnSize) {
    struct Case {
        Vector2 contentSize;
        int maxX, maxY;
    };
    const Case cases[] = {
        {{600, 300}, 2, 2},  // exactly three pages: no empty fourth
        {{500, 250}, 2, 2},  // two and a half: the last shows the half
        {{200, 100}, 0, 0},
        {{120, 40}, 0, 0},
        {{0, 0}, 0, 0},      // never below 0
        {{201, 101}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.contentSize.x) + " x " + std::to_string(c.contentSize.y));
        content->SetSizeDelta(c.contentSize);
        Run("page:InitSize()");
        EXPECT_TRUE(page->IsInit());
        EXPECT_EQ(Eval("page.MaxPageX"), std::to_string(c.maxX));
        EXPECT_EQ(Eval("page.MaxPageY"), std::to_string(c.maxY));
        EXPECT_EQ(page->pageWidth(), 200);
        EXPECT_EQ(page->pageHeight(), 100);
    }
    EXPECT_FALSE(page->inertia) << "switched off when created";
}

TEST_F(PageScrollRectTest, InitCallsThePageFunctionForEachAxisAndSnapsKeepingBothPages) {
    page->GoPageX(1);
    page->GoPageY(2);
    content->SetLocalPosition({-30, 40, 0});
    Run("page:Init(recorder('page'))");
    EXPECT_EQ(Calls(), (Strings{"page(1)", "page(2)"}));
    Step(6);
    EXPECT_GT(At().x, -200);
    EXPECT_LT(At().x, -30) << "on its way";
    Settle();
    ExpectAt({-200, 200});

    // Content that shrinks leaves no page beyond its end.
    content->SetSizeDelta({400, 100});
    ClearCalls();
    Run("page:InitSize()");
    EXPECT_EQ(Calls(), (Strings{"page(1)", "page(0)"}));
    EXPECT_EQ(Eval("page.PageY"), "0");
}

// The end of a drag decides, from where and when the drag began: hand-made event data at exact times.
TEST_F(PageScrollRectTest, AQuickLongDragMovesOnePageAndAnyOtherSpringsBack) {
    struct Case {
        const char* name;
        bool horizontal;
        int startPage;
        Vector2 moved;
        int frames;  // of 1/60 s between the begin and the end
        Strings pages;
        Vector2 rest;
    };
    const Case cases[] = {
        {"150 left in 0.3 s", true, 0, {-150, 0}, 18, {"page(1)", "page(1)"}, {-200, 0}},
        {"150 left in 0.6 s", true, 0, {-150, 0}, 36, {"page(0)"}, {0, 0}},
        {"90 left in 0.3 s", true, 0, {-90, 0}, 18, {"page(0)"}, {0, 0}},
        {"150 right in 0.3 s", true, 1, {150, 0}, 18, {"page(0)", "page(0)"}, {0, 0}},
        {"150 left on the last page", true, 2, {-150, 0}, 18, {"page(2)", "page(2)"}, {-400, 0}},
        {"150 right on the first page", true, 0, {150, 0}, 18, {"page(0)", "page(0)"}, {0, 0}},
        {"150 up in 0.3 s", false, 0, {0, 150}, 18, {"page(1)", "page(1)"}, {0, 100}},
        {"150 down in 0.3 s", false, 2, {0, -150}, 18, {"page(1)", "page(1)"}, {0, 100}},
        {"150 up in 0.6 s", false, 1, {0, 150}, 36, {"page(1)"}, {0, 100}},
    };
    Run("page:Init(recorder('page'))");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page->horizontal = c.horizontal;
        page->vertical = !c.horizontal;
        page->GoPageX(c.horizontal ? c.startPage : 0);
        page->GoPageY(c.horizontal ? 0 : c.startPage);
        ClearCalls();
        PointerEventData e;
        e.position = {300, 200};
        page->OnBeginDrag(e);
        Step(c.frames);
        e.position = e.position + c.moved;
        page->OnEndDrag(e);
        EXPECT_EQ(Calls(), c.pages);
        Settle();
        ExpectAt(c.rest);
        EXPECT_FALSE(page->dragging()) << "the scroll view's drag state ends with the drag";
    }
}

TEST_F(PageScrollRectTest, PointerDragsSnapToPagesInBothAxes) {
    Run("page:Init(recorder('page'))");
    Settle();
    ClearCalls();

    // A slow drag to the left: the content follows the pointer, then springs back.
    pointer->Press({350, 200});
    pointer->MoveTo({200, 200}, 60);
    EXPECT_LT(At().x, -100) << "follows the drag";
    pointer->Release();
    EXPECT_EQ(Calls(), (Strings{"page(0)", "page(0)"})) << "a snap per axis, no page change";
    Settle();
    ExpectAt({0, 0});

    // A flick to the left: the next page.
    ClearCalls();
    pointer->Drag({350, 200}, {200, 200}, 12);
    EXPECT_EQ(Calls(), (Strings{"page(1)", "page(1)", "page(0)"}));
    Settle();
    ExpectAt({-200, 0});

    // A flick up: the next page down, and the horizontal page stays.
    ClearCalls();
    pointer->Drag({300, 160}, {300, 300}, 12);
    EXPECT_EQ(Calls(), (Strings{"page(1)", "page(1)", "page(1)"}));
    Settle();
    ExpectAt({-200, 100});
    EXPECT_EQ(Eval("page.PageX .. ',' .. page.PageY"), "1,1");

    // A slow drag down springs back to the same pages.
    ClearCalls();
    pointer->Drag({300, 240}, {300, 160}, 50);
    EXPECT_EQ(Calls(), (Strings{"page(1)", "page(1)"}));
    Settle();
    ExpectAt({-200, 100});
}

TEST_F(PageScrollRectTest, JumpsAndPageWritesStayInRangeAndStopARunningSnap) {
    Run("page:Init(recorder('page'))");
    Settle();
    ClearCalls();
    Run("page:GoPageX(2)");
    EXPECT_EQ(Calls(), (Strings{"page(2)"}));
    ExpectAt({-400, 0});
    ClearCalls();
    Run("page:GoPageX(-1); page:GoPageX(3); page:GoPageY(3); page.PageX = 5; page.PageY = -1");
    EXPECT_TRUE(Calls().empty()) << "pages out of range change nothing and call nothing";
    ExpectAt({-400, 0});

    // A jump while a snap runs: the snap stops and the jump holds.
    Run("page:SubPageX()");
    Step(3);
    Run("page:GoPageX(0)");
    ExpectAt({0, 0});
    Settle();
    ExpectAt({0, 0});
    // A page written while a snap runs: the newer snap wins.
    ClearCalls();
    Run("page:AddPageY(); page.PageY = 2; page:AddPageY()");
    EXPECT_EQ(Calls(), (Strings{"page(1)", "page(2)", "page(2)"})) << "the last page stops the step";
    Settle();
    ExpectAt({0, 200});
    Run("page:SubPageY(); page:SubPageY(); page:SubPageY(); page:AddPageX()");
    Settle();
    ExpectAt({-200, 0});
    EXPECT_EQ(Eval("page.PageX .. ',' .. page.PageY"), "1,0");

    // A written last page is never below 0.
    Run("page.MaxPageX = -3");
    EXPECT_EQ(Eval("page.MaxPageX"), "0");
    Run("page:SubPageX(); page:AddPageX()");
    EXPECT_EQ(Eval("page.PageX"), "0");
}

TEST_F(PageScrollRectTest, BeforeAMeasureSucceedsPageMovesOnlyLog) {
    auto* bare = MakeRect("Bare", {0, 0, 100, 100})->sceneObject()->AddComponent<PageScrollRect>();
    Step();
    EXPECT_TRUE(log->Contains("PageScrollRect Bare: no content to page; not initialised"));
    SetGlobal("bare", bare);
    Run("bare:Init(recorder('page')); bare:AddPageX(); bare:SubPageY(); bare:GoPageX(0); bare.PageY = 0");
    EXPECT_FALSE(bare->IsInit());
    EXPECT_EQ(log->Count("还未初始化"), 4u);
    EXPECT_TRUE(Calls().empty());

    // A page of no width is refused.
    pagerRect->SetSizeDelta({0, 100});
    log->Clear();
    Run("page:Init(recorder('page')); page:AddPageX()");
    EXPECT_FALSE(page->IsInit());
    EXPECT_TRUE(log->Contains("PageScrollRect Pager: the page size 0 x 100 is not positive; not initialised"));
    EXPECT_EQ(Eval("page.MaxPageX"), "0");
    EXPECT_EQ(log->Count("还未初始化"), 1u);
    EXPECT_TRUE(Calls().empty());
    // A drag still reaches Lua; only its snap is skipped.
    Run("page.OnEndDragEvent = recorder('end')");
    PointerEventData e;
    page->OnBeginDrag(e);
    page->OnEndDrag(e);
    EXPECT_EQ(Calls(), (Strings{"end(SceneObject,PointerEventData)"}));
    EXPECT_FALSE(page->dragging());
}

TEST_F(PageScrollRectTest, DragFunctionsHearTheObjectAndTheEventAndGoWithTheTeardown) {
    const int64_t base = LiveRefs();
    Run(R"(
        page:Init(recorder('page'))
        page.BeginDragEvent = recorder('begin')
        page.OnDragEvent = recorder('drag')
        page.OnEndDragEvent = recorder('end')
        page.OnDragEvent = recorder('drag')
    )");
    EXPECT_EQ(LiveRefs(), base + 4) << "a replaced function is released";
    Settle();
    ClearCalls();
    pointer->Drag({350, 200}, {330, 200}, 2);
    EXPECT_EQ(Calls(), (Strings{"begin(SceneObject,PointerEventData)", "drag(SceneObject,PointerEventData)",
                                "drag(SceneObject,PointerEventData)", "page(0)", "page(0)",
                                "end(SceneObject,PointerEventData)"}));
    Run("refs:ClearAllLuaFunction()");
    EXPECT_EQ(LiveRefs(), base);
    ClearCalls();
    pointer->Drag({350, 200}, {200, 200}, 12);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(Eval("page.PageX"), "1") << "still pages after the teardown";

    Run("page:Init(recorder('page')); page.BeginDragEvent = recorder('begin')");
    EXPECT_EQ(LiveRefs(), base + 2);
    engine->Destroy(page->sceneObject());
    Step();
    EXPECT_EQ(LiveRefs(), base) << "released when destroyed";
}

// A vertical list on the first page of a horizontal pager hands horizontal drags to the pager through
// Lua.
class ChildScrollRectTest : public PageScrollRectTest {
protected:
    ChildScrollRectTest() {
        page->vertical = false;
        content->SetSizeDelta({600, 100});
        listRect = MakeRect("List", {0, 0, 200, 100}, content);
        listContent = TopLeftRect("Items", listRect, {200, 400});
        list = listRect->sceneObject()->AddComponent<ChildScrollRect>();
        list->content = Handle<UiRect>(listContent);
        list->horizontal = false;
        SetGlobal("list", list);
        Run(R"(
            page:Init(recorder('page'))
            local heard = recorder('list')
            list:AddLuaFunction(function(e) heard('begin', e); page:OnBeginDrag(e) end,
                                function(e) page:OnDrag(e) end,
                                function(e) heard('end', e); page:OnEndDrag(e) end)
        )");
        Settle();
        ClearCalls();
    }
    UiRect* listRect;
    UiRect* listContent;
    ChildScrollRect* list;
};

TEST_F(ChildScrollRectTest, AHorizontalFlickOnTheListTurnsThePagerAndAVerticalDragScrollsTheList) {
    const Vector2 listStart = listContent->anchoredPosition();
    pointer->Press({300, 170});
    pointer->MoveTo({300, 240}, 30);
    EXPECT_GT(listContent->anchoredPosition().y, listStart.y + 40) << "the list scrolls with the pointer";
    ExpectAt({0, 0});
    pointer->Release();
    EXPECT_EQ(Calls(), (Strings{"list(begin,PointerEventData)", "list(end,PointerEventData)", "page(0)"}));
    Settle();
    ExpectAt({0, 0});
    EXPECT_GT(listContent->anchoredPosition().y, listStart.y + 40) << "the list keeps its own scroll";

    ClearCalls();
    const float listY = listContent->anchoredPosition().y;
    pointer->Drag({350, 200}, {200, 200}, 12);
    EXPECT_EQ(Calls(), (Strings{"list(begin,PointerEventData)", "list(end,PointerEventData)", "page(1)", "page(1)"}));
    Settle();
    ExpectAt({-200, 0});
    EXPECT_EQ(listContent->anchoredPosition().x, listStart.x) << "the list does not scroll sideways";
    EXPECT_NEAR(listContent->anchoredPosition().y, listY, 50) << "nor much up or down";
}

TEST_F(ChildScrollRectTest, AddLuaFunctionReplacesAllThreeAndTheTeardownReleasesThem) {
    const int64_t base = LiveRefs();
    Run("list:AddLuaFunction(recorder('begin'))");
    EXPECT_EQ(LiveRefs(), base - 2) << "the drag and end functions left out are released";
    EXPECT_EQ(Eval("list.OnDragfun"), "nil");
    pointer->Drag({300, 170}, {300, 240}, 5);
    EXPECT_EQ(Calls(), (Strings{"begin(PointerEventData)"}));
    Run("list.OnEndDragfun = recorder('end')");
    Run("refs:ClearAllLuaFunction()");
    EXPECT_EQ(LiveRefs(), base - 4) << "the pager's page function and the list's two";
    ClearCalls();
    pointer->Drag({300, 170}, {300, 240}, 5);
    EXPECT_TRUE(Calls().empty());
    Run("list:AddLuaFunction(nil, recorder('drag'), recorder('end'))");
    engine->Destroy(list->sceneObject());
    Step();
    EXPECT_EQ(LiveRefs(), base - 4) << "released when destroyed";
}

}  // namespace
