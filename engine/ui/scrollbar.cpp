/*
 * Turns drags into a value and shows that value by moving the handle's anchors within its parent
 * rectangle. OnBeginDrag records where the handle was grabbed, OnDrag uses that offset to find a
 * position along the track, and the result goes through Set, which stores it, moves the handle and
 * then tells listeners. Changes of direction, size or handle keep the value and just lay the
 * handle out again.
 */
#include "engine/ui/scrollbar.h"

#include <cmath>

#include "engine/ui/screen_geometry.h"

namespace engine::ui {

ENGINE_DEFINE_TYPE(Scrollbar, "Scrollbar", [](TypeBuilder<Scrollbar>& t) {
    t.Property<Handle<UiRect>>("handleRect", &Scrollbar::handleRect, &Scrollbar::SetHandleRect);
    t.Property<ScrollbarDirection>("direction", &Scrollbar::direction, &Scrollbar::SetDirection);
    t.Property<float>("value", &Scrollbar::value, &Scrollbar::SetValue);
    t.Property<float>("size", &Scrollbar::size, &Scrollbar::SetSize);
    t.Property<int32_t>("numberOfSteps", &Scrollbar::numberOfSteps, &Scrollbar::SetNumberOfSteps);
    RegisterEvent(t, "onValueChanged", &Scrollbar::onValueChanged);
    t.Method("SetValueWithoutNotify", &Scrollbar::SetValueWithoutNotify);
    t.Method("OnBeginDrag", &Scrollbar::OnBeginDrag);
    t.Method("OnDrag", &Scrollbar::OnDrag);
})

void Scrollbar::SetHandleRect(Handle<UiRect> r) {
    handleRect_ = r;
    UpdateVisuals();
}

void Scrollbar::SetDirection(ScrollbarDirection d) {
    direction_ = d;
    UpdateVisuals();
}

float Scrollbar::value() const {
    // Snaps on reading, while value_ keeps the raw number: with 5 steps, 0.3 becomes round(1.2) /
    // 4 = 0.25.
    if (numberOfSteps_ > 1) return std::round(value_ * static_cast<float>(numberOfSteps_ - 1)) / static_cast<float>(numberOfSteps_ - 1);
    return value_;
}

void Scrollbar::SetSize(float s) {
    size_ = Clamp01(s);
    UpdateVisuals();
}

void Scrollbar::SetNumberOfSteps(int n) {
    numberOfSteps_ = n < 0 ? 0 : n;
    Set(value_, true);
    UpdateVisuals();
}

void Scrollbar::Set(float input, bool sendCallback) {
    float before = value();
    value_ = Clamp01(input);
    // Compares snapped values, so a small drag within one step stores the raw value but neither
    // moves the handle nor notifies.
    if (value() == before) return;
    UpdateVisuals();
    if (sendCallback) onValueChanged.Invoke(value());
}

void Scrollbar::UpdateVisuals() {
    UiRect* handle = handleRect_.get();
    if (!handle) return;
    // The handle can travel over what its size leaves free: value 0.25 and size 0.2 give 0.2, so
    // anchors 0.2 to 0.4, or 0.6 to 0.8 when reversed.
    float movement = value() * (1 - size_);
    Vector2 lo{0, 0}, hi{1, 1};
    if (reversed()) {
        AxisRef(lo, axis()) = 1 - movement - size_;
        AxisRef(hi, axis()) = 1 - movement;
    } else {
        AxisRef(lo, axis()) = movement;
        AxisRef(hi, axis()) = movement + size_;
    }
    handle->SetAnchorMin(lo);
    handle->SetAnchorMax(hi);
}

bool Scrollbar::MayDrag(const PointerEventData& e) const {
    return IsActive() && IsInteractable() && e.button == InputButton::Left;
}

void Scrollbar::OnBeginDrag(PointerEventData& e) {
    if (!MayDrag(e)) return;
    // With no offset, a drag begun off the handle centres it on the pointer.
    offset_ = {};
    UiRect* handle = handleRect_.get();
    Vector2 local;
    if (handle && ScreenPointToLocalPointInRectangle(*handle, e.pointerPressRaycast.screenPosition, e.pressEventCamera(), local) &&
        handle->rect().Contains(local)) {
        // Grabbed on the handle: the point under the pointer stays under it.
        offset_ = local - handle->rect().center();
    }
}

void Scrollbar::OnDrag(PointerEventData& e) {
    if (MayDrag(e)) UpdateDrag(e);
}

void Scrollbar::UpdateDrag(const PointerEventData& e) {
    UiRect* handle = handleRect_.get();
    UiRect* track = handle ? handle->parentRect() : nullptr;
    if (!track) return;
    Vector2 local;
    if (!ScreenPointToLocalPointInRectangle(*track, e.position, e.pressEventCamera(), local)) return;
    Rect r = track->rect();
    // Where the lower-left corner of the handle's anchor area would be, from the track's lower-left corner.
    Vector2 corner = local - offset_ - r.position() - (handle->rect().size() - handle->sizeDelta()) * 0.5f;
    // A handle as long as its track has no travel, and the division below needs a positive length.
    float remaining = AxisOf(r.size(), axis()) * (1 - size_);
    if (remaining <= 0) return;
    float v = AxisOf(corner, axis()) / remaining;
    // May lie outside 0..1 when the pointer leaves the track; Set clamps it.
    SetValue(reversed() ? 1 - v : v);
}

void Scrollbar::OnEnable() {
    Selectable::OnEnable();
    UpdateVisuals();
}

}  // namespace engine::ui
