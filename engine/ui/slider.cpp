/*
 * Maps a value between two ends to a fraction of the track, and pointer positions back to a value.
 * Presses and drags meet in UpdateDrag, which computes the fraction; Set clamps a new value,
 * stores it, redraws and then notifies. UpdateVisuals places the fill and the handle purely
 * through their anchors, so they follow their parents when those are resized. Either rectangle may
 * be missing.
 */
#include "engine/ui/slider.h"

#include <cmath>

#include "engine/ui/screen_geometry.h"

namespace engine::ui {

ENGINE_DEFINE_TYPE(Slider, "Slider", [](TypeBuilder<Slider>& t) {
    t.Property<Handle<UiRect>>("fillRect", &Slider::fillRect, &Slider::SetFillRect);
    t.Property<Handle<UiRect>>("handleRect", &Slider::handleRect, &Slider::SetHandleRect);
    t.Property<SliderDirection>("direction", &Slider::direction, &Slider::SetDirection);
    t.Property<float>("minValue", &Slider::minValue, &Slider::SetMinValue);
    t.Property<float>("maxValue", &Slider::maxValue, &Slider::SetMaxValue);
    t.Property<bool>("wholeNumbers", &Slider::wholeNumbers, &Slider::SetWholeNumbers);
    t.Property<float>("value", &Slider::value, &Slider::SetValue);
    t.Property<float>("normalizedValue", &Slider::normalizedValue, &Slider::SetNormalizedValue);
    RegisterEvent(t, "onValueChanged", &Slider::onValueChanged);
    t.Method("SetValueWithoutNotify", &Slider::SetValueWithoutNotify);
    t.Method("OnPointerDown", &Slider::OnPointerDown);
    t.Method("OnDrag", &Slider::OnDrag);
})

void Slider::SetFillRect(Handle<UiRect> r) {
    fillRect_ = r;
    UpdateVisuals();
}

void Slider::SetHandleRect(Handle<UiRect> r) {
    handleRect_ = r;
    UpdateVisuals();
}

void Slider::SetDirection(SliderDirection d) {
    direction_ = d;
    UpdateVisuals();
}

void Slider::SetMinValue(float v) {
    minValue_ = v;
    // Pulls the value into the new range at once and notifies if it moved. The old value is not
    // remembered, so widening the range again does not restore it.
    Set(value_, true);
    UpdateVisuals();
}

void Slider::SetMaxValue(float v) {
    maxValue_ = v;
    Set(value_, true);
    // Needed even when Set returns early: value 5 stays 5 when the maximum goes from 10 to 20, but
    // its place drops from 0.5 to 0.25.
    UpdateVisuals();
}

void Slider::SetWholeNumbers(bool on) {
    wholeNumbers_ = on;
    Set(value_, true);
    UpdateVisuals();
}

float Slider::ClampValue(float v) const {
    // The ends may be given in either order, while Clamp gets the smaller one first.
    float lo = std::min(minValue_, maxValue_), hi = std::max(minValue_, maxValue_);
    float c = Clamp(v, lo, hi);
    return wholeNumbers_ ? std::round(c) : c;
}

float Slider::normalizedValue() const {
    // Equal ends leave no range to divide by.
    if (minValue_ == maxValue_) return 0;
    return Clamp01((value_ - minValue_) / (maxValue_ - minValue_));
}

void Slider::Set(float input, bool sendCallback) {
    float v = ClampValue(input);
    if (v == value_) return;
    // Stored and drawn before the callback, so listeners see the new state, and a listener that
    // sets the same value again ends at the test above.
    value_ = v;
    UpdateVisuals();
    if (sendCallback) onValueChanged.Invoke(value_);
}

void Slider::UpdateVisuals() {
    float n = normalizedValue();
    float at = reversed() ? 1 - n : n;
    if (UiRect* fill = fillRect_.get()) {
        Vector2 lo{0, 0}, hi{1, 1};
        // The fill grows from the starting end: at 0.25 it covers 0 to 0.25, or 0.75 to 1 when
        // reversed.
        if (reversed())
            AxisRef(lo, axis()) = at;
        else
            AxisRef(hi, axis()) = at;
        fill->SetAnchorMin(lo);
        fill->SetAnchorMax(hi);
    }
    if (UiRect* handle = handleRect_.get()) {
        Vector2 lo{0, 0}, hi{1, 1};
        // Both anchors share one point along the axis, so the handle's length there does not
        // depend on the track's.
        AxisRef(lo, axis()) = at;
        AxisRef(hi, axis()) = at;
        handle->SetAnchorMin(lo);
        handle->SetAnchorMax(hi);
    }
}

bool Slider::MayDrag(const PointerEventData& e) const {
    return IsActive() && IsInteractable() && e.button == InputButton::Left;
}

void Slider::OnPointerDown(PointerEventData& e) {
    if (!MayDrag(e)) return;
    Selectable::OnPointerDown(e);
    offset_ = {};
    UiRect* handle = handleRect_.get();
    Vector2 local;
    if (handle && ScreenPointToLocalPointInRectangle(*handle, e.pointerPressRaycast.screenPosition, e.pressEventCamera(), local) &&
        handle->rect().Contains(local)) {
        // Pressed on the handle: it keeps its place under the pointer instead of jumping.
        offset_ = local;
    } else {
        // A press beside the handle moves the value straight away, without waiting for a drag.
        UpdateDrag(e);
    }
}

void Slider::OnDrag(PointerEventData& e) {
    if (MayDrag(e)) UpdateDrag(e);
}

void Slider::UpdateDrag(const PointerEventData& e) {
    // The handle's parent is the track when there is a handle; a slider with just a fill uses the
    // fill's parent.
    UiRect* area = handleRect_ ? handleRect_->parentRect() : (fillRect_ ? fillRect_->parentRect() : nullptr);
    if (!area) return;
    Rect r = area->rect();
    float length = AxisOf(r.size(), axis());
    if (!(length > 0)) return;
    Vector2 local;
    if (!ScreenPointToLocalPointInRectangle(*area, e.position, e.pressEventCamera(), local)) return;
    // Now measured from the track's lower-left corner: 50 along a length of 200 gives 0.25, or 0.2
    // if the handle was grabbed 10 past its origin.
    local -= r.position();
    float v = Clamp01(AxisOf(local - offset_, axis()) / length);
    SetNormalizedValue(reversed() ? 1 - v : v);
}

void Slider::OnEnable() {
    Selectable::OnEnable();
    // Brings a value that no longer fits the range or the whole-number setting into line without
    // notifying listeners.
    Set(value_, false);
    UpdateVisuals();
}

}  // namespace engine::ui
