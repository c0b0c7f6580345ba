#pragma once
// Slider: a value between minValue and maxValue (whole numbers optionally), set by pressing or dragging
// along its fill or handle area, or by code; out-of-range values are clamped. The fill and the handle
// follow the value through their anchors. Main thread only.

#include "engine/ui/selectable.h"
#include "engine/ui/ui_event.h"
#include "engine/ui/ui_rect.h"

namespace engine::ui {

enum class SliderDirection { LeftToRight, RightToLeft, BottomToTop, TopToBottom };

class Slider : public Selectable, public DragHandler, public InitializePotentialDragHandler {
    ENGINE_TYPE(Slider, Selectable)
public:
    UiEvent<float> onValueChanged;

    Handle<UiRect> fillRect() const { return fillRect_; }
    void SetFillRect(Handle<UiRect> r);
    Handle<UiRect> handleRect() const { return handleRect_; }
    void SetHandleRect(Handle<UiRect> r);
    SliderDirection direction() const { return direction_; }
    void SetDirection(SliderDirection d);

    float minValue() const { return minValue_; }
    void SetMinValue(float v);
    float maxValue() const { return maxValue_; }
    void SetMaxValue(float v);
    bool wholeNumbers() const { return wholeNumbers_; }
    void SetWholeNumbers(bool on);

    float value() const { return value_; }
    void SetValue(float v) { Set(v, true); }
    void SetValueWithoutNotify(float v) { Set(v, false); }
    // The value as a fraction of the range (0 when the range is empty).
    float normalizedValue() const;
    void SetNormalizedValue(float v) { SetValue(Lerp(minValue_, maxValue_, v)); }

    void OnPointerDown(PointerEventData& e) override;
    void OnDrag(PointerEventData& e) override;
    void OnInitializePotentialDrag(PointerEventData& e) override { e.useDragThreshold = false; }

    void OnEnable() override;

protected:
    virtual void Set(float input, bool sendCallback);

private:
    int axis() const { return direction_ == SliderDirection::LeftToRight || direction_ == SliderDirection::RightToLeft ? 0 : 1; }
    bool reversed() const { return direction_ == SliderDirection::RightToLeft || direction_ == SliderDirection::TopToBottom; }
    float ClampValue(float v) const;
    bool MayDrag(const PointerEventData& e) const;
    void UpdateDrag(const PointerEventData& e);
    void UpdateVisuals();

    Handle<UiRect> fillRect_, handleRect_;
    SliderDirection direction_ = SliderDirection::LeftToRight;
    float minValue_ = 0, maxValue_ = 1;
    bool wholeNumbers_ = false;
    float value_ = 0;
    Vector2 offset_;
};

}  // namespace engine::ui
