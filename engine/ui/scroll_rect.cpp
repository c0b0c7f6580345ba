/*
 * Moves a content rectangle inside a view in answer to drags, the wheel, scrollbars and code, and
 * lets it coast or spring back afterwards. Input handlers place the content at once and LateUpdate
 * does the rest each frame: spring or inertia, the drag's velocity, then the scrollbars and
 * onValueChanged if anything changed. All of them measure through ComputeBounds, in the view's
 * local space, and correct through CalculateOffset. The velocity, the dragging and scrolling flags
 * and the previous frame's bounds are the state they share.
 */
#include "engine/ui/scroll_rect.h"

#include <cmath>
#include <limits>

#include "engine/engine.h"
#include "engine/ui/screen_geometry.h"
#include "engine/ui/ui_system.h"

namespace engine::ui {

ENGINE_DEFINE_TYPE(ScrollRect, "ScrollRect", [](TypeBuilder<ScrollRect>& t) {
    t.Field("content", &ScrollRect::content)
        .Field("horizontal", &ScrollRect::horizontal)
        .Field("vertical", &ScrollRect::vertical)
        .Field("movementType", &ScrollRect::movementType)
        .Field("elasticity", &ScrollRect::elasticity)
        .Field("inertia", &ScrollRect::inertia)
        .Field("decelerationRate", &ScrollRect::decelerationRate)
        .Field("scrollSensitivity", &ScrollRect::scrollSensitivity)
        .Field("viewport", &ScrollRect::viewport);
    // The scrollbars are properties rather than plain fields because assigning one must go through
    // the setter, which moves the listener from the old bar to the new one.
    t.Property<Handle<Scrollbar>>(
        "horizontalScrollbar", [](const ScrollRect& s) { return Handle<Scrollbar>(s.horizontalScrollbar()); },
        [](ScrollRect& s, Handle<Scrollbar> b) { s.SetHorizontalScrollbar(b.get()); });
    t.Property<Handle<Scrollbar>>(
        "verticalScrollbar", [](const ScrollRect& s) { return Handle<Scrollbar>(s.verticalScrollbar()); },
        [](ScrollRect& s, Handle<Scrollbar> b) { s.SetVerticalScrollbar(b.get()); });
    RegisterEvent(t, "onValueChanged", &ScrollRect::onValueChanged);
    // Run-time state: scripts read and set it, templates do not store it.
    auto runtime = [&t](FieldInfo f) {
        f.serialized = false;
        t.Custom(std::move(f));
    };
    FieldInfo velocity;
    velocity.name = "velocity";
    velocity.kind = ValueKind::Vector2;
    velocity.get = [](const Object& o) { return Value(static_cast<const ScrollRect&>(o).velocity()); };
    velocity.set = [](Object& o, const Value& v) { static_cast<ScrollRect&>(o).SetVelocity(v.AsVector2()); };
    runtime(std::move(velocity));
    FieldInfo normalized;
    normalized.name = "normalizedPosition";
    normalized.kind = ValueKind::Vector2;
    normalized.get = [](const Object& o) { return Value(static_cast<const ScrollRect&>(o).normalizedPosition()); };
    normalized.set = [](Object& o, const Value& v) { static_cast<ScrollRect&>(o).SetNormalizedPosition(v.AsVector2()); };
    runtime(std::move(normalized));
    // The lambdas capture axis by value, as they outlive the loop.
    for (int axis = 0; axis < 2; ++axis) {
        FieldInfo f;
        f.name = axis == 0 ? "horizontalNormalizedPosition" : "verticalNormalizedPosition";
        f.kind = ValueKind::Float;
        f.get = [axis](const Object& o) {
            auto& s = static_cast<const ScrollRect&>(o);
            return Value(axis == 0 ? s.horizontalNormalizedPosition() : s.verticalNormalizedPosition());
        };
        f.set = [axis](Object& o, const Value& v) {
            auto& s = static_cast<ScrollRect&>(o);
            axis == 0 ? s.SetHorizontalNormalizedPosition(v.AsFloat()) : s.SetVerticalNormalizedPosition(v.AsFloat());
        };
        runtime(std::move(f));
    }
    t.Method("StopMovement", &ScrollRect::StopMovement);
    t.Method("OnInitializePotentialDrag", &ScrollRect::OnInitializePotentialDrag);
    t.Method("OnBeginDrag", &ScrollRect::OnBeginDrag);
    t.Method("OnDrag", &ScrollRect::OnDrag);
    t.Method("OnEndDrag", &ScrollRect::OnEndDrag);
    t.Method("OnScroll", &ScrollRect::OnScroll);
})

namespace {

// A critically damped spring towards target: the usual smooth-damp step.
float SmoothDamp(float current, float target, float& velocity, float smoothTime, float dt) {
    // Keeps an elasticity of 0 from dividing by zero; the content then practically snaps back.
    smoothTime = std::max(0.0001f, smoothTime);
    float omega = 2.0f / smoothTime;
    float x = omega * dt;
    float decay = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);
    float change = current - target;
    float temp = (velocity + omega * change) * dt;
    velocity = (velocity - omega * temp) * decay;
    float output = target + (change + temp) * decay;
    // Never overshoot the target.
    if ((target - current > 0) == (output > target)) {
        output = target;
        velocity = 0;
    }
    return output;
}

// How far a drag past the edge actually moves the content: less and less the further it goes.
float RubberDelta(float overStretching, float viewSize) {
    if (viewSize <= 0) return 0;
    float sign = overStretching < 0 ? -1.0f : 1.0f;
    return (1 - 1 / ((std::fabs(overStretching) * 0.55f / viewSize) + 1)) * viewSize * sign;
}

// Pending layout changes would leave the content with an outdated size, so this runs before bounds
// are measured for scrolling, for setting a position and in the frame update.
void EnsureLayoutHasRebuilt() { UiSystem::Get().RebuildDirtyLayouts(); }

}  // namespace

