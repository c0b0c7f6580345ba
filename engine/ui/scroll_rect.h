#pragma once
// ScrollRect: a scroll view. Its content rectangle moves inside the viewport (its own rectangle when none
// is set) under a drag or the wheel; past the edges it stretches back elastically, stops (clamped) or goes
// on (unrestricted); after a drag it coasts with inertia, slowing by decelerationRate per second. The
// frame's motion runs in LateUpdate on unscaled time, so a fixed dt gives the same positions on every run.
// onValueChanged reports the normalised position (0..1 per axis, 0 at the left and at the bottom) whenever
// the content or the bounds moved. The drag and scroll handlers are virtual: a subclass may run them and
// add its own; while a drag has begun and OnEndDrag has not run, neither the elastic return nor inertia
// act. Main thread only.

#include "engine/ui/event_handlers.h"
#include "engine/ui/scrollbar.h"
#include "engine/ui/ui_component.h"
#include "engine/ui/ui_event.h"
#include "engine/ui/ui_rect.h"

namespace engine::ui {

enum class MovementType { Unrestricted, Elastic, Clamped };

class ScrollRect : public UiComponent,
                   public InitializePotentialDragHandler,
                   public BeginDragHandler,
                   public DragHandler,
                   public EndDragHandler,
                   public ScrollHandler {
    ENGINE_TYPE(ScrollRect, UiComponent)
public:
    UiEvent<Vector2> onValueChanged;
    Handle<UiRect> content;
    bool horizontal = true;
    bool vertical = true;
    MovementType movementType = MovementType::Elastic;
    // Seconds the elastic return takes, roughly.
    float elasticity = 0.1f;
    bool inertia = true;
    // The fraction of the velocity left after one second of coasting.
    float decelerationRate = 0.135f;
    float scrollSensitivity = 1;
    Handle<UiRect> viewport;

    Scrollbar* horizontalScrollbar() const { return horizontalScrollbar_.get(); }
    void SetHorizontalScrollbar(Scrollbar* s);
    Scrollbar* verticalScrollbar() const { return verticalScrollbar_.get(); }
    void SetVerticalScrollbar(Scrollbar* s);

    Vector2 velocity() const { return velocity_; }
    void SetVelocity(Vector2 v) { velocity_ = v; }
    bool dragging() const { return dragging_; }
    void StopMovement() { velocity_ = {}; }

    Vector2 normalizedPosition() const { return {horizontalNormalizedPosition(), verticalNormalizedPosition()}; }
    void SetNormalizedPosition(Vector2 v);
    float horizontalNormalizedPosition() const { return NormalizedPosition(0); }
    void SetHorizontalNormalizedPosition(float v) { SetNormalizedPosition(v, 0); }
    float verticalNormalizedPosition() const { return NormalizedPosition(1); }
    void SetVerticalNormalizedPosition(float v) { SetNormalizedPosition(v, 1); }

    // The viewport, or the scroll view's own rectangle.
    UiRect* viewRect() const;
    bool IsActive() const override { return UiComponent::IsActive() && content; }

    void OnInitializePotentialDrag(PointerEventData& e) override;
    void OnBeginDrag(PointerEventData& e) override;
    void OnDrag(PointerEventData& e) override;
    void OnEndDrag(PointerEventData& e) override;
    void OnScroll(PointerEventData& e) override;

    void LateUpdate() override;
    void OnEnable() override;
    void OnDisable() override;

protected:
    struct Bounds {
        Vector2 min, max;
        Vector2 size() const { return max - min; }
        bool operator==(const Bounds&) const = default;
    };

    virtual void SetContentAnchoredPosition(Vector2 position);
    virtual void SetNormalizedPosition(float value, int axis);
    // The view's and the content's bounds in the view's space; content smaller than the view counts as the
    // view's size, placed by its pivot.
    void ComputeBounds(Bounds& view, Bounds& content) const;
    // How far the content must move (after moving by delta) to cover the view again.
    Vector2 CalculateOffset(const Bounds& view, const Bounds& content, Vector2 delta) const;
    // Ends the drag as OnEndDrag does, for a subclass that handles the end of a drag its own way and
    // would otherwise leave the drag state set (no elastic return, no inertia).
    void EndDragState() { dragging_ = false; }

private:
    float NormalizedPosition(int axis) const;
    void UpdateScrollbars(const Bounds& view, const Bounds& content, Vector2 offset);
    void HookScrollbars(bool on);

    Handle<Scrollbar> horizontalScrollbar_, verticalScrollbar_;
    int horizontalToken_ = 0, verticalToken_ = 0;
    Vector2 velocity_;
    bool dragging_ = false;
    bool scrolling_ = false;
    bool updatingScrollbars_ = false;
    Vector2 pointerStartLocalCursor_;
    Vector2 contentStartPosition_;
    Bounds prevView_, prevContent_;
    Vector2 prevPosition_;
    bool havePrev_ = false;
};

}  // namespace engine::ui
