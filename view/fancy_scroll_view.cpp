/*
 * A drag or ScrollTo changes the scroller's position, and its callback moves the view, which
 * spreads a pool of cells over the items in sight. When the scroller settles, a second callback
 * changes the selection and refills the cells. Both callbacks are connected in Initialize, which
 * runs once, at Start or at the first contents, so UpdateData may come before Start. Cells look up
 * the view's fill function at each use, so a replaced one reaches existing cells too.
 */
#include "view/fancy_scroll_view.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/engine.h"
#include "engine/log.h"
#include "view/object_copy.h"

namespace view {

using engine::SceneObject;
using engine::ui::PointerEventData;

ENGINE_DEFINE_TYPE(Scroller, "Scroller", [](engine::TypeBuilder<Scroller>& t) {
    t.Field("PixelsPerItem", &Scroller::PixelsPerItem);
    t.Field("SnapDuration", &Scroller::SnapDuration);
})
ENGINE_DEFINE_TYPE(CarouselCell, "CarouselCell", [](engine::TypeBuilder<CarouselCell>&) {})
ENGINE_DEFINE_TYPE(CarouselView, "CarouselView", [](engine::TypeBuilder<CarouselView>& t) {
    t.Field("cellInterval", &CarouselView::cellInterval);
    t.Field("scrollOffset", &CarouselView::scrollOffset);
})
ENGINE_DEFINE_TYPE(FancyBaseScrollView, "FancyBaseScrollView", [](engine::TypeBuilder<FancyBaseScrollView>& t) {
    t.Field("scroller", &FancyBaseScrollView::scroller);
    t.Field("cellPrefab", &FancyBaseScrollView::cellPrefab);
    t.Field("SelectedIndex", &FancyBaseScrollView::SelectedIndex);
})
ENGINE_DEFINE_TYPE(Cell, "Cell", [](engine::TypeBuilder<Cell>& t) { t.Field("animator", &Cell::animator); })

// Scroller ------------------------------------------------------------------------------------------------

int Scroller::Clamp(int index) const { return std::clamp(index, 0, std::max(0, totalCount_ - 1)); }

void Scroller::SetPosition(float p) {
    position_ = p;
    if (valueChanged_) valueChanged_(p);
}

void Scroller::SetTotalCount(int count) {
    totalCount_ = std::max(0, count);
    const float last = static_cast<float>(std::max(0, totalCount_ - 1));
    // Only a position beyond the new last item is corrected: with 3 items left, position 5 becomes
    // 2 and the view hears of it.
    if (position_ > last) SetPosition(last);
}

void Scroller::ScrollTo(int index, float duration, engine::Ease ease) {
    index = Clamp(index);
    // Written as a negation so that a NaN duration also jumps instead of reaching the division in
    // Update.
    if (!(duration > 0)) {
        JumpTo(index);
        return;
    }
    // Starting from the present position lets a new call replace a running scroll without a
    // visible jump.
    from_ = position_;
    to_ = static_cast<float>(index);
    elapsed_ = 0;
    duration_ = duration;
    ease_ = ease;
    autoScrolling_ = true;
}

void Scroller::JumpTo(int index) {
    index = Clamp(index);
    autoScrolling_ = false;
    SetPosition(static_cast<float>(index));
    if (selectionChanged_) selectionChanged_(index);
}

void Scroller::Update() {
    if (!autoScrolling_ || dragging_) return;
    elapsed_ += engine::GetTime().deltaTime();
    const float t = std::min(1.0f, elapsed_ / duration_);
    SetPosition(from_ + (to_ - from_) * engine::Evaluate(ease_, t));
    if (t >= 1) {
        // Cleared before the callback, so that a ScrollTo made by the listener stays in force.
        autoScrolling_ = false;
        if (selectionChanged_) selectionChanged_(static_cast<int>(to_));
    }
}

void Scroller::OnBeginDrag(PointerEventData& e) {
    if (e.button != engine::ui::InputButton::Left) return;
    dragging_ = true;
    autoScrolling_ = false;
}

void Scroller::OnDrag(PointerEventData& e) {
    // The last check guards the division below. At 200 pixels per item, a drag of -100 takes
    // position 1 to 1.5.
    if (!dragging_ || e.button != engine::ui::InputButton::Left || !(PixelsPerItem > 0)) return;
    const float last = static_cast<float>(std::max(0, totalCount_ - 1));
    // Dragging to the left brings the later items in.
    SetPosition(std::clamp(position_ - e.delta.x / PixelsPerItem, 0.0f, last));
}

void Scroller::OnEndDrag(PointerEventData& e) {
    if (!dragging_ || e.button != engine::ui::InputButton::Left) return;
    dragging_ = false;
    // Settles on the nearest item: 2.4 goes back to 2 and 2.6 on to 3. The arrival then reports
    // the selection.
    ScrollTo(static_cast<int>(std::lround(position_)), SnapDuration, engine::Ease::OutCubic);
}

// CarouselView --------------------------------------------------------------------------------------------

void CarouselView::EnsureInitialized() {
    if (initialized_) return;
    // Set before the call, so that an Initialize that leads back here doesn't run again.
    initialized_ = true;
    Initialize();
}

void CarouselView::UpdateContents(std::vector<std::shared_ptr<ItemData>> items) {
    EnsureInitialized();
    items_ = std::move(items);
    Refresh();
}

void CarouselView::UpdatePosition(float position, bool forceRefresh) {
    currentPosition_ = position;
    const int n = ItemsCount();
    int first = 0, last = -1;
    if (n > 0) {
        // In double and clamped to the items before converting: a tiny interval or a wild position
        // must not overflow the int.
        const double p = std::isfinite(position) ? position : 0;
        double lo = p, hi = p;
        if (cellInterval > 0) {
            // A cell's place is (i - p) * cellInterval + scrollOffset and must lie between 0 and
            // 1; solved for i, this gives both bounds. At position 3 with interval 0.2 and offset
            // 0.5 they are ceil(0.5) = 1 and floor(5.5) = 5, so five cells are needed.
            lo = std::ceil(p - scrollOffset / static_cast<double>(cellInterval));
            hi = std::floor(p + (1 - scrollOffset) / static_cast<double>(cellInterval));
        } else {
            lo = hi = std::round(p);
        }
        // The limits n and -1 lie one outside the items on purpose: a position far off either end
        // gives a last below first, and so no cells.
        first = static_cast<int>(std::clamp(lo, 0.0, static_cast<double>(n)));
        last = static_cast<int>(std::clamp(hi, -1.0, static_cast<double>(n - 1)));
    }
    const int needed = std::max(0, last - first + 1);
    const size_t before = cells_.size();
    while (static_cast<int>(cells_.size()) < needed) {
        SceneObject* tmpl = CellTemplate();
        if (!tmpl) {
            engine::LogError("{} {}: no cell template", GetType()->name(), sceneObject()->name());
            break;
        }
        SceneObject* copy = CopyObject(*tmpl, transform());
        auto* cell = copy->GetComponent<CarouselCell>();
        if (!cell) {
            engine::LogError("{} {}: the cell template has no cell component", GetType()->name(), sceneObject()->name());
            engine::Destroy(copy);
            break;
        }
        // The context must come before Initialize, where Cell reads it to find its view and the
        // Lua function.
        cell->SetContext(this);
        cells_.emplace_back(cell);
        cell->Initialize();
    }
    // A grown pool hands the items out anew.
    if (cells_.size() != before) forceRefresh = true;
    const int pool = static_cast<int>(cells_.size());
    std::vector<bool> used(cells_.size(), false);
    for (int i = first; i <= last && pool > 0; ++i) {
        // Neighbouring items, up to the pool size, fall on different cells, and an item keeps its
        // cell while in view. With a pool of 5, going from items 1 to 5 on to 2 to 6 refills just
        // cell 1, which changes from item 1 to item 6.
        const int k = i % pool;
        CarouselCell* cell = cells_[static_cast<size_t>(k)].get();
        if (!cell) continue;
        used[static_cast<size_t>(k)] = true;
        // Activation comes before the place is set, because Cell::UpdatePosition skips an animator
        // that isn't active.
        cell->sceneObject()->SetActive(true);
        if (forceRefresh || cell->Index != i) {
            cell->Index = i;
            cell->UpdateContent(*items_[static_cast<size_t>(i)]);
        }
        cell->UpdatePosition((static_cast<float>(i) - position) * cellInterval + scrollOffset);
    }
    for (size_t k = 0; k < cells_.size(); ++k)
        if (!used[k] && cells_[k]) cells_[k]->sceneObject()->SetActive(false);
}

// FancyBaseScrollView -------------------------------------------------------------------------------------

void FancyBaseScrollView::Initialize() {
    CarouselView::Initialize();
    if (!scroller) {
        engine::LogWarning("FancyBaseScrollView {}: no scroller", sceneObject()->name());
        return;
    }
    // The callbacks hold a handle instead of the bare pointer and do nothing once it is empty, as
    // the scroller may outlive the view.
    engine::Handle<FancyBaseScrollView> self(this);
    scroller->OnValueChanged([self](float p) {
        if (auto* v = self.get()) v->UpdatePosition(p);
    });
    scroller->OnSelectionChanged([self](int index) {
        if (auto* v = self.get()) v->UpdateSelection(index);
    });
}

void FancyBaseScrollView::UpdateData(int TotalNum, script::LuaFunctionRef UpdateContentFun,
                                     script::LuaFunctionRef luainitialize, script::LuaFunctionRef onselectionchanged) {
    // The functions are exchanged before the items, because UpdateContents already calls the new
    // ones.
    LuaUpdateContent.Release();
    LuaUpdateContent = std::move(UpdateContentFun);
    LuaInitialize.Release();
    LuaInitialize = std::move(luainitialize);
    OnSelectionChanged.Release();
    OnSelectionChanged = std::move(onselectionchanged);
    std::vector<std::shared_ptr<ItemData>> items;
    for (int i = 0; i < TotalNum; ++i) items.push_back(std::make_shared<ItemData>(i));
    EnsureInitialized();
    UpdateContents(std::move(items));
    // Comes last, so that a position pulled back by the scroller finds the new items in place.
    if (scroller) scroller->SetTotalCount(std::max(0, TotalNum));
}

void FancyBaseScrollView::UpdateSelection(int index) {
    if (index == SelectedIndex) return;
    if (!OnSelectionChanged.IsEmpty()) {
        script::LuaFunctionRef f = OnSelectionChanged;
        // Lua gets the new and the old index; SelectedIndex still holds the old one while the
        // function runs.
        f.Call(index, SelectedIndex);
    }
    SelectedIndex = index;
    // Refills the cells in view, so that the fill function can show the new selection.
    Refresh();
}

void FancyBaseScrollView::SelectCell(int index) {
    if (index < 0 || index >= ItemsCount() || index == SelectedIndex) return;
    // The selection changes at once, ahead of the scroll. The report on arrival names the same
    // index, which UpdateSelection then ignores.
    UpdateSelection(index);
    if (scroller) scroller->ScrollTo(index, 0.35f, engine::Ease::OutCubic);
}

void FancyBaseScrollView::ClearAllLuaFunction() {
    for (auto* f : {&LuaInitialize, &LuaUpdateContent, &OnSelectionChanged}) {
        f->Release();
        *f = {};
    }
}

// Cell ----------------------------------------------------------------------------------------------------

void Cell::Initialize() {
    // Null when the context is another kind of view; such a cell makes no Lua calls.
    NowScrollView = dynamic_cast<FancyBaseScrollView*>(Context());
    if (NowScrollView && !NowScrollView->LuaInitialize.IsEmpty()) {
        script::LuaFunctionRef f = NowScrollView->LuaInitialize;
        f.Call(this);
    }
}

void Cell::UpdateContent(const ItemData&) {
    if (!NowScrollView || NowScrollView->LuaUpdateContent.IsEmpty()) return;
    script::LuaFunctionRef f = NowScrollView->LuaUpdateContent;
    f.Call(this, Index);
}

void Cell::UpdatePosition(float position) {
    // Kept even without an active animator, so that OnEnable can apply it when the cell is shown
    // again.
    currentPosition = position;
    if (!animator || !animator->isActiveAndEnabled()) return;
    animator->Play("scroll", -1, position);
    // Speed 0 holds the animation at this place, so that only scrolling moves it on.
    animator->speed = 0;
}

}  // namespace view