UiRect* ScrollRect::viewRect() const {
    if (UiRect* v = viewport.get()) return v;
    return uiRect();
}

// Gives both boxes in the view's local space, where they can be compared whatever the content's
// own rotation or scale. Without a view both stay at their defaults; without content only
// contentBounds does.
void ScrollRect::ComputeBounds(Bounds& view, Bounds& contentBounds) const {
    view = {};
    contentBounds = {};
    UiRect* v = viewRect();
    if (!v) return;
    Rect r = v->rect();
    view = {{r.xMin(), r.yMin()}, {r.xMax(), r.yMax()}};
    UiRect* c = content.get();
    if (!c) return;
    Vector3 corners[4];
    c->GetWorldCorners(corners);
    Matrix4x4 toView = v->worldToLocalMatrix();
    // Starts inside out, so the first corner replaces both ends.
    Vector2 lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    Vector2 hi{-lo.x, -lo.y};
    for (Vector3 corner : corners) {
        Vector2 p(toView.MultiplyPoint(corner));
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
    }
    Vector2 size = hi - lo;
    Vector2 center = (lo + hi) * 0.5f;
    // Content smaller than the view is treated as being as large as the view, growing away from
    // its pivot. View 0 to 100, content 0 to 60, pivot 0: the centre moves from 30 to 50 and the
    // size becomes 100, giving 0 to 100 with the left edge in place. Later code relies on this:
    // the hidden length does not go negative, and small content rests against its pivot side.
    Vector2 excess = view.size() - size;
    Vector2 pivot = c->pivot();
    for (int axis = 0; axis < 2; ++axis) {
        if (AxisOf(excess, axis) > 0) {
            AxisRef(center, axis) -= AxisOf(excess, axis) * (AxisOf(pivot, axis) - 0.5f);
            AxisRef(size, axis) = AxisOf(view.size(), axis);
        }
    }
    contentBounds = {center - size * 0.5f, center + size * 0.5f};
}

// Returns the correction that brings the content back over the view once it has moved by delta
// from where the bounds were measured; zero means no gap. View 0 to 100 and content -250 to 50
// leave a gap of 50 on the right, so offset.x is 50. An axis that does not scroll gets no
// correction, and the 0.001 tolerance keeps rounding from counting as a gap.
Vector2 ScrollRect::CalculateOffset(const Bounds& view, const Bounds& contentBounds, Vector2 delta) const {
    Vector2 offset;
    if (movementType == MovementType::Unrestricted) return offset;
    Vector2 lo = contentBounds.min + delta, hi = contentBounds.max + delta;
    if (horizontal) {
        // The left edge first: a gap there pulls the content left, a gap on the right pulls it right.
        float minOffset = view.min.x - lo.x, maxOffset = view.max.x - hi.x;
        if (minOffset < -0.001f)
            offset.x = minOffset;
        else if (maxOffset > 0.001f)
            offset.x = maxOffset;
    }
    if (vertical) {
        // The top edge first.
        float minOffset = view.min.y - lo.y, maxOffset = view.max.y - hi.y;
        if (maxOffset > 0.001f)
            offset.y = maxOffset;
        else if (minOffset < -0.001f)
            offset.y = minOffset;
    }
    return offset;
}

