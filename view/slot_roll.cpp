/*
 * Supplies the geometry of a flat reel to SlotRollBase, with values that are local y positions.
 * The base's Init calls Space first, which measures the first item and stores itemY and MaxY;
 * StartValue, Span, WrapEdge and StopDistance all compute from that height. After that the base
 * changes the values and PlaceAll writes them to the transforms.
 */
#include "view/slot_roll.h"

#include <algorithm>
#include <cmath>

#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/ui/ui_rect.h"
#include "view/reference_component.h"

namespace view {

ENGINE_DEFINE_TYPE(SlotRoll, "SlotRoll", [](engine::TypeBuilder<SlotRoll>& t) {
    using B = SlotRollBase;
    t.Field("ScrollRefItem", static_cast<decltype(B::ScrollRefItem) SlotRoll::*>(&B::ScrollRefItem));
    t.Field("ScrollItem", static_cast<decltype(B::ScrollItem) SlotRoll::*>(&B::ScrollItem));
    t.Field("Startcurve", static_cast<engine::AnimationCurve SlotRoll::*>(&B::Startcurve));
    t.Field("Speed", static_cast<float SlotRoll::*>(&B::Speed));
    t.Property<float>(
        "SpringbackDis", [](const SlotRoll& r) { return r.Springback; }, [](SlotRoll& r, float v) { r.Springback = v; });
    t.Field("LastTime", static_cast<float SlotRoll::*>(&B::LastTime));
    t.Field("EndPingPongTime", static_cast<float SlotRoll::*>(&B::EndPingPongTime));
    t.Field("ItemPointPosX", static_cast<float SlotRoll::*>(&B::ItemPointPosX));
    t.Field("Paused", static_cast<bool SlotRoll::*>(&B::Paused));
})

namespace {

// A null transform gives null, so callers can pass a missing item without testing it first.
engine::ui::UiRect* RectOf(engine::Transform* t) { return dynamic_cast<engine::ui::UiRect*>(t); }

}  // namespace

void SlotRoll::Serialize() {
    engine::Transform* first = nullptr;
    size_t count = 0;
    // Prefers the references over the plain items, as Init does, so the window is measured on the
    // item that Init will use. With both lists empty there is no rectangle and the resize is
    // skipped.
    if (!ScrollRefItem.empty()) {
        first = ScrollRefItem[0] ? ScrollRefItem[0]->transform() : nullptr;
        count = ScrollRefItem.size();
    } else if (!ScrollItem.empty()) {
        first = ScrollItem[0].get();
        count = ScrollItem.size();
    }
    engine::ui::UiRect* own = RectOf(transform());
    engine::ui::UiRect* item = RectOf(first);
    if (own && item)
        own->SetSizeDelta({own->sizeDelta().x, item->rect().height * static_cast<float>(count - 1)});
    Init();
}

bool SlotRoll::Space(int n) {
    engine::ui::UiRect* first = RectOf(ScrollItem[0].get());
    const float h = first ? first->rect().height : 0;
    // The wrap needs a positive step: with none, an item could jump for ever.
    if (!(h > 0) || !std::isfinite(h)) {
        engine::LogError("SlotRoll {}: the first item's height {} is not a positive number; the reel is not laid out",
                         sceneObject()->name(), h);
        return false;
    }
    itemY = h;
    // One row fewer than the items: the spare one waits outside the window.
    MaxY = h * static_cast<float>(n - 1);
    return true;
}

float SlotRoll::StartValue(int k, int) const {
    // Five items of height 100 give MaxY 400 and rows 2, so they start at 150, 50, -50, -150 and
    // -250. A downward reel then wraps the last to 250 in the first ItemUpdate.
    const float rows = MaxY / itemY * 0.5f;
    return static_cast<float>((rows - 0.5) * itemY - static_cast<double>(itemY) * k);
}

void SlotRoll::Place(engine::Transform& item, float value) { item.SetLocalPosition({ItemPointPosX, value, 0}); }

void SlotRoll::PlaceAll(const std::vector<float>& values) {
    // The base's loop with Place called directly: no virtual call per item.
    const size_t n = std::min(values.size(), ScrollItem.size());
    for (size_t k = 0; k < n; ++k)
        if (engine::Transform* item = ScrollItem[k].get()) SlotRoll::Place(*item, values[k]);
}

float SlotRoll::WrapEdge() const {
    const float span = Span();
    // At rest one item stands at half the span. Placing the edge a twentieth of the span further
    // in lets that item wrap even if rounding leaves it slightly short: with span 500 the edge is
    // 225, not 250.
    return span / 2 - span / 20;
}

float SlotRoll::StopDistance(float upstream, int endNum) const {
    const float half = Span() / 2;
    // The way from the most upstream item to the far end, plus endNum rows. With height 100, five
    // items, a downward reel, upstream 200 and endNum 3, it is 300 + 450 = 750, which leaves the
    // items on their starting grid.
    const float toEdge = Direction <= 0 ? std::fabs(upstream + half) : std::fabs(upstream - half);
    return itemY * static_cast<float>(endNum) + toEdge;
}

}  // namespace view
