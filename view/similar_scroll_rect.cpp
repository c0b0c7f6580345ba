/*
 * Shows a long list through a short ring of instances by moving a single offset, D. Init measures
 * an instance, fills ItemPointPos with the resting position of each data index and maps instance j
 * to index j in ItemPoint; the scrolling methods need that to have succeeded. Drags, coasting,
 * springs and the glide go through ScrollBy, which writes the scrollbar and then calls UpdateItem,
 * while the scrollbar's own event calls UpdateItem directly. UpdateItem turns the ring, Refresh
 * hands the instances to Lua, and Place writes resting position plus D to the transforms.
 */
#include "view/similar_scroll_rect.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/ui/event_system.h"
#include "engine/ui/ui_rect.h"
#include "view/object_copy.h"

namespace view {

namespace {

using engine::SceneObject;
using engine::ui::UiRect;

// Describes both axes with one body. The fields are declared in the class template, so
// &T::InertiaSpeed is a pointer to a member of that base; the casts convert it to a pointer to a
// member of the concrete class T.
template <typename T>
void DescribeSimilarList(engine::TypeBuilder<T>& t) {
    using Items = std::vector<engine::Handle<SceneObject>>;
    t.Field("InertiaSpeed", static_cast<float T::*>(&T::InertiaSpeed));
    t.Field("InertiaDis", static_cast<float T::*>(&T::InertiaDis));
    t.Field("itemSpacing", static_cast<float T::*>(&T::itemSpacing));
    // The setter assigns to the vector behind the shared pointer instead of replacing the pointer,
    // so code that already holds the pointer sees the new instances.
    t.template Property<Items>(
        "ScrollItem", [](const T& l) { return *l.ScrollItem; }, [](T& l, Items v) { *l.ScrollItem = std::move(v); });
    t.Field("ItemMould", static_cast<engine::Handle<SceneObject> T::*>(&T::ItemMould));
    t.Field("Scrollbar", static_cast<engine::Handle<engine::ui::Scrollbar> T::*>(&T::Scrollbar));
}

// Raises a flag for the length of a block and lowers it on every way out, exceptions included. It
// ends with false, not with the earlier value, so scopes on the same flag must not be nested.
struct FlagScope {
    explicit FlagScope(bool& f) : flag(f) { flag = true; }
    ~FlagScope() { flag = false; }
    bool& flag;
};

constexpr const char* kNotInit = "还未初始化";
constexpr const char* kBeyond = "超过总长度无法跳转";

// Gives null for a missing object and for a transform that is not a UiRect. Init reads null as
// size 0 and then refuses to go on.
UiRect* RectOf(const SceneObject* o) { return o ? dynamic_cast<UiRect*>(o->transform()) : nullptr; }

}  // namespace

ENGINE_DEFINE_TYPE(SimilarScrollRectX, "SimilarScrollRectX",
                   [](engine::TypeBuilder<SimilarScrollRectX>& t) { DescribeSimilarList(t); })
ENGINE_DEFINE_TYPE(SimilarScrollRectY, "SimilarScrollRectY",
                   [](engine::TypeBuilder<SimilarScrollRectY>& t) { DescribeSimilarList(t); })

template <int Axis>
void SimilarScrollRect<Axis>::Awake() {
    if (!Scrollbar) return;
    // The listener holds a handle instead of a bare this, and tests it at each event, because the
    // scrollbar may outlive the list.
    engine::Handle<SimilarScrollRect> self(this);
    Scrollbar->onValueChanged.AddListener([self](float v) {
        if (auto* list = self.get()) list->OnValueChangedScrollbar(v);
    });
}

template <int Axis>
void SimilarScrollRect<Axis>::Init(script::LuaFunctionRef luafun, int TotalNum, SceneObject* Mould,
                                   script::LuaFunctionRef luainitialize) {
    // Cleared first, so that each early return below leaves the list uninitialised and Ready turns
    // later calls away.
    IsInit_ = false;
    Inertia = 0;
    UiRect* own = uiRect();
    const float ownSize = own ? AxisOf(own->rect().size()) : 0;
    if (Mould) {
        ItemMould = Mould;
        for (auto& inst : *ScrollItem)
            if (inst) engine::Destroy(inst.get());
        ScrollItem->clear();
    }
    // An empty ring is built from ItemMould, whether it came as Mould now or was set before. A
    // ring that already has instances is kept, and luainitialize is then released without being
    // called.
    if (ScrollItem->empty() && ItemMould) {
        UiRect* mouldRect = RectOf(ItemMould.get());
        const float w = mouldRect ? AxisOf(mouldRect->rect().size()) : 0;
        // Without a positive size the ring would never end.
        if (!(w > 0) || !std::isfinite(w)) {
            engine::LogError("{} {}: the template has no positive {} ({}); not initialised", GetType()->name(),
                             sceneObject()->name(), Axis == 0 ? "width" : "height", w);
            return;
        }
        Max = ownSize;
        // The ring covers the viewport and leaves spare instances to enter at one edge while
        // others leave at the other. With Max 500 and w 100 the limit is 6, so i runs from 0 to 6
        // and makes 7 instances.
        for (int i = 0; i <= Max / w + 1; ++i) {
            SceneObject* copy = CopyObject(*ItemMould, transform());
            copy->SetName("item" + std::to_string(i));
            copy->transform()->SetLocalPosition({0, 0, 0});
            copy->transform()->SetLocalScale({1, 1, 1});
            ScrollItem->emplace_back(copy);
            if (!luainitialize.IsEmpty()) luainitialize.Call(copy);
        }
    }
    luainitialize.Release();
    if (ScrollItem->empty()) return;
    // The size is measured again on the first instance, since a ring that was supplied ready-made
    // never passed through the template check above.
    UiRect* first = RectOf((*ScrollItem)[0].get());
    const float w = first ? AxisOf(first->rect().size()) : 0;
    if (!(w > 0) || !std::isfinite(w)) {
        engine::LogError("{} {}: the first instance has no positive {} ({}); not initialised", GetType()->name(),
                         sceneObject()->name(), Axis == 0 ? "width" : "height", w);
        return;
    }
    const int c = static_cast<int>(ScrollItem->size());
    FirstPoint = 0;
    LastPoint = c - 1;
    nowTotalNum = TotalNum;
    LuaAction.Release();
    LuaAction = std::move(luafun);
    D = 0;
    UpdatePoint = false;
    // Set before Refresh and Place: Place refuses to run without it, and a fill function called by
    // Refresh may itself call methods guarded by Ready.
    IsInit_ = true;
    ItemPointPos.clear();
    // Emptied in place, because the map is shared and a holder of the pointer must keep seeing the
    // current indices.
    ItemPoint->clear();
    item = w;
    Max = ownSize;
    // B is the centre of the first item when it touches the near edge, measured from the middle:
    // with Max 500 and item 100 it is (2.5 - 0.5) * 100 = 200. The far edge is its mirror, -B,
    // which Range, Update and LastPointGotoNum rely on.
    B = static_cast<float>((static_cast<double>(Max / item * 0.5f) - 0.5) * static_cast<double>(item));
    // The table has at least one position per instance. With 3 items and 7 instances it holds 7,
    // the last index is 6 and the ring already shows it, so UpdateItem never turns the ring and
    // instance j keeps showing index j.
    const int count = std::max(TotalNum, c);
    ItemPointPos.reserve(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) ItemPointPos.push_back(B - (item + itemSpacing) * static_cast<float>(k));
    for (int j = 0; j < c; ++j) (*ItemPoint)[j] = j;
    Refresh();
    Place();
}

// Looks up with find because operator[] would insert a missing key with value 0. The -1 for an
// unknown instance fails Has, so callers skip it instead of reading a position.
template <int Axis>
int SimilarScrollRect<Axis>::Shown(int j) const {
    auto it = ItemPoint->find(j);
    return it == ItemPoint->end() ? -1 : it->second;
}

// Fills and shows the instances whose ring index lies below the item count and hides the rest.
// Comparing the ring index is enough: when there are fewer items than instances, the ring has not
// turned.
template <int Axis>
void SimilarScrollRect<Axis>::Refresh() {
    for (size_t j = 0; j < ScrollItem->size(); ++j) {
        SceneObject* inst = (*ScrollItem)[j].get();
        if (static_cast<int>(j) < nowTotalNum) {
            if (!LuaAction.IsEmpty()) {
                // The call goes through a local reference, since the fill function may replace or
                // release LuaAction while it runs.
                script::LuaFunctionRef f = LuaAction;
                f.Call(inst, Shown(static_cast<int>(j)));
            }
            if (inst) inst->SetActive(true);
        } else if (inst) {
            inst->SetActive(false);
        }
    }
}

template <int Axis>
void SimilarScrollRect<Axis>::Place() {
    if (!IsInit_) {
        engine::LogError(kNotInit);
        return;
    }
    for (size_t j = 0; j < ScrollItem->size(); ++j) {
        SceneObject* inst = (*ScrollItem)[j].get();
        const int k = Shown(static_cast<int>(j));
        if (!inst || !Has(k)) continue;
        const float v = P(k) + D;
        // Larger indices have smaller values, so a column runs downwards as it stands. The row
        // negates the value to run from left to right: with B 200, item 0 stands at x -200.
        inst->transform()->SetLocalPosition(Axis == 0 ? engine::Vector3{-v, 0, 0} : engine::Vector3{0, v, 0});
    }
}

// The offset that brings the last position in the table to -B. With B 200, a pitch of 100 and 20
// items, the last position is -1700 and the range is 1500.
template <int Axis>
float SimilarScrollRect<Axis>::Range() const {
    if (ItemPointPos.empty()) return 0;
    return -B - ItemPointPos.back();
}

// Moves the offset by Spacing and lets instances change ends as they leave. A positive Spacing
// goes towards later items, a negative one back towards item 0. It does not clamp D; the springs
// in Update bring an overshoot back.
template <int Axis>
void SimilarScrollRect<Axis>::UpdateItem(float Spacing) {
    if (!Ready()) return;
    D += Spacing;
    const int c = static_cast<int>(ScrollItem->size());
    const int L = ItemCount() - 1;
    const float divisor = item + itemSpacing;
    // Enough passes for the distance moved: a Spacing of 250 with a pitch of 100 gives 3. A pitch
    // that is not positive gives none, so the list still moves but the ring does not turn.
    double n = divisor > 0 ? std::ceil(std::fabs(static_cast<double>(Spacing)) / divisor) : 0;
    if (!std::isfinite(n) || !(n > 0)) n = 0;
    // Each pass moves the ring by one item: more passes than items change nothing.
    n = std::min(n, static_cast<double>(ItemCount()));
    // Beyond this line an item lies wholly outside the viewport, as half its size is added to half
    // the viewport: (500 + 100) / 2 = 300.
    const float edge = (Max + item) / 2;
    for (int i = 0; i < static_cast<int>(n); ++i) {
        if (Spacing > 0) {
            // With B 200 and 7 instances, item 0 has left once D exceeds 100. Instance 0 then
            // takes index 7, FirstPoint goes from 0 to 1 and LastPoint from 6 to 0. An index
            // outside the table counts as having left, and is tested first so that P is not read
            // with it.
            const int firstShows = Shown(FirstPoint);
            const bool left = !Has(firstShows) || P(firstShows) + D > edge;
            if (!(left && Shown(LastPoint) < L)) break;
            (*ItemPoint)[FirstPoint] = Shown(LastPoint) + 1;
            Refresh();
            FirstPoint = (FirstPoint + 1) % c;
            LastPoint = (LastPoint + 1) % c;
        } else {
            const int lastShows = Shown(LastPoint);
            const bool left = !Has(lastShows) || P(lastShows) + D < -edge;
            if (!(left && Shown(FirstPoint) >= 1)) break;
            (*ItemPoint)[LastPoint] = Shown(FirstPoint) - 1;
            Refresh();
            // Adding c before the remainder keeps the result from going negative: with 7
            // instances, 0 steps back to 6.
            FirstPoint = (FirstPoint + c - 1) % c;
            LastPoint = (LastPoint + c - 1) % c;
        }
    }
    Place();
}

template <int Axis>
void SimilarScrollRect<Axis>::ScrollBy(float step) {
    const float range = Range();
    if (Scrollbar && range != 0) {
        // Writing the value can raise the scrollbar's change event. Without the flag that listener
        // would move the list by the same step, and the UpdateItem below would move it a second
        // time.
        FlagScope scope(writingScrollbar_);
        Scrollbar->SetValue((D + step) / range);
    }
    UpdateItem(step);
}

template <int Axis>
void SimilarScrollRect<Axis>::SpringEnd(float o, float dt) {
    // Takes back ten times the overshoot per second, so 50 units at a dt of 0.02 shrink by 10. The
    // second limit stops a frame longer than 0.1 s from carrying the list past the end.
    ScrollBy(std::max(-10 * dt * o, -o));
    Inertia = 0;
}

template <int Axis>
void SimilarScrollRect<Axis>::Update() {
    // While the pointer is down nothing here moves the list, so springs and coasting do not work
    // against the finger; OnDrag moves it instead.
    if (!IsInit_ || IsPress || ScrollItem->empty()) return;
    const float dt = engine::GetTime().deltaTime();
    const int c = static_cast<int>(ScrollItem->size());
    const int L = ItemCount() - 1;
    if (UpdatePoint) {
        float step = 400 * dt;
        // Until the ring shows the last index, the glide keeps its full step of 400 units per
        // second. After that r is what remains to the far edge: with 5 left and a step of 8, the
        // list moves 5 and the glide ends.
        if (Shown(LastPoint) == L) {
            const float r = -B - P(L) - D;
            if (r <= step) {
                UpdatePoint = false;
                step = r;
            }
        }
        ScrollBy(step);
        return;
    }
    // Springs back from before the start: at D -40 and a dt of 0.02 the step is 8. It is cut to -D
    // so that a long frame ends exactly at 0, and coasting is dropped so that it does not push out
    // again.
    if (Shown(FirstPoint) == 0 && D < 0) {
        float step = -10 * dt * D;
        if (D + step > 0) step = -D;
        ScrollBy(step);
        Inertia = 0;
        return;
    }
    if (nowTotalNum >= c && Shown(LastPoint) == L) {
        const float o = B + P(L) + D;
        if (o > 0) {
            SpringEnd(o, dt);
            return;
        }
    }
    if (nowTotalNum < c) {
        // No items at all count as fitting in the viewport.
        const int m = nowTotalNum > 0 ? Shown(nowTotalNum - 1) : -1;
        // Fewer items than instances may still be longer than the viewport. With B 200 and a pitch
        // of 100, six items end at -300 and scroll normally, while three end at 0, fit, and are
        // drawn back to offset 0.
        const bool overflows = Has(m) && P(m) <= -B;
        if (overflows) {
            const float o = B + P(m) + D;
            if (o > 0) {
                SpringEnd(o, dt);
                return;
            }
        } else if (D != 0) {
            float step = -10 * dt * D;
            if (step < -D) step = -D;
            ScrollBy(step);
            Inertia = 0;
            return;
        }
    }
    if (Inertia != 0) {
        // Inertia is a distance per frame that decays by a share of itself: with InertiaSpeed 2
        // and a dt of 0.02 it loses 4 percent each frame.
        Inertia -= dt * Inertia * InertiaSpeed;
        ScrollBy(Inertia);
    }
}

// Appends positions without moving the current ones, so the view does not jump. With 7 instances,
// going from 3 to 5 items adds no position and merely shows two more instances; going from 3 to 13
// adds six and starts the glide, as the ring was showing the old last index.
template <int Axis>
void SimilarScrollRect<Axis>::Add(int AddNum) {
    if (!Ready()) return;
    if (AddNum <= 0) return;
    const int c = static_cast<int>(ScrollItem->size());
    const int before = ItemCount();
    const int lastShows = Shown(LastPoint);
    const int oldTotal = nowTotalNum;
    nowTotalNum += AddNum;
    const int count = std::max(nowTotalNum, c);
    for (int k = before; k < count; ++k) ItemPointPos.push_back(B - (item + itemSpacing) * static_cast<float>(k));
    // Instances that were hidden for want of items show now.
    if (oldTotal < c) {
        Refresh();
        Place();
    }
    if (ItemCount() > before && lastShows == before - 1) UpdatePoint = true;
}

template <int Axis>
void SimilarScrollRect<Axis>::LastPointGotoNum(int Num) {
    if (!Ready()) return;
    if (Num < 0 || Num >= ItemCount()) {
        engine::LogError(kBeyond);
        return;
    }
    const int c = static_cast<int>(ScrollItem->size());
    // An item among the first ones is shown from the start: no instance shows a negative index.
    const int start = std::max(Num - c + 1, 0);
    // Resets the ring to instance order. For Num 10 with 7 instances, start is 4 and they show 4
    // to 10; with B 200 and a pitch of 100, P(10) is -800, so D becomes 600 and item 10 stands at
    // -200, the far edge.
    for (int j = 0; j < c; ++j) (*ItemPoint)[j] = start + j;
    FirstPoint = 0;
    LastPoint = c - 1;
    D = -B - P(Num);
    // An early item would need a negative offset to reach the far edge, which Update would spring
    // back at once; the list stays at its start instead.
    if (start == 0) D = std::max(D, 0.0f);
    Refresh();
    Place();
}

template <int Axis>
void SimilarScrollRect<Axis>::OnValueChangedScrollbar(float value) {
    if (writingScrollbar_ || !Scrollbar) return;
    auto* system = engine::ui::EventSystem::current();
    SceneObject* selected = system ? system->currentSelectedGameObject() : nullptr;
    // Values are followed only while the selected object bears the scrollbar's name, so a change
    // made with something else selected does not scroll the list.
    if (!selected || selected->name() != Scrollbar->sceneObject()->name()) return;
    // Turns the absolute value into a relative step: with range 1500, value 0.5 and D 300, the
    // list moves by 450.
    UpdateItem(Range() * value - D);
}

template <int Axis>
bool SimilarScrollRect<Axis>::Ready() {
    // Lua may empty the live list of instances after Init: with no ring there is nothing to move.
    if (IsInit_ && !ScrollItem->empty()) return true;
    engine::LogError(kNotInit);
    return false;
}

template <int Axis>
void SimilarScrollRect<Axis>::OnPointerDown(engine::ui::PointerEventData&) {
    if (Ready()) IsPress = true;
}

template <int Axis>
void SimilarScrollRect<Axis>::OnPointerUp(engine::ui::PointerEventData&) {
    if (Ready()) IsPress = false;
}

// A click moves nothing; the call serves to log an error when the list is not initialised.
template <int Axis>
void SimilarScrollRect<Axis>::OnPointerClick(engine::ui::PointerEventData&) {
    Ready();
}

template <int Axis>
void SimilarScrollRect<Axis>::OnBeginDrag(engine::ui::PointerEventData& e) {
    if (!Ready()) return;
    IsPress = true;
    LastPosition = {e.position.x, e.position.y, 0};
    // A drag takes over from the glide after Add, which would otherwise resume when the pointer is
    // released.
    UpdatePoint = false;
}

template <int Axis>
void SimilarScrollRect<Axis>::OnDrag(engine::ui::PointerEventData& e) {
    if (!Ready()) return;
    IsPress = true;
    const float d = AxisOf(e.position) - AxisOf({LastPosition.x, LastPosition.y});
    // Place negates the row's values, so the pointer's movement is negated too and the items
    // follow the finger on both axes.
    ScrollBy(Axis == 0 ? -d : d);
    LastPosition = {e.position.x, e.position.y, 0};
    LastTime = engine::GetTime().time();
}

template <int Axis>
void SimilarScrollRect<Axis>::OnEndDrag(engine::ui::PointerEventData& e) {
    if (!Ready()) return;
    IsPress = false;
    const float d = AxisOf(e.position) - AxisOf({LastPosition.x, LastPosition.y});
    const float step = Axis == 0 ? -d : d;
    // No time since the last drag event (or no divisor): no release speed, so no coasting.
    const float divisor = (engine::GetTime().time() - LastTime) * InertiaDis;
    // The last movement divided by the scaled time since the last drag event: 20 units after 0.02
    // s with InertiaDis 400 give 20 / 8 = 2.5 units per frame.
    Inertia = divisor > 0 ? step / divisor : 0;
    ScrollBy(step);
}

template <int Axis>
int SimilarScrollRect<Axis>::GetItemNum(const SceneObject* Item) const {
    if (!Item) return -1;
    for (size_t j = 0; j < ScrollItem->size(); ++j)
        if ((*ScrollItem)[j].get() == Item) return Shown(static_cast<int>(j));
    return -1;
}

// Names need not be unique; the first match in ring order wins.
template <int Axis>
int SimilarScrollRect<Axis>::GetItemNum(const std::string& ItemName) const {
    for (size_t j = 0; j < ScrollItem->size(); ++j) {
        const SceneObject* inst = (*ScrollItem)[j].get();
        if (inst && inst->name() == ItemName) return Shown(static_cast<int>(j));
    }
    return -1;
}

template <int Axis>
int SimilarScrollRect<Axis>::GetNumItemIndex(int Num) const {
    for (size_t j = 0; j < ScrollItem->size(); ++j)
        if (Shown(static_cast<int>(j)) == Num) return static_cast<int>(j);
    return -1;
}

template <int Axis>
SceneObject* SimilarScrollRect<Axis>::GetNumItem(int Num) const {
    const int j = GetNumItemIndex(Num);
    return j < 0 ? nullptr : (*ScrollItem)[static_cast<size_t>(j)].get();
}

template <int Axis>
void SimilarScrollRect<Axis>::ClearAllLuaFunction() {
    // This also removes the listener that Awake added, so dragging the scrollbar no longer moves
    // the list afterwards.
    if (Scrollbar) Scrollbar->onValueChanged.RemoveAllListeners();
    LuaAction.Release();
    LuaAction = {};
}

// The member definitions are in this source file and the header declares both instances extern, so
// without these two lines other files would not link.
template class SimilarScrollRect<0>;
template class SimilarScrollRect<1>;

}  // namespace view