// The handlers and the frame update move the content through here, so an axis that is switched off
// keeps its present value whatever they computed.
void ScrollRect::SetContentAnchoredPosition(Vector2 position) {
    UiRect* c = content.get();
    if (!c) return;
    Vector2 current = c->anchoredPosition();
    if (!horizontal) position.x = current.x;
    if (!vertical) position.y = current.y;
    if (position != current) c->SetAnchoredPosition(position);
}

// The share of the hidden length lying before the view's lower or left edge: view minimum 0,
// content minimum -50 and 200 hidden give 0.25. Content pulled past an edge gives values outside 0
// to 1. With nothing hidden there is no length to divide by, so the answer is just 0 or 1.
float ScrollRect::NormalizedPosition(int axis) const {
    Bounds view, contentBounds;
    ComputeBounds(view, contentBounds);
    float hidden = AxisOf(contentBounds.size(), axis) - AxisOf(view.size(), axis);
    if (hidden <= 0.0001f) return AxisOf(view.min, axis) > AxisOf(contentBounds.min, axis) ? 1.0f : 0.0f;
    return (AxisOf(view.min, axis) - AxisOf(contentBounds.min, axis)) / hidden;
}

// Each call measures the bounds afresh, so the second axis sees the content where the first one
// left it.
void ScrollRect::SetNormalizedPosition(Vector2 v) {
    SetNormalizedPosition(v.x, 0);
    SetNormalizedPosition(v.y, 1);
}

void ScrollRect::SetNormalizedPosition(float value, int axis) {
    UiRect* c = content.get();
    if (!c) return;
    EnsureLayoutHasRebuilt();
    Bounds view, contentBounds;
    ComputeBounds(view, contentBounds);
    float hidden = AxisOf(contentBounds.size(), axis) - AxisOf(view.size(), axis);
    // The inverse of NormalizedPosition: with the view minimum at 0, 200 hidden and a value of
    // 0.25, the content's minimum belongs at -50; if it stands at -200 the move is +150. Value 1
    // lines up the far edges, so vertically it shows the top.
    float wantedMin = AxisOf(view.min, axis) - value * hidden;
    float move = wantedMin - AxisOf(contentBounds.min, axis);
    if (std::fabs(move) <= 0.01f) return;
    Vector2 position = c->anchoredPosition();
    AxisRef(position, axis) += move;
    c->SetAnchoredPosition(position);
    // Otherwise leftover inertia would carry the content away from the position just set.
    AxisRef(velocity_, axis) = 0;
}

// Pressing on coasting content stops it, even if no drag follows.
void ScrollRect::OnInitializePotentialDrag(PointerEventData& e) {
    if (e.button != InputButton::Left) return;
    velocity_ = {};
}

// Records the pointer and content positions that OnDrag measures from; dragging_ also holds off
// spring and inertia in LateUpdate.
void ScrollRect::OnBeginDrag(PointerEventData& e) {
    if (e.button != InputButton::Left || !IsActive()) return;
    UiRect* v = viewRect();
    if (!v) return;
    pointerStartLocalCursor_ = {};
    ScreenPointToLocalPointInRectangle(*v, e.position, e.pressEventCamera(), pointerStartLocalCursor_);
    contentStartPosition_ = content->anchoredPosition();
    dragging_ = true;
}

