/*
 * Lays out equal cells in lines on a scrolling content rectangle and keeps active cells just for
 * the lines in sight, parking the others as spares. InitView must succeed first: until laidOut_ is
 * set, the per-frame work and ScrollToIndex do nothing useful. Each LateUpdate lets the base
 * scroll, then eases a slow view onto a line, then hands out cells for the resulting offset, and
 * the Lua provider fills the new ones. Drag events pass through the base, the view's own step, a
 * native action and a Lua function, in this order.
 */
#include "view/loop_list_view.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/ui/ui_rect.h"
#include "view/object_copy.h"

namespace view {

using engine::SceneObject;
using engine::Vector2;
using engine::ui::PointerEventData;
using engine::ui::UiRect;

ENGINE_DEFINE_TYPE(RecyclingScrollView, "RecyclingScrollView", [](engine::TypeBuilder<RecyclingScrollView>& t) {
    t.Field("ItemPrefab", &RecyclingScrollView::ItemPrefab);
    t.Field("ItemSize", &RecyclingScrollView::ItemSize);
    t.Field("ItemSpacing", &RecyclingScrollView::ItemSpacing);
    t.Field("ItemSnapEnable", &RecyclingScrollView::ItemSnapEnable);
})
ENGINE_DEFINE_TYPE(LoopListView, "LoopListView", [](engine::TypeBuilder<LoopListView>&) {})
ENGINE_DEFINE_TYPE(LoopGridView, "LoopGridView",
                   [](engine::TypeBuilder<LoopGridView>& t) { t.Field("ColumnCount", &LoopGridView::ColumnCount); })

namespace {

// Below this speed (pixels per second) a let-go view starts settling on a line.
constexpr float kSnapSpeed = 100;
// Share of the distance to the line covered per second of settling, and the distance that counts as there.
constexpr float kSnapRate = 10;
constexpr float kSnapDone = 0.5f;

// With anchors and pivot in the top left corner, a position is the distance from there: x grows to
// the right and y is negative going down.
void AnchorTopLeft(UiRect& r) {
    r.SetAnchorMin({0, 1});
    r.SetAnchorMax({0, 1});
    r.SetPivot({0, 1});
}

}  // namespace

float RecyclingScrollView::Stride() const { return Vertical() ? ItemSize.y + ItemSpacing.y : ItemSize.x + ItemSpacing.x; }

// Rounds up, so a partly filled line counts: 7 items in 3 columns make 3 lines.
int RecyclingScrollView::Lines() const { return (itemCount_ + Columns() - 1) / Columns(); }

float RecyclingScrollView::MaxOffset() const {
    UiRect* v = viewRect();
    const float viewLen = v ? (Vertical() ? v->rect().height : v->rect().width) : 0;
    const float spacing = Vertical() ? ItemSpacing.y : ItemSpacing.x;
    // The last line has no spacing after it. Ten lines of 100 with spacing 10 take 1090, so a view
    // of 400 can scroll to 690; content shorter than the view gives 0.
    return std::max(0.0f, static_cast<float>(Lines()) * Stride() - spacing - viewLen);
}

float RecyclingScrollView::Offset() const {
    if (!content) return 0;
    // The offset grows towards later items in both directions: vertical content moves up, raising
    // y, while horizontal content moves left, lowering x, hence the sign.
    return Vertical() ? content->anchoredPosition().y : -content->anchoredPosition().x;
}

void RecyclingScrollView::SetOffset(float offset) {
    const Vector2 ap = content->anchoredPosition();
    content->SetAnchoredPosition(Vertical() ? Vector2{ap.x, offset} : Vector2{-offset, ap.y});
}

void RecyclingScrollView::Layout() {
    AnchorTopLeft(*content);
    const float lines = static_cast<float>(Lines());
    const float cols = static_cast<float>(Columns());
    if (Vertical())
        content->SetSizeDelta({std::max(0.0f, cols * (ItemSize.x + ItemSpacing.x) - ItemSpacing.x),
                               std::max(0.0f, lines * (ItemSize.y + ItemSpacing.y) - ItemSpacing.y)});
    else
        content->SetSizeDelta({std::max(0.0f, lines * (ItemSize.x + ItemSpacing.x) - ItemSpacing.x), ItemSize.y});
}

void RecyclingScrollView::InitView(int itemCount, script::LuaFunctionRef provider) {
    provider_.Release();
    provider_ = std::move(provider);
    itemCount_ = std::max(0, itemCount);
    // A failed InitView leaves the view switched off, even if an earlier one had succeeded.
    laidOut_ = false;
    if (!content || !ItemPrefab || !(ItemSize.x > 0) || !(ItemSize.y > 0)) {
        engine::LogError("{} {}: needs a content rectangle, a cell template and a positive cell size", GetType()->name(),
                         sceneObject()->name());
        return;
    }
    Layout();
    SetOffset(0);
    StopMovement();
    ClearSnap();
    laidOut_ = true;
    RefreshCells(true);
}

void RecyclingScrollView::SetItemCount(int itemCount) {
    itemCount_ = std::max(0, itemCount);
    if (!laidOut_) return;
    Layout();
    // A shorter list may end before the present offset; the clamp brings the view back to the new
    // end.
    SetOffset(std::clamp(Offset(), 0.0f, MaxOffset()));
    RefreshCells(true);
}

void RecyclingScrollView::ScrollToIndex(int index) {
    if (!laidOut_) {
        engine::LogError("{} {}: ScrollToIndex before the view was laid out", GetType()->name(), sceneObject()->name());
        return;
    }
    if (itemCount_ == 0) return;
    const int line = std::clamp(index, 0, itemCount_ - 1) / Columns();
    SetOffset(std::min(static_cast<float>(line) * Stride(), MaxOffset()));
    StopMovement();
    ClearSnap();
    // The chosen place counts as settled, so that StepSnap starts no new snap from it.
    snapped_ = true;
    RefreshCells(false);
}

SceneObject* RecyclingScrollView::CellOf(int index) const {
    auto it = shown_.find(index);
    return it == shown_.end() ? nullptr : it->second.get();
}

void RecyclingScrollView::RefreshCells(bool refill) {
    UiRect* v = viewRect();
    // The cell size may have been changed since Init: without a positive stride no line can be found.
    if (!v || !content || !ItemPrefab || !(Stride() > 0)) return;
    const float viewLen = Vertical() ? v->rect().height : v->rect().width;
    const float stride = Stride();
    const float offset = Offset();
    const int cols = Columns();
    const double lines = Lines();
    // With stride 110, offset 250 and a view of 400, first is floor(2.27) = 2 and last is
    // ceil(5.91) - 1 = 5. The ceil less 1 leaves out a line that begins exactly at the far edge.
    // Clamping as double keeps extreme offsets from overflowing the int.
    const int first = static_cast<int>(std::clamp(std::floor(static_cast<double>(offset) / stride), 0.0, lines));
    const int last = static_cast<int>(std::clamp(std::ceil((static_cast<double>(offset) + viewLen) / stride) - 1, -1.0, lines - 1));
    auto wanted = [&](int index) {
        const int line = index / cols;
        return index >= 0 && index < itemCount_ && line >= first && line <= last;
    };
    // Cells that left the view become spares before new lines are served, so scrolling reuses them
    // instead of copying the prefab. An entry whose object is gone is just dropped, and its index
    // gets another cell below.
    for (auto it = shown_.begin(); it != shown_.end();) {
        if (wanted(it->first) && it->second) {
            ++it;
            continue;
        }
        if (SceneObject* cell = it->second.get()) {
            cell->SetActive(false);
            spare_.push_back(it->second);
        }
        it = shown_.erase(it);
    }
    // Cells are collected here and filled after the loops, so that a provider that scrolls or
    // recounts the view can't disturb the walk through shown_.
    std::vector<std::pair<int, engine::Handle<SceneObject>>> toFill;
    for (int line = first; line <= last; ++line) {
        for (int col = 0; col < cols; ++col) {
            const int index = line * cols + col;
            if (index >= itemCount_) break;
            auto found = shown_.find(index);
            if (found != shown_.end()) {
                if (refill) toFill.emplace_back(index, found->second);
                continue;
            }
            engine::Handle<SceneObject> cell;
            // Spares whose object has been destroyed meanwhile are discarded on the way.
            while (!spare_.empty() && !cell) {
                cell = spare_.back();
                spare_.pop_back();
            }
            if (!cell) {
                cell = CopyObject(*ItemPrefab, content.get());
                ++cellsMade_;
            }
            if (auto* r = dynamic_cast<UiRect*>(cell->transform())) {
                // Done for reused cells too: a spare still has its former place, and ItemSize may
                // have changed.
                AnchorTopLeft(*r);
                r->SetSizeDelta(ItemSize);
                const float along = static_cast<float>(line) * stride;
                r->SetAnchoredPosition(Vertical() ? Vector2{static_cast<float>(col) * (ItemSize.x + ItemSpacing.x), -along}
                                                  : Vector2{along, 0});
            }
            cell->SetActive(true);
            shown_[index] = cell;
            toFill.emplace_back(index, cell);
        }
    }
    if (provider_.IsEmpty()) return;
    // The provider may change the view: it gets its own copy and live cells only.
    script::LuaFunctionRef f = provider_;
    for (auto& [index, cell] : toFill)
        if (cell) f.Call(static_cast<RecyclingScrollView*>(this), index, cell.get());
}

void RecyclingScrollView::StepSnap(float dt) {
    if (!ItemSnapEnable || isDraging_ || dragging() || !(Stride() > 0)) return;
    if (snapLine_ < 0) {
        // A negative snapLine_ means no settling is running. One starts only if the view hasn't
        // settled yet and either checks each frame or has a check pending.
        if (snapped_ || (!ChecksSnapEachFrame() && !snapCheckPending_)) return;
        const float speed = std::fabs(Vertical() ? velocity().y : velocity().x);
        // While the view is too fast, a pending check stays set and is tried again next frame.
        if (speed >= kSnapSpeed) return;
        snapCheckPending_ = false;
        const int maxLine = std::max(0, Lines() - 1);
        snapLine_ = std::clamp(static_cast<int>(std::lround(Offset() / Stride())), 0, maxLine);
        // From here the snap moves the content; leftover speed would work against it.
        StopMovement();
    }
    // The last lines may start beyond the greatest offset; the view then settles at the end of the
    // content.
    const float target = std::min(static_cast<float>(snapLine_) * Stride(), MaxOffset());
    float offset = Offset();
    // Covers a share of the remaining way, a fifth at dt 0.02, so the motion slows near the line.
    // The cap at 1 keeps a long frame from overshooting.
    offset += (target - offset) * std::min(1.0f, dt * kSnapRate);
    if (std::fabs(target - offset) < kSnapDone) {
        offset = target;
        snapLine_ = -1;
        snapped_ = true;
    }
    SetOffset(offset);
}

void RecyclingScrollView::LateUpdate() {
    ScrollRect::LateUpdate();
    if (!laidOut_ || !content) return;
    // Unscaled time lets the view settle even while game time stands still.
    StepSnap(engine::GetTime().unscaledDeltaTime());
    RefreshCells(false);
}

void RecyclingScrollView::RunPhase(Phase phase, PointerEventData& e, const DragAction& native,
                                   const script::LuaFunctionRef& lua) {
    if (e.button != engine::ui::InputButton::Left) return;
    switch (phase) {
    case Phase::Begin:
        ScrollRect::OnBeginDrag(e);
        break;
    case Phase::Drag:
        ScrollRect::OnDrag(e);
        break;
    case Phase::End:
        ScrollRect::OnEndDrag(e);
        break;
    }
    // Runs ahead of both callbacks, so that they see the drag state of this phase.
    OwnDragStep(phase, e);
    if (native) native(&e);
    if (!lua.IsEmpty()) {
        // A copy is called, since the handler may release or replace the view's own function.
        script::LuaFunctionRef f = lua;
        f.Call(sceneObject(), mOwner, &e);
    }
}

void RecyclingScrollView::OnBeginDrag(PointerEventData& e) { RunPhase(Phase::Begin, e, mOnBeginDragAction, onBeginDrag); }
void RecyclingScrollView::OnDrag(PointerEventData& e) { RunPhase(Phase::Drag, e, mOnDragingAction, onDrag); }
void RecyclingScrollView::OnEndDrag(PointerEventData& e) { RunPhase(Phase::End, e, mOnEndDragAction, onEndDrag); }

void RecyclingScrollView::ReleaseDragFunctions() {
    for (auto* f : {&onBeginDrag, &onDrag, &onEndDrag}) {
        f->Release();
        *f = {};
    }
}

void RecyclingScrollView::OnDestroy() {
    // Going for good: nothing of Lua stays, the provider and the owner value included.
    ReleaseDragFunctions();
    provider_.Release();
    provider_ = {};
    mOwner.Release();
    mOwner = {};
    mOnBeginDragAction = mOnDragingAction = mOnEndDragAction = nullptr;
    ScrollRect::OnDestroy();
}

void LoopListView::OwnDragStep(Phase phase, PointerEventData& e) {
    lastPointer_ = &e;
    ClearSnap();
    isDraging_ = phase != Phase::End;
}

// Keeps mOwner, unlike OnDestroy. Without a provider, cells are still placed but stay unfilled
// until InitView brings a new one.
void LoopListView::ClearAllLuaFunction() {
    ReleaseDragFunctions();
    provider_.Release();
    provider_ = {};
}

void LoopGridView::OwnDragStep(Phase phase, PointerEventData&) {
    ClearSnap();
    isDraging_ = phase != Phase::End;
    // Arms one check, which StepSnap takes up once the speed has dropped, for a view that doesn't
    // check each frame.
    if (phase == Phase::End) snapCheckPending_ = true;
}

}  // namespace view
