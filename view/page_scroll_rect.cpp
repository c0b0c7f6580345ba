/*
 * Turns a scroll view into a pager whose content moves by whole multiples of the view's own size.
 * InitSize measures the page and the last page of each axis, and Ready blocks navigation until
 * that has succeeded. SelectPageX and SelectPageY hold the current page: the navigation methods
 * change them, tell Pagefun the number, and then glide there through Snap or jump there in GoPageX
 * and GoPageY. A drag scrolls freely and is brought back to a page when it ends.
 */
#include "view/page_scroll_rect.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/ui/event_data.h"
#include "engine/ui/layout.h"

namespace view {

ENGINE_DEFINE_TYPE(PageScrollRect, "PageScrollRect", [](engine::TypeBuilder<PageScrollRect>& t) {
    t.Property<int>("MaxPageX", &PageScrollRect::MaxPageX, &PageScrollRect::SetMaxPageX)
        .Property<int>("MaxPageY", &PageScrollRect::MaxPageY, &PageScrollRect::SetMaxPageY)
        .Field("MinDrag", &PageScrollRect::MinDrag)
        .Field("MinDragTime", &PageScrollRect::MinDragTime);
    t.Method("InitSize", &PageScrollRect::InitSize)
        .Method("AddPageX", &PageScrollRect::AddPageX)
        .Method("SubPageX", &PageScrollRect::SubPageX)
        .Method("GoPageX", &PageScrollRect::GoPageX)
        .Method("AddPageY", &PageScrollRect::AddPageY)
        .Method("SubPageY", &PageScrollRect::SubPageY)
        .Method("GoPageY", &PageScrollRect::GoPageY)
        .Method("ClearAllLuaFunction", &PageScrollRect::ClearAllLuaFunction);
})

namespace {

void CallIfCallable(const script::LuaFunctionRef& f, auto&&... args) {
    // A copy runs, so the function may replace its own slot.
    script::LuaFunctionRef running = f;
    if (running.IsCallable()) running.Call(args...);
}

// The last page of content size over page size: a content that ends exactly on a page boundary has no
// further, empty page.
int LastPage(float content, float page) {
    // Written as a negation so that a NaN page size is caught along with zero and negative ones.
    if (!(page > 0) || !std::isfinite(content)) return 0;
    const float pages = std::trunc(content / page);
    // Keeps the cast below within int range; the float constant rounds up to 2^31, so the
    // comparison has to be strict.
    if (!(pages < 2147483647.0f)) return 0;
    int last = static_cast<int>(pages);
    // Content 3000 over page 1000 gives 3, which fits exactly, so the last page is 2 (pages 0, 1,
    // 2). Content 2500 gives 2 and stays 2, its last page partly filled.
    if (page * static_cast<float>(last) == content) --last;
    // Empty content gives 0, is lowered to -1 by the exact fit, and is brought back to page 0.
    return std::max(last, 0);
}

}  // namespace

void PageScrollRect::Awake() {
    ScrollRect::Awake();
    // With inertia on, the scroll view would go on moving the content after a drag, against the
    // snap.
    inertia = false;
}

void PageScrollRect::Start() {
    ScrollRect::Start();
    InitSize();
}

void PageScrollRect::OnDestroy() {
    // The tween moves the content, so it is stopped before the rest is torn down.
    StopSnap();
    ClearAllLuaFunction();
    ScrollRect::OnDestroy();
}

void PageScrollRect::Init(script::LuaFunctionRef fun) {
    Pagefun.Release();
    Pagefun = std::move(fun);
    InitSize();
}

void PageScrollRect::InitSize() {
    engine::ui::UiRect* own = uiRect();
    engine::ui::UiRect* c = content.get();
    if (!own || !c) {
        initialised_ = false;
        engine::LogError("PageScrollRect {}: no content to page; not initialised", sceneObject()->name());
        return;
    }
    // The layouts are rebuilt first because the sizes read below would otherwise be those of an
    // earlier layout.
    engine::ui::RebuildLayoutImmediate(*own);
    engine::ui::RebuildLayoutImmediate(*c);
    const engine::Rect page = own->rect();
    const engine::Rect whole = c->rect();
    MaxX = page.width;
    MaxY = page.height;
    MaxPageX_ = LastPage(whole.width, MaxX);
    MaxPageY_ = LastPage(whole.height, MaxY);
    if (!(MaxX > 0) || !(MaxY > 0) || !std::isfinite(MaxX) || !std::isfinite(MaxY)) {
        initialised_ = false;
        engine::LogError("PageScrollRect {}: the page size {} x {} is not positive; not initialised",
                         sceneObject()->name(), MaxX, MaxY);
        return;
    }
    initialised_ = true;
    // Content that shrank leaves no page past its new end.
    SelectPageX = std::min(SelectPageX, MaxPageX_);
    SelectPageY = std::min(SelectPageY, MaxPageY_);
    // Each snap reports its own page to Pagefun. The second one stops the first one's tween, but
    // nothing is lost: PagePosition covers both axes.
    SnapX();
    SnapY();
}

// Checked on each use and not just once, since the content can be destroyed after InitSize
// succeeded.
bool PageScrollRect::Ready() const {
    if (!initialised_) {
        engine::LogError("还未初始化");
        return false;
    }
    if (!content) {
        engine::LogError("PageScrollRect {}: its content is gone", sceneObject()->name());
        return false;
    }
    return true;
}

// Content moves against the page direction on X and with it on Y: for a page of 800 x 600, X page
// 2 and Y page 1 give (-1600, 600, 0).
engine::Vector3 PageScrollRect::PagePosition() const {
    return {-MaxX * static_cast<float>(SelectPageX), MaxY * static_cast<float>(SelectPageY), 0};
}

void PageScrollRect::StopSnap() {
    // The handle may be empty or its tween already finished; only a running one is killed.
    if (engine::Tween* t = snap_.get(); t && t->IsActive()) t->Kill();
    snap_ = {};
}

void PageScrollRect::Snap(int page) {
    if (!Ready()) return;
    StopSnap();
    CallIfCallable(Pagefun, page);
    // The page function may have destroyed the content or measured again.
    if (!content || !initialised_) return;
    // The page function may have changed the page and so started a tween of its own, which would
    // compete with the one below. The target is computed after that call, so it follows the latest
    // selection.
    StopSnap();
    snap_ = engine::Handle<engine::Tween>(engine::Tweens::Current().LocalMove(*content, PagePosition(), 0.2f));
}

void PageScrollRect::SnapX() { Snap(SelectPageX); }
void PageScrollRect::SnapY() { Snap(SelectPageY); }

// At the last page the number stays put, yet the snap still runs and Pagefun is called with the
// same page.
void PageScrollRect::AddPageX() {
    if (!Ready()) return;
    SelectPageX = std::min(SelectPageX + 1, MaxPageX_);
    SnapX();
}

void PageScrollRect::SubPageX() {
    if (!Ready()) return;
    SelectPageX = std::max(SelectPageX - 1, 0);
    SnapX();
}

void PageScrollRect::AddPageY() {
    if (!Ready()) return;
    SelectPageY = std::min(SelectPageY + 1, MaxPageY_);
    SnapY();
}

void PageScrollRect::SubPageY() {
    if (!Ready()) return;
    SelectPageY = std::max(SelectPageY - 1, 0);
    SnapY();
}

// Ignores a page out of range, where the Add and Sub methods stop at the end.
void PageScrollRect::SetPageX(int value) {
    if (!Ready() || value < 0 || value > MaxPageX_) return;
    SelectPageX = value;
    SnapX();
}

void PageScrollRect::SetPageY(int value) {
    if (!Ready() || value < 0 || value > MaxPageY_) return;
    SelectPageY = value;
    SnapY();
}

// Jumps without a tween. A running snap is stopped first, as it would pull the content away again,
// and the content is checked once more because Pagefun may have destroyed it.
void PageScrollRect::GoPageX(int value) {
    if (!Ready() || value < 0 || value > MaxPageX_) return;
    StopSnap();
    SelectPageX = value;
    CallIfCallable(Pagefun, value);
    if (content) content->SetLocalPosition(PagePosition());
}

void PageScrollRect::GoPageY(int value) {
    if (!Ready() || value < 0 || value > MaxPageY_) return;
    StopSnap();
    SelectPageY = value;
    CallIfCallable(Pagefun, value);
    if (content) content->SetLocalPosition(PagePosition());
}

void PageScrollRect::ClearAllLuaFunction() {
    Pagefun.Release();
    BeginDragEvent.Release();
    OnDragEvent.Release();
    OnEndDragEvent.Release();
}

void PageScrollRect::CallDrag(const script::LuaFunctionRef& f, engine::ui::PointerEventData& e) {
    CallIfCallable(f, sceneObject(), &e);
}

void PageScrollRect::OnBeginDrag(engine::ui::PointerEventData& e) {
    ScrollRect::OnBeginDrag(e);
    // Start time and position are kept for OnEndDrag, which tells a flick from a slow drag by
    // them.
    lastDragTime = engine::Engine::Current().time().time();
    if (horizontal) lastDragX = e.position.x;
    if (vertical) lastDragY = e.position.y;
    CallDrag(BeginDragEvent, e);
}

void PageScrollRect::OnDrag(engine::ui::PointerEventData& e) {
    ScrollRect::OnDrag(e);
    CallDrag(OnDragEvent, e);
}

void PageScrollRect::OnEndDrag(engine::ui::PointerEventData& e) {
    // The snaps place the content; the scroll view only forgets the drag, so that its elastic return
    // works again afterwards.
    EndDragState();
    if (Ready()) {
        const bool quick = engine::Engine::Current().time().time() - lastDragTime < MinDragTime;
        if (horizontal) {
            const float moved = e.position.x - lastDragX;
            // A page turns only if the drag was both short in time and longer than MinDrag. With
            // MinDrag 50, a quick move from x 400 to 300 gives -100 and goes to the next page; one
            // to 380 gives -20 and turns none.
            if (quick && std::fabs(moved) > MinDrag) {
                if (moved > 0)
                    SubPageX();
                else
                    AddPageX();
            }
            // Needed after a slow or small drag too, where it brings the content back to the
            // unchanged page.
            SnapX();
        }
        if (vertical) {
            const float moved = e.position.y - lastDragY;
            if (quick && std::fabs(moved) > MinDrag) {
                // The reverse of X: an upward drag goes to the next page, because content rises as
                // the Y page grows.
                if (moved > 0)
                    AddPageY();
                else
                    SubPageY();
            }
            SnapY();
        }
    }
    // Called even when the pager is not ready, so Lua sees the end of each drag it saw begin.
    CallDrag(OnEndDragEvent, e);
}

}  // namespace view
