#pragma once
// A UI rectangle: a transform laid out against its parent's rectangle.
//
// The anchors (fractions of the parent's rectangle, min and max) and the pivot (a fraction of this
// rectangle) place it: the laid-out size is sizeDelta plus the anchors' spread times the parent's size,
// and anchoredPosition is the pivot's offset from the anchor point. localPosition stays the offset from
// the parent's pivot, as for any transform; the two are kept in step, and when a parent's rectangle
// changes its children keep their anchored positions. Main thread only.

#include <cstdint>

#include "engine/math.h"
#include "engine/transform.h"

namespace engine::ui {

enum class Axis { Horizontal = 0, Vertical = 1 };
enum class Edge { Left, Right, Top, Bottom };

inline float& AxisRef(Vector2& v, int axis) { return axis == 0 ? v.x : v.y; }
inline float AxisOf(Vector2 v, int axis) { return axis == 0 ? v.x : v.y; }

class UiRect : public Transform {
    ENGINE_TYPE(UiRect, Transform)
public:
    UiRect() = default;

    Vector2 anchorMin() const { return anchorMin_; }
    void SetAnchorMin(Vector2 v);
    Vector2 anchorMax() const { return anchorMax_; }
    void SetAnchorMax(Vector2 v);
    Vector2 pivot() const { return pivot_; }
    void SetPivot(Vector2 v);
    Vector2 anchoredPosition() const { return anchoredPosition_; }
    void SetAnchoredPosition(Vector2 v);
    Vector2 sizeDelta() const { return sizeDelta_; }
    void SetSizeDelta(Vector2 v);
    // Edges relative to the anchors: offsetMin is the lower-left corner's, offsetMax the upper-right's.
    Vector2 offsetMin() const;
    void SetOffsetMin(Vector2 v);
    Vector2 offsetMax() const;
    void SetOffsetMax(Vector2 v);

    // The laid-out rectangle in this transform's local space (its pivot at the origin).
    Rect rect() const { return RectFor(ParentSize()); }
    // The parent's rectangle when the parent is a UI rectangle, else nullptr.
    UiRect* parentRect() const;

    // Makes the laid-out size along one axis equal to size, keeping the anchors.
    void SetSizeWithCurrentAnchors(Axis axis, float size);
    // Anchors this rectangle to one edge of the parent, inset from it, with the given size.
    void SetInsetAndSizeFromParentEdge(Edge edge, float inset, float size);

    // Corners in order lower-left, upper-left, upper-right, lower-right.
    void GetLocalCorners(Vector3 corners[4]) const;
    void GetWorldCorners(Vector3 corners[4]) const;

    // Keeps anchoredPosition in step with a direct move.
    void SetLocalPosition(Vector3 p) override;

    // A rectangle that comes or goes changes its parent's layout.
    void OnEnable() override;
    void OnDisable() override;

protected:
    void OnParentChanged() override;

private:
    void MarkParentLayoutDirty();
    Vector2 ParentSize() const;
    Rect RectFor(Vector2 parentSize) const;
    Vector2 AnchorReference(const Rect& parentRect) const;
    // Keeps AnchorReference of the current parent's rectangle for the direct moves that follow.
    void KeepAnchorReference(const UiRect* parentUi, const Rect& parentRect);
    void RetakeAnchorReference();
    bool AnchorReferenceCurrent() const {
        return anchorKept_ && anchorParent_ == parent() &&
               (!anchorParentRect_ || anchorParentRect_->rectVersion_ == anchorParentVersion_);
    }
    // Recomputes localPosition from anchoredPosition and tells what changed, given the rectangle before.
    void Relayout(const Rect& before);
    template <typename F>
    void Change(F&& f) {
        Rect before = rect();
        f();
        Relayout(before);
    }

    Vector2 anchorMin_{0.5f, 0.5f};
    Vector2 anchorMax_{0.5f, 0.5f};
    Vector2 pivot_{0.5f, 0.5f};
    Vector2 anchoredPosition_;
    Vector2 sizeDelta_{100, 100};
    Handle<Transform> lastParent_;
    // Moves on whenever the laid-out rectangle may have changed, so that children know their kept
    // anchor point is stale.
    uint64_t rectVersion_ = 0;
    // A direct move (the hot write of spinning and scrolling items) reuses the anchor point kept by the
    // last relayout or move, for as long as the parent and its rectangle's version are the ones it was
    // taken from; the anchors and the pivot change only through a relayout, which takes it again.
    Vector2 anchorReference_;
    const Transform* anchorParent_ = nullptr;
    const UiRect* anchorParentRect_ = nullptr;
    uint64_t anchorParentVersion_ = 0;
    bool anchorKept_ = false;
};

// The UI rectangle of a component's object, or nullptr.
UiRect* UiRectOf(const Component* c);

}  // namespace engine::ui
