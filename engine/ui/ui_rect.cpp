/*
 * Lays out rectangles against their parent's and keeps two views of their place in step: the
 * anchored position and the transform's local position. A setter that alters the layout runs its
 * edit inside Change, which takes the rectangle before it and hands that to Relayout. Relayout
 * writes the local position and, only if the rectangle differs, tells the object's UI components
 * and goes down to the children. A direct move runs the other way: SetLocalPosition works the
 * anchored position back from the local one, using the anchor point the last relayout kept.
 */
#include "engine/ui/ui_rect.h"

#include <limits>

#include "engine/scene_object.h"
#include "engine/ui/layout.h"
#include "engine/ui/ui_component.h"

namespace engine::ui {

ENGINE_DEFINE_TYPE(UiRect, "UiRect", [](TypeBuilder<UiRect>& t) {
    t.Property<Vector2>("anchorMin", &UiRect::anchorMin, &UiRect::SetAnchorMin);
    t.Property<Vector2>("anchorMax", &UiRect::anchorMax, &UiRect::SetAnchorMax);
    t.Property<Vector2>("pivot", &UiRect::pivot, &UiRect::SetPivot);
    t.Property<Vector2>("sizeDelta", &UiRect::sizeDelta, &UiRect::SetSizeDelta);
    t.Property<Vector2>("anchoredPosition", &UiRect::anchoredPosition, &UiRect::SetAnchoredPosition);
    // Registered without a setter, because the rectangle is derived from the anchors, the pivot,
    // the size delta and the parent's size on each read.
    t.Property<Rect>("rect", &UiRect::rect);
    t.Method("SetSizeWithCurrentAnchors", &UiRect::SetSizeWithCurrentAnchors);
})

namespace {
Vector2 LerpEach(Vector2 a, Vector2 b, Vector2 t) { return {Lerp(a.x, b.x, t.x), Lerp(a.y, b.y, t.y)}; }
}  // namespace

UiRect* UiRectOf(const Component* c) { return c ? dynamic_cast<UiRect*>(c->transform()) : nullptr; }

UiRect* UiRect::parentRect() const { return dynamic_cast<UiRect*>(parent()); }

Vector2 UiRect::ParentSize() const {
    UiRect* p = parentRect();
    return p ? p->rect().size() : Vector2{};
}

// With a parent 800 wide, anchors 0 and 1, sizeDelta -20 and pivot 0.5, the width is -20 + 800 =
// 780 and x is -390. Without a UI parent the parent size is zero, so sizeDelta alone is the size.
Rect UiRect::RectFor(Vector2 parentSize) const {
    Vector2 size = sizeDelta_ + Vector2::Scale(anchorMax_ - anchorMin_, parentSize);
    return {-pivot_.x * size.x, -pivot_.y * size.y, size.x, size.y};
}

// The point that anchoredPosition is measured from, in the parent's local space. For a parent
// spanning -400 to 400, anchors 0 and 1 and pivot 0.25, x is -400 + 0.25 * 800 = -200.
Vector2 UiRect::AnchorReference(const Rect& parentRect) const {
    return parentRect.position() + Vector2::Scale(LerpEach(anchorMin_, anchorMax_, pivot_), parentRect.size());
}

void UiRect::KeepAnchorReference(const UiRect* parentUi, const Rect& parentRect) {
    anchorReference_ = AnchorReference(parentRect);
    anchorParent_ = parent();
    anchorParentRect_ = parentUi;
    anchorParentVersion_ = parentUi ? parentUi->rectVersion_ : 0;
    anchorKept_ = true;
}

void UiRect::RetakeAnchorReference() {
    const UiRect* parentUi = parentRect();
    KeepAnchorReference(parentUi, parentUi ? parentUi->rect() : Rect{});
}

void UiRect::Relayout(const Rect& before) {
    const UiRect* parentUi = parentRect();
    Rect parentRect = parentUi ? parentUi->rect() : Rect{};
    KeepAnchorReference(parentUi, parentRect);
    Vector2 p = anchoredPosition_ + anchorReference_;
    // Calls the base version on purpose: the override would derive anchoredPosition again from the
    // position just computed from it. The layout is flat, so z is carried over.
    Transform::SetLocalPosition({p.x, p.y, localPosition().z});
    Rect after = RectFor(parentRect.size());
    if (after == before) return;
    // Before anyone hears of it: a listener may move a child that has not been laid out again yet.
    ++rectVersion_;

    // Handles, since a callback may destroy a component that is still to be told; each one is
    // looked up and checked for being enabled just before its call.
    std::vector<Handle<Component>> listeners;
    if (SceneObject* o = sceneObject())
        for (auto& c : o->components())
            if (dynamic_cast<UiComponent*>(c.get())) listeners.emplace_back(c.get());
    for (auto& h : listeners)
        if (auto* c = static_cast<UiComponent*>(h.get()); c && c->isActiveAndEnabled()) c->OnRectDimensionsChanged();

    // The child's old rectangle is computed from this one's old size. If the parent grows from 800
    // to 1000, a fully stretched child goes from 800 to 1000 and passes the change on, while a
    // child with equal anchors keeps its size, is only repositioned and stops there. The loop runs
    // over a copy because callbacks may change the child list.
    for (Transform* child : std::vector<Transform*>(children()))
        if (auto* r = dynamic_cast<UiRect*>(child)) r->Relayout(r->RectFor(before.size()));
}

void UiRect::MarkParentLayoutDirty() {
    if (UiRect* p = parentRect()) MarkLayoutForRebuild(*p);
}

void UiRect::OnEnable() { MarkParentLayoutDirty(); }
void UiRect::OnDisable() { MarkParentLayoutDirty(); }

void UiRect::OnParentChanged() {
    // By now parent() is the new parent, so the old one comes from lastParent_, which must be read
    // before the next line overwrites it.
    if (auto* old = dynamic_cast<UiRect*>(lastParent_.get())) MarkLayoutForRebuild(*old);
    lastParent_ = Handle<Transform>(parent());
    MarkParentLayoutDirty();
    // The rectangle before is unknown (another parent): report a change.
    float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN compares unequal even to itself, so the early return is not taken. The NaN size also
    // reaches the children's old rectangles, so they report a change too.
    Relayout(Rect{nan, nan, nan, nan});
}

void UiRect::SetLocalPosition(Vector3 p) {
    Transform::SetLocalPosition(p);
    // Stale between a new parent and its relayout (the world placement of SetParent), or after the
    // parent's rectangle changed and before this one was laid out again.
    if (!AnchorReferenceCurrent()) RetakeAnchorReference();
    anchoredPosition_ = Vector2(localPosition()) - anchorReference_;
}

void UiRect::SetAnchorMin(Vector2 v) {
    Change([&] { anchorMin_ = v; });
}
void UiRect::SetAnchorMax(Vector2 v) {
    Change([&] { anchorMax_ = v; });
}
void UiRect::SetPivot(Vector2 v) {
    Change([&] { pivot_ = v; });
}
void UiRect::SetSizeDelta(Vector2 v) {
    Change([&] { sizeDelta_ = v; });
}
void UiRect::SetAnchoredPosition(Vector2 v) {
    Change([&] { anchoredPosition_ = v; });
}

Vector2 UiRect::offsetMin() const { return anchoredPosition_ - Vector2::Scale(sizeDelta_, pivot_); }
Vector2 UiRect::offsetMax() const { return anchoredPosition_ + Vector2::Scale(sizeDelta_, Vector2{1, 1} - pivot_); }

void UiRect::SetOffsetMin(Vector2 v) {
    Vector2 d = v - offsetMin();
    Change([&] {
        sizeDelta_ -= d;
        anchoredPosition_ += Vector2::Scale(d, Vector2{1, 1} - pivot_);
    });
}

void UiRect::SetOffsetMax(Vector2 v) {
    Vector2 d = v - offsetMax();
    Change([&] {
        sizeDelta_ += d;
        anchoredPosition_ += Vector2::Scale(d, pivot_);
    });
}

void UiRect::SetSizeWithCurrentAnchors(Axis axis, float size) {
    int a = static_cast<int>(axis);
    Vector2 parentSize = ParentSize();
    // Solves the size formula of RectFor for sizeDelta: a size of 300 under a parent of 800 with
    // anchors 0 and 1 stores -500.
    Change([&] { AxisRef(sizeDelta_, a) = size - AxisOf(anchorMax_ - anchorMin_, a) * AxisOf(parentSize, a); });
}

void UiRect::SetInsetAndSizeFromParentEdge(Edge edge, float inset, float size) {
    int a = (edge == Edge::Top || edge == Edge::Bottom) ? 1 : 0;
    bool farEdge = edge == Edge::Top || edge == Edge::Right;
    Change([&] {
        float anchor = farEdge ? 1.0f : 0.0f;
        AxisRef(anchorMin_, a) = anchor;
        AxisRef(anchorMax_, a) = anchor;
        AxisRef(sizeDelta_, a) = size;
        float pivot = AxisOf(pivot_, a);
        // The pivot's distance from the edge is the inset plus the part of the size between them,
        // negative from a far edge. Right, inset 10, size 200 and pivot 0.5 give -110, which puts
        // the right side at -10.
        AxisRef(anchoredPosition_, a) = farEdge ? -inset - size * (1 - pivot) : inset + size * pivot;
    });
}

void UiRect::GetLocalCorners(Vector3 corners[4]) const {
    Rect r = rect();
    corners[0] = {r.xMin(), r.yMin(), 0};
    corners[1] = {r.xMin(), r.yMax(), 0};
    corners[2] = {r.xMax(), r.yMax(), 0};
    corners[3] = {r.xMax(), r.yMin(), 0};
}

void UiRect::GetWorldCorners(Vector3 corners[4]) const {
    GetLocalCorners(corners);
    Matrix4x4 m = localToWorldMatrix();
    for (int i = 0; i < 4; ++i) corners[i] = m.MultiplyPoint(corners[i]);
}

}  // namespace engine::ui
