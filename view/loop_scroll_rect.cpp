/*
 * Lays out items of several templates along one axis and shows them through small pools of reused
 * instances. Init checks the templates, fills the pools and gives the items fixed centres on a
 * panel. Dragging, coasting, springing back and the scrollbar then change Move_, the panel's
 * offset, and call UpdatePanel, which finds the items in view, has Lua fill those that newly came
 * in and moves the panel. At rest Move_ lies between 0 and MaxMove_, which is zero or negative for
 * axis 0 and zero or positive for axis 1. Pointer events have no effect until Init has succeeded.
 */
#include "view/loop_scroll_rect.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/scene_object.h"
#include "view/object_copy.h"

namespace view {

namespace {

using engine::ui::UiRect;

// The fields are inherited, so &T::InertiaSpeed is a pointer to a member of the base
// LoopScrollRect. The casts turn such pointers into members of T, the type being described.
template <typename T>
void DescribeLoopList(engine::TypeBuilder<T>& t) {
    using Moulds = std::vector<engine::Handle<UiRect>>;
    t.Field("InertiaSpeed", static_cast<float T::*>(&T::InertiaSpeed));
    t.Field("InertiaDis", static_cast<float T::*>(&T::InertiaDis));
    t.Field("itemSpacing", static_cast<float T::*>(&T::itemSpacing));
    // ItemMould is a shared pointer to a vector. Reading copies the vector out; writing replaces
    // its contents and keeps the same shared vector, so other holders of the pointer see the new
    // templates.
    t.template Property<Moulds>(
        "ItemMould", [](const T& l) { return *l.ItemMould; }, [](T& l, Moulds v) { *l.ItemMould = std::move(v); });
    t.Field("Scrollbar", static_cast<engine::Handle<engine::ui::Scrollbar> T::*>(&T::Scrollbar));
}

// Restores the flag however the write ends (a Lua listener of the scrollbar may raise).
struct FlagScope {
    explicit FlagScope(bool& f) : flag(f) { flag = true; }
    ~FlagScope() { flag = false; }
    bool& flag;
};

// Chinese for "not yet initialised"; logged by UpdatePanel and Ready.
constexpr const char* kNotInit = "还未初始化";

}  // namespace

ENGINE_DEFINE_TYPE(LoopScrollRectX, "LoopScrollRectX", [](engine::TypeBuilder<LoopScrollRectX>& t) { DescribeLoopList(t); })
ENGINE_DEFINE_TYPE(LoopScrollRectY, "LoopScrollRectY", [](engine::TypeBuilder<LoopScrollRectY>& t) { DescribeLoopList(t); })

template <int Axis>
void LoopScrollRect<Axis>::Awake() {
    if (!Scrollbar) return;
    // The listener holds a handle instead of a bare this, so a scrollbar that outlives the list
    // finds nothing to call. Only the scrollbar set by the time Awake runs is listened to.
    engine::Handle<LoopScrollRect> self(this);
    Scrollbar->onValueChanged.AddListener([self](float v) {
        if (auto* list = self.get()) list->OnValueChangedScrollbar(v);
    });
}

template <int Axis>
void LoopScrollRect<Axis>::Init(const std::vector<int>& AllItemMould, script::LuaFunctionRef luafun,
                                script::LuaFunctionRef luainitialize) {
    UiRect* own = uiRect();
    if (!own) {
        engine::LogError("{} {}: the component needs a UI rectangle; not initialised", GetType()->name(), sceneObject()->name());
        IsInit_ = false;
        return;
    }
    // A template without a positive size would need endless instances and would never leave the view.
    for (size_t i = 0; i < ItemMould->size(); ++i) {
        UiRect* mould = (*ItemMould)[i].get();
        const float w = mould ? AxisOf(mould->rect().size()) : 0;
        // Written as !(w > 0) so that NaN is refused as well. A missing template counts as size 0
        // and ends here too, before any pool or record is changed.
        if (!(w > 0) || !std::isfinite(w)) {
            engine::LogError("{} {}: template {} has no positive {} ({}); not initialised", GetType()->name(),
                             sceneObject()->name(), i, Axis == 0 ? "width" : "height", w);
            IsInit_ = false;
            return;
        }
    }
    // The panel is made by the first successful Init and reused by later ones, together with the
    // pooled instances already on it.
    if (!rectTransformPanel) {
        engine::SceneObject* panel = engine::SceneObject::Create("Panel", transform(), std::make_unique<UiRect>());
        rectTransformPanel = static_cast<UiRect*>(panel->transform());
        rectTransformPanel->SetSizeDelta(own->sizeDelta());
    }
    UiRect* panel = rectTransformPanel.get();
    LuaAction.Release();
    LuaAction = std::move(luafun);
    Move_ = 0;
    Inertia_ = 0;
    MaxMove_ = 0;
    Max = AxisOf(own->rect().size());

    for (size_t i = 0; i < ItemMould->size(); ++i) {
        UiRect* mould = (*ItemMould)[i].get();
        const float w = AxisOf(mould->rect().size());
        // A view of 300 with items of 100 and spacing 10 has a step of 110, so need is ceil(2.73)
        // = 3 and the pool gets 4 instances.
        const float step = w + itemSpacing;
        // Not positive or not finite counts as none; a pool always holds at least one instance.
        double need = step > 0 ? std::ceil(static_cast<double>(Max) / step) : 0;
        if (!(need > 0) || !std::isfinite(need)) need = 0;
        auto& pool = AllItemPool[static_cast<int>(i)];
        if (!pool) pool = std::make_shared<Pool>();
        pool->itemSize = w;
        // A later Init adds only the instances that are lacking; a pool does not shrink.
        while (pool->Item->size() < static_cast<size_t>(need) + 1) {
            engine::SceneObject* copy = CopyObject(*mould->sceneObject(), nullptr);
            pool->Item->emplace_back(dynamic_cast<UiRect*>(copy->transform()));
        }
        pool->Index = 0;
        pool->Init = true;
        for (size_t j = 0; j < pool->Item->size(); ++j) {
            UiRect* inst = (*pool->Item)[j].get();
            if (!inst) continue;
            if (!luainitialize.IsEmpty()) luainitialize.Call(inst, static_cast<int>(i), static_cast<int>(j));
            // All instances start hidden. The placing loop below activates those that get an item,
            // so with 4 instances and 2 items two stay hidden.
            inst->sceneObject()->SetActive(false);
            inst->SetParent(panel, false);
        }
    }
    luainitialize.Release();

    AllItem = std::make_shared<std::vector<std::shared_ptr<Info>>>();
    int unknown = 0;
    for (size_t k = 0; k < AllItemMould.size(); ++k) {
        const int m = AllItemMould[k];
        auto rec = std::make_shared<Info>();
        rec->MouldIndex = m;
        auto it = AllItemPool.find(m);
        // The size check drops an index whose pool remains from an earlier Init with more
        // templates.
        if (it != AllItemPool.end() && static_cast<size_t>(m) < ItemMould->size()) {
            Pool& pool = *it->second;
            // Instances are handed out in turn: with 4 of them, the fifth item of a template gets
            // instance 0 again. Without negative spacing, two items sharing an instance are at
            // least 4 * 110 = 440 apart in the example above, beyond the 300 + 100 within which
            // both could be in view.
            if (pool.Index == static_cast<int>(pool.Item->size())) {
                pool.Init = false;
                pool.Index = 0;
            }
            rec->Index = pool.Index;
            rec->Item = (*pool.Item)[static_cast<size_t>(pool.Index)];
            rec->itemSize = pool.itemSize;
            // During this loop MaxMove_ holds the length laid out so far, negative for axis 0.
            // Three items of 100 with spacing 10 in a view of 300 get the centres -100, 10 and 120
            // for axis 0, and 100, -10 and -120 for axis 1.
            if (Axis == 0)
                rec->pos = rec->itemSize / 2 - MaxMove_ - Max / 2;
            else
                rec->pos = Max / 2 - rec->itemSize / 2 - MaxMove_;
            // Only the first item of each instance places it; later items that share it must not
            // move it away from the start.
            if (pool.Init && rec->Item) {
                rec->Item->SetLocalPosition(OnAxis(rec->pos));
                rec->Item->sceneObject()->SetActive(true);
            }
            if (Axis == 0)
                MaxMove_ -= rec->itemSize + itemSpacing;
            else
                MaxMove_ += rec->itemSize + itemSpacing;
            pool.Index += 1;
        } else {
            // The record is still added, without an instance, so that positions in AllItem keep
            // matching the caller's data indices.
            ++unknown;
        }
        rec->IsShow = false;
        AllItem->push_back(std::move(rec));
    }
    ordered_ = unknown == 0 && itemSpacing >= 0;
    shownFrom_ = shownTo_ = 0;
    if (unknown > 0)
        engine::LogWarning("{} {}: {} items name no template; they are left out", GetType()->name(), sceneObject()->name(),
                           unknown);
    // Takes back the spacing added after the last item and the length of the view. Five items of
    // the example give -550 + 300 + 10 = -240 for axis 0; content that fits the view gives 0.
    if (Axis == 0)
        MaxMove_ = std::min(MaxMove_ + Max + itemSpacing, 0.0f);
    else
        MaxMove_ = std::max(MaxMove_ - Max - itemSpacing, 0.0f);
    UpdatePanel();
    IsInit_ = true;
}

template <int Axis>
void LoopScrollRect<Axis>::UpdatePanel() {
    if (!AllItem || !rectTransformPanel) {
        engine::LogError(kNotInit);
        return;
    }
    // The show function may call back into the list, even Init: the records of this pass stay.
    std::shared_ptr<std::vector<std::shared_ptr<Info>>> all = AllItem;
    // An item's place in the view is pos + Move_, with 0 at the middle. In a view of 300 an item
    // of 100 shows while that sum is strictly between -200 and 200, so one that merely touches the
    // edge is out.
    auto inView = [&](const Info& rec) {
        const float pos = rec.pos, half = rec.itemSize / 2;
        return pos < Max / 2 + half - Move_ && pos > -Move_ - Max / 2 - half;
    };
    size_t from = 0, to = all->size();
    if (ordered_) {
        // Before the view (left of it, or above it) for a first run of records, past it for a last run.
        auto before = [&](const std::shared_ptr<Info>& rec) {
            const float pos = rec->pos, half = rec->itemSize / 2;
            return Axis == 0 ? !(pos > -Move_ - Max / 2 - half) : !(pos < Max / 2 + half - Move_);
        };
        auto notPast = [&](const std::shared_ptr<Info>& rec) {
            const float pos = rec->pos, half = rec->itemSize / 2;
            return Axis == 0 ? pos < Max / 2 + half - Move_ : pos > -Move_ - Max / 2 - half;
        };
        // Both searches rely on the item edges running in one direction through the records, which
        // ordered_ stands for. Otherwise the loop below goes through every record.
        const size_t lo = static_cast<size_t>(std::partition_point(all->begin(), all->end(), before) - all->begin());
        const size_t hi = static_cast<size_t>(std::partition_point(all->begin() + static_cast<std::ptrdiff_t>(lo), all->end(), notPast) -
                                              all->begin());
        // The records that were shown and those that are now: nothing outside both changes.
        from = std::min(lo, shownFrom_);
        // The old run is included so that records which left the view get IsShow cleared. Going
        // from [0, 3) to [1, 4) visits 0 to 3.
        to = std::min(std::max(hi, shownTo_), all->size());
        // With no earlier run there is nothing to clear, and joining with [0, 0) would needlessly
        // scan from the first record.
        if (shownFrom_ == shownTo_) from = lo, to = hi;
        shownFrom_ = lo;
        shownTo_ = hi;
    }
    for (size_t k = from; k < to && k < all->size(); ++k) {
        std::shared_ptr<Info> rec = (*all)[k];
        auto it = AllItemPool.find(rec->MouldIndex);
        if (it == AllItemPool.end() || !rec->Item) continue;
        if (!inView(*rec)) {
            rec->IsShow = false;
            continue;
        }
        // Lua is called only when an item enters the view, not on each pass while it stays there.
        // Both lookup maps are written first, so the function can already query them.
        if (!rec->IsShow) {
            (*it->second->ItemIndexDic)[rec->Index] = static_cast<int>(k);
            (*ItemtoIndex)[rec->Item->GetInstanceID()] = static_cast<int>(k);
            if (!LuaAction.IsEmpty()) {
                // Called through a copy, because the function may itself call Init or
                // ClearAllLuaFunction, which change LuaAction.
                script::LuaFunctionRef f = LuaAction;
                f.Call(static_cast<int>(k), rec->MouldIndex, rec->Index, rec->Item.get());
            }
        }
        rec->IsShow = true;
        if (rec->Item) rec->Item->SetLocalPosition(OnAxis(rec->pos));
    }
    if (rectTransformPanel) rectTransformPanel->SetLocalPosition(OnAxis(Move_));
}

template <int Axis>
void LoopScrollRect<Axis>::Update() {
    if (!IsInit_ || IsPress) return;
    const float dt = engine::GetTime().deltaTime();
    // Past the start, then past the end: springs back without touching the scrollbar.
    const bool beforeStart = Axis == 0 ? Move_ > 0 : Move_ < 0;
    const bool pastEnd = Axis == 0 ? Move_ < MaxMove_ : Move_ > MaxMove_;
    // The spring moves at 1200 per second plus three times the overshoot. For axis 0, Move_ = 100
    // and dt = 0.02 give 100 - 0.02 * 3 * 500 = 70; the clamp makes it stop exactly on the end.
    if (beforeStart) {
        Inertia_ = 0;
        if (Axis == 0)
            Move_ = std::max(Move_ - dt * 3 * (Move_ + 400), 0.0f);
        else
            Move_ = std::min(Move_ + dt * 3 * (400 - Move_), 0.0f);
        UpdatePanel();
    } else if (pastEnd) {
        Inertia_ = 0;
        if (Axis == 0)
            Move_ = std::min(Move_ + dt * 3 * (MaxMove_ - Move_ + 400), MaxMove_);
        else
            Move_ = std::max(Move_ - dt * 3 * (Move_ - MaxMove_ + 400), MaxMove_);
        UpdatePanel();
    } else if (Inertia_ != 0) {
        // Inertia_ is a distance per frame, not per second. With InertiaSpeed 2 and dt 0.02 a
        // value of 10 drops to 9.6, which is then added to Move_. Once the list passes an end, the
        // branches above set it to 0.
        Inertia_ -= dt * Inertia_ * InertiaSpeed;
        Move_ += Inertia_;
        WriteScrollbar();
        UpdatePanel();
    }
}

template <int Axis>
void LoopScrollRect<Axis>::WriteScrollbar() {
    // MaxMove_ is 0 when the content fits the view, and the division below would fail. Otherwise
    // Move_ and MaxMove_ share a sign on either axis: -60 / -240 gives 0.25.
    if (!Scrollbar || MaxMove_ == 0) return;
    FlagScope scope(writingScrollbar_);
    Scrollbar->SetValue(Move_ / MaxMove_);
}

template <int Axis>
void LoopScrollRect<Axis>::OnValueChangedScrollbar(float value) {
    if (writingScrollbar_ || MaxMove_ == 0) return;
    Move_ = MaxMove_ * value;
    UpdatePanel();
}

template <int Axis>
bool LoopScrollRect<Axis>::Ready() {
    if (IsInit_) return true;
    engine::LogError(kNotInit);
    return false;
}

template <int Axis>
void LoopScrollRect<Axis>::OnPointerDown(engine::ui::PointerEventData&) {
    if (Ready()) IsPress = true;
}

template <int Axis>
void LoopScrollRect<Axis>::OnPointerUp(engine::ui::PointerEventData&) {
    if (Ready()) IsPress = false;
}

template <int Axis>
void LoopScrollRect<Axis>::OnPointerClick(engine::ui::PointerEventData&) {
    // A click does nothing but log when the list is not initialised.
    Ready();
}

template <int Axis>
void LoopScrollRect<Axis>::OnBeginDrag(engine::ui::PointerEventData& e) {
    if (!Ready()) return;
    IsPress = true;
    LastPosition = {e.position.x, e.position.y, 0};
}

template <int Axis>
void LoopScrollRect<Axis>::OnDrag(engine::ui::PointerEventData& e) {
    if (!Ready()) return;
    IsPress = true;
    // Move_ is not clamped here, so a drag can pull past either end; Update springs it back after
    // release.
    Move_ += AxisOf(e.position) - AxisOf({LastPosition.x, LastPosition.y});
    WriteScrollbar();
    UpdatePanel();
    LastPosition = {e.position.x, e.position.y, 0};
    LastTime = engine::GetTime().time();
}

template <int Axis>
void LoopScrollRect<Axis>::OnEndDrag(engine::ui::PointerEventData& e) {
    if (!Ready()) return;
    IsPress = false;
    const float d = AxisOf(e.position) - AxisOf({LastPosition.x, LastPosition.y});
    Move_ += d;
    // No time since the last drag event (or no divisor): the release speed is unknown, so no coasting.
    const float divisor = (engine::GetTime().time() - LastTime) * InertiaDis;
    // A last move of 8 within 0.02 seconds and InertiaDis 400 give 8 / 8 = 1 per frame. A release
    // at the position of the last drag event gives 0, hence no coasting.
    Inertia_ = divisor > 0 ? d / divisor : 0;
    WriteScrollbar();
    UpdatePanel();
}

template <int Axis>
int LoopScrollRect<Axis>::GetItemNum(const UiRect* item) const {
    if (!item) return -1;
    // Entries stay when an item leaves the view, so the result is the item last shown, not
    // necessarily one in view.
    auto it = ItemtoIndex->find(item->GetInstanceID());
    return it == ItemtoIndex->end() ? -1 : it->second;
}

template <int Axis>
int LoopScrollRect<Axis>::GetNumItemIndex(int MouldIndex, int Index) const {
    auto pool = AllItemPool.find(MouldIndex);
    if (pool == AllItemPool.end()) return -1;
    auto it = pool->second->ItemIndexDic->find(Index);
    return it == pool->second->ItemIndexDic->end() ? -1 : it->second;
}

template <int Axis>
std::shared_ptr<typename LoopScrollRect<Axis>::Info> LoopScrollRect<Axis>::GetNumItem(int MouldIndex, int Index) const {
    const int k = GetNumItemIndex(MouldIndex, Index);
    // Init replaces AllItem but keeps the pools' maps, so an index noted for a longer list may lie
    // past the end of the present one.
    if (k < 0 || !AllItem || static_cast<size_t>(k) >= AllItem->size()) return nullptr;
    return (*AllItem)[static_cast<size_t>(k)];
}

template <int Axis>
void LoopScrollRect<Axis>::ClearAllLuaFunction() {
    // This also removes the listener added in Awake, so the scrollbar no longer moves the list
    // afterwards. Dragging still works, without the show function.
    if (Scrollbar) Scrollbar->onValueChanged.RemoveAllListeners();
    LuaAction.Release();
    LuaAction = {};
}

// The member definitions live in this source file and the header declares both instantiations
// extern, so these two lines supply the code for every user of the header.
template class LoopScrollRect<0>;
template class LoopScrollRect<1>;

}  // namespace view
