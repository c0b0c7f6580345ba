#pragma once
// Scrollbar: a value from 0 to 1 (in numberOfSteps steps when there are at least two) and a handle that
// covers size of its track, dragged along it. Scroll views keep their scrollbars in step with their
// content. Main thread only.

#include "engine/ui/selectable.h"
#include "engine/ui/ui_event.h"
#include "engine/ui/ui_rect.h"

namespace engine::ui {

enum class ScrollbarDirection { LeftToRight, RightToLeft, BottomToTop, TopToBottom };

class Scrollbar : public Selectable, public BeginDragHandler, public DragHandler, public InitializePotentialDragHandler {
    ENGINE_TYPE(Scrollbar, Selectable)
public:
    UiEvent<float> onValueChanged;

    Handle<UiRect> handleRect() const { return handleRect_; }
    void SetHandleRect(Handle<UiRect> r);
    ScrollbarDirection direction() const { return direction_; }
    void SetDirection(ScrollbarDirection d);

    float value() const;
    void SetValue(float v) { Set(v, true); }
    void SetValueWithoutNotify(float v) { Set(v, false); }
    float size() const { return size_; }
    void SetSize(float s);
    int numberOfSteps() const { return numberOfSteps_; }
    void SetNumberOfSteps(int n);

    void OnBeginDrag(PointerEventData& e) override;
    void OnDrag(PointerEventData& e) override;
    void OnInitializePotentialDrag(PointerEventData& e) override { e.useDragThreshold = false; }

    void OnEnable() override;

protected:
    virtual void Set(float input, bool sendCallback);

private:
    int axis() const { return direction_ == ScrollbarDirection::LeftToRight || direction_ == ScrollbarDirection::RightToLeft ? 0 : 1; }
    bool reversed() const { return direction_ == ScrollbarDirection::RightToLeft || direction_ == ScrollbarDirection::TopToBottom; }
    bool MayDrag(const PointerEventData& e) const;
    void UpdateDrag(const PointerEventData& e);
    void UpdateVisuals();

    Handle<UiRect> handleRect_;
    ScrollbarDirection direction_ = ScrollbarDirection::LeftToRight;
    float value_ = 0;
    float size_ = 0.2f;
    int numberOfSteps_ = 0;
    Vector2 offset_;
};

}  // namespace engine::ui