void ScrollRect::OnDrag(PointerEventData& e) {
    if (!dragging_ || e.button != InputButton::Left || !IsActive()) return;
    UiRect* v = viewRect();
    Vector2 local;
    if (!v || !ScreenPointToLocalPointInRectangle(*v, e.position, e.pressEventCamera(), local)) return;
    Bounds view, contentBounds;
    ComputeBounds(view, contentBounds);
    // Derived from the start of the drag rather than from the last event, so edge corrections do
    // not add up and the content meets the pointer again when it comes back.
    Vector2 position = contentStartPosition_ + (local - pointerStartLocalCursor_);
    // The bounds belong to the current position, so the delta passed is the distance from there,
    // not from the drag's start.
    Vector2 offset = CalculateOffset(view, contentBounds, position - content->anchoredPosition());
    position += offset;
    // The offset has already put the content on the edge; subtracting the damped part lets it out
    // again. Dragged 100 past the left edge of a 200 wide view, the offset is -100 and the content
    // ends about 43 past it.
    if (movementType == MovementType::Elastic) {
        // Past an edge the content follows the pointer less and less.
        if (offset.x != 0) position.x -= RubberDelta(offset.x, view.size().x);
        if (offset.y != 0) position.y -= RubberDelta(offset.y, view.size().y);
    }
    SetContentAnchoredPosition(position);
}

// velocity_ is left as it is, so the content coasts on at the speed of the drag.
void ScrollRect::OnEndDrag(PointerEventData& e) {
    if (e.button != InputButton::Left) return;
    dragging_ = false;
}

void ScrollRect::OnScroll(PointerEventData& e) {
    if (!IsActive()) return;
    EnsureLayoutHasRebuilt();
    Bounds view, contentBounds;
    ComputeBounds(view, contentBounds);
    Vector2 delta = e.scrollDelta;
    // The wheel away from the user shows what lies above: the content moves down.
    delta.y = -delta.y;
    // A view that scrolls one way uses whichever wheel direction is stronger. With only horizontal
    // on, a scrollDelta of (0, 1) is flipped to (0, -1) above and becomes (-1, 0) here.
    if (vertical && !horizontal) {
        if (std::fabs(delta.x) > std::fabs(delta.y)) delta.y = delta.x;
        delta.x = 0;
    }
    if (horizontal && !vertical) {
        if (std::fabs(delta.y) > std::fabs(delta.x)) delta.x = delta.y;
        delta.y = 0;
    }
    // Lasts until the end of the next LateUpdate, which then springs back more slowly, so the
    // spring does not fight the wheel.
    if (e.IsScrolling()) scrolling_ = true;
    Vector2 position = content->anchoredPosition() + delta * scrollSensitivity;
    // Only Clamped is corrected here; Elastic may run past the edge and is pulled back by
    // LateUpdate.
    if (movementType == MovementType::Clamped)
        position += CalculateOffset(view, contentBounds, position - content->anchoredPosition());
    SetContentAnchoredPosition(position);
}

void ScrollRect::LateUpdate() {
    UiRect* c = content.get();
    if (!c) return;
    EnsureLayoutHasRebuilt();
    Bounds view, contentBounds;
    ComputeBounds(view, contentBounds);
    float dt = Engine::Current().time().unscaledDeltaTime();
    Vector2 offset = CalculateOffset(view, contentBounds, {});
    // A frame without elapsed time moves nothing and must not reach the division by dt, but the
    // change check below still runs.
    if (dt > 0) {
        if (!dragging_ && (offset != Vector2{} || velocity_ != Vector2{})) {
            Vector2 position = c->anchoredPosition();
            for (int axis = 0; axis < 2; ++axis) {
                float& speed = AxisRef(velocity_, axis);
                // The spring takes over only on an axis that is out of bounds; the other axis may
                // coast in the same frame.
                if (movementType == MovementType::Elastic && AxisOf(offset, axis) != 0) {
                    float smoothTime = scrolling_ ? elasticity * 3 : elasticity;
                    float from = AxisOf(c->anchoredPosition(), axis);
                    AxisRef(position, axis) = SmoothDamp(from, from + AxisOf(offset, axis), speed, smoothTime, dt);
                    // Cutting off speeds below one unit per second lets the movement come to a
                    // real stop, so that this block is skipped again.
                    if (std::fabs(speed) < 1) speed = 0;
                } else if (inertia) {
                    // Raising the rate to dt makes the slowdown independent of the frame rate: a
                    // rate of 0.25 leaves a quarter of the speed after one second, whether in one
                    // step or in two of 0.5 that each halve it.
                    speed *= std::pow(decelerationRate, dt);
                    if (std::fabs(speed) < 1) speed = 0;
                    AxisRef(position, axis) += speed * dt;
                } else {
                    speed = 0;
                }
            }
            if (movementType == MovementType::Clamped)
                position += CalculateOffset(view, contentBounds, position - c->anchoredPosition());
            SetContentAnchoredPosition(position);
            // The content may have moved, so the comparison and the scrollbars below need new
            // bounds.
            ComputeBounds(view, contentBounds);
        }
        if (dragging_ && inertia) {
            // prevPosition_ still holds the previous frame's position here, as it is updated
            // further down. Blending by dt * 10, so 0.2 for a frame of 0.02 s, evens out jerky
            // pointer movement before the speed is used for coasting.
            Vector2 newVelocity = (c->anchoredPosition() - prevPosition_) / dt;
            velocity_ = Vector2::Lerp(velocity_, newVelocity, std::min(1.0f, dt * 10));
        }
    }
    // Compares the bounds as well as the position, so a resized view or content also updates the
    // bars and raises the event. The new state is stored before the listeners run; if one of them
    // moves the content, the next frame notices it.
    if (!havePrev_ || !(view == prevView_) || !(contentBounds == prevContent_) || c->anchoredPosition() != prevPosition_) {
        UpdateScrollbars(view, contentBounds, offset);
        prevView_ = view;
        prevContent_ = contentBounds;
        prevPosition_ = c->anchoredPosition();
        havePrev_ = true;
        onValueChanged.Invoke(normalizedPosition());
    }
    scrolling_ = false;
}

void ScrollRect::UpdateScrollbars(const Bounds& view, const Bounds& contentBounds, Vector2 offset) {
    updatingScrollbars_ = true;
    // Clears the flag however the function is left, since a flag left set would make the view
    // ignore its scrollbars from then on.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{updatingScrollbars_};
    for (int axis = 0; axis < 2; ++axis) {
        Scrollbar* bar = axis == 0 ? horizontalScrollbar_.get() : verticalScrollbar_.get();
        if (!bar) continue;
        float contentSize = AxisOf(contentBounds.size(), axis);
        // The handle shows the visible share and shrinks while the content is pulled past an edge:
        // view 100 and content 400 give 0.25, and 20 past the edge gives 80 / 400 = 0.2. Content
        // without size fills the bar.
        bar->SetSize(contentSize > 0 ? Clamp01((AxisOf(view.size(), axis) - std::fabs(AxisOf(offset, axis))) / contentSize) : 1);
        bar->SetValue(NormalizedPosition(axis));
    }
}

void ScrollRect::SetHorizontalScrollbar(Scrollbar* s) {
    // Must come before the handle is replaced, because the listener is removed from whichever bar
    // is stored. A disabled view stays unhooked until OnEnable.
    HookScrollbars(false);
    horizontalScrollbar_ = Handle<Scrollbar>(s);
    if (isActiveAndEnabled()) HookScrollbars(true);
}

void ScrollRect::SetVerticalScrollbar(Scrollbar* s) {
    HookScrollbars(false);
    verticalScrollbar_ = Handle<Scrollbar>(s);
    if (isActiveAndEnabled()) HookScrollbars(true);
}

// Always removes the old listeners first, so hooking twice does not leave two on a bar. A token of
// 0 means no listener. The listener holds a handle rather than this and checks it at each call, as
// the bar may outlive the view.
void ScrollRect::HookScrollbars(bool on) {
    Handle<ScrollRect> self(this);
    for (int axis = 0; axis < 2; ++axis) {
        Scrollbar* bar = axis == 0 ? horizontalScrollbar_.get() : verticalScrollbar_.get();
        int& token = axis == 0 ? horizontalToken_ : verticalToken_;
        if (bar && token) bar->onValueChanged.RemoveListener(token);
        token = 0;
        if (on && bar)
            token = bar->onValueChanged.AddListener([self, axis](float v) {
                // Values the scroll view writes itself are not fed back.
                if (ScrollRect* s = self.get(); s && !s->updatingScrollbars_) s->SetNormalizedPosition(v, axis);
            });
    }
}

void ScrollRect::OnEnable() {
    HookScrollbars(true);
    // Makes the next LateUpdate with content refresh the scrollbars and raise onValueChanged even
    // if nothing has moved.
    havePrev_ = false;
}

// Drops a drag in progress and any speed, so the view is at rest when it is enabled again.
void ScrollRect::OnDisable() {
    HookScrollbars(false);
    dragging_ = false;
    scrolling_ = false;
    velocity_ = {};
}

}  // namespace engine::ui
