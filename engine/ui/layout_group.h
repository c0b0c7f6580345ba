#pragma once
// Layout groups size and place their children (the active ones with a UI rectangle, unless a layout
// element on them ignores layout) inside their own rectangle less its padding, and report the sizes they
// need to the layout above. Horizontal and vertical groups place children in a row or a column, each
// sized between its minimum and preferred size, plus a share of the space left by flexible size, when the
// group controls that axis; the grid places fixed-size cells row by row or column by column. Children are
// anchored to the group's top-left corner. Main thread only.

#include <vector>

#include "engine/ui/layout.h"
#include "engine/ui/text.h"
#include "engine/ui/ui_component.h"

namespace engine::ui {

struct RectOffset {
    int left = 0, right = 0, top = 0, bottom = 0;
    int horizontal() const { return left + right; }
    int vertical() const { return top + bottom; }
    bool operator==(const RectOffset&) const = default;
};

class LayoutGroup : public UiComponent, public LayoutSource, public LayoutGroupController {
    ENGINE_TYPE(LayoutGroup, UiComponent)
public:
    const RectOffset& padding() const { return padding_; }
    void SetPadding(RectOffset p) { Set(padding_, p); }
    TextAnchor childAlignment() const { return childAlignment_; }
    void SetChildAlignment(TextAnchor a) { Set(childAlignment_, a); }

    void CalculateLayoutInputHorizontal() override;
    float minWidth() const override { return totalMin_[0]; }
    float preferredWidth() const override { return totalPreferred_[0]; }
    float flexibleWidth() const override { return totalFlexible_[0]; }
    float minHeight() const override { return totalMin_[1]; }
    float preferredHeight() const override { return totalPreferred_[1]; }
    float flexibleHeight() const override { return totalFlexible_[1]; }

    void OnEnable() override { SetDirty(); }
    void OnDisable() override { SetDirty(); }
    void OnRectDimensionsChanged() override { SetDirty(); }

protected:
    const std::vector<UiRect*>& rectChildren() const { return rectChildren_; }
    void SetLayoutInputForAxis(float totalMin, float totalPreferred, float totalFlexible, int axis);
    float GetTotalMinSize(int axis) const { return totalMin_[axis]; }
    float GetTotalPreferredSize(int axis) const { return totalPreferred_[axis]; }
    float GetTotalFlexibleSize(int axis) const { return totalFlexible_[axis]; }
    // 0 at the left (top), 0.5 in the middle, 1 at the right (bottom).
    float GetAlignmentOnAxis(int axis) const;
    // Where content of this size starts along the axis, measured from the left (top) edge.
    float GetStartOffset(int axis, float requiredSpaceWithoutPadding) const;
    // Anchors the child to the top-left and places it pos from that edge; with a size, sizes it too.
    void SetChildAlongAxis(UiRect& child, int axis, float pos) const;
    void SetChildAlongAxis(UiRect& child, int axis, float pos, float size) const;
    void SetDirty();
    template <typename V>
    void Set(V& field, V value) {
        if (field == value) return;
        field = value;
        SetDirty();
    }

private:
    RectOffset padding_;
    TextAnchor childAlignment_ = TextAnchor::UpperLeft;
    std::vector<UiRect*> rectChildren_;
    float totalMin_[2] = {}, totalPreferred_[2] = {}, totalFlexible_[2] = {};
};

class HorizontalOrVerticalLayoutGroup : public LayoutGroup {
    ENGINE_TYPE(HorizontalOrVerticalLayoutGroup, LayoutGroup)
public:
    float spacing() const { return spacing_; }
    void SetSpacing(float v) { Set(spacing_, v); }
    bool childForceExpandWidth() const { return forceExpand_[0]; }
    void SetChildForceExpandWidth(bool v) { Set(forceExpand_[0], v); }
    bool childForceExpandHeight() const { return forceExpand_[1]; }
    void SetChildForceExpandHeight(bool v) { Set(forceExpand_[1], v); }
    bool childControlWidth() const { return control_[0]; }
    void SetChildControlWidth(bool v) { Set(control_[0], v); }
    bool childControlHeight() const { return control_[1]; }
    void SetChildControlHeight(bool v) { Set(control_[1], v); }

protected:
    void CalcAlongAxis(int axis, bool isVertical);
    void SetChildrenAlongAxis(int axis, bool isVertical);

private:
    void GetChildSizes(const UiRect& child, int axis, float& min, float& preferred, float& flexible) const;
    float spacing_ = 0;
    bool forceExpand_[2] = {true, true};
    bool control_[2] = {true, true};
};

class HorizontalLayoutGroup : public HorizontalOrVerticalLayoutGroup {
    ENGINE_TYPE(HorizontalLayoutGroup, HorizontalOrVerticalLayoutGroup)
public:
    void CalculateLayoutInputHorizontal() override;
    void CalculateLayoutInputVertical() override { CalcAlongAxis(1, false); }
    void SetLayoutHorizontal() override { SetChildrenAlongAxis(0, false); }
    void SetLayoutVertical() override { SetChildrenAlongAxis(1, false); }
};

class VerticalLayoutGroup : public HorizontalOrVerticalLayoutGroup {
    ENGINE_TYPE(VerticalLayoutGroup, HorizontalOrVerticalLayoutGroup)
public:
    void CalculateLayoutInputHorizontal() override;
    void CalculateLayoutInputVertical() override { CalcAlongAxis(1, true); }
    void SetLayoutHorizontal() override { SetChildrenAlongAxis(0, true); }
    void SetLayoutVertical() override { SetChildrenAlongAxis(1, true); }
};

class GridLayoutGroup : public LayoutGroup {
    ENGINE_TYPE(GridLayoutGroup, LayoutGroup)
public:
    enum class Corner { UpperLeft, UpperRight, LowerLeft, LowerRight };
    enum class StartAxis { Horizontal, Vertical };
    enum class Constraint { Flexible, FixedColumnCount, FixedRowCount };

    Vector2 cellSize() const { return cellSize_; }
    void SetCellSize(Vector2 v) { Set(cellSize_, v); }
    Vector2 spacing() const { return spacing_; }
    void SetSpacing(Vector2 v) { Set(spacing_, v); }
    Corner startCorner() const { return startCorner_; }
    void SetStartCorner(Corner c) { Set(startCorner_, c); }
    StartAxis startAxis() const { return startAxis_; }
    void SetStartAxis(StartAxis a) { Set(startAxis_, a); }
    Constraint constraint() const { return constraint_; }
    void SetConstraint(Constraint c) { Set(constraint_, c); }
    int constraintCount() const { return constraintCount_; }
    void SetConstraintCount(int n) { Set(constraintCount_, n < 1 ? 1 : n); }

    void CalculateLayoutInputHorizontal() override;
    void CalculateLayoutInputVertical() override;
    void SetLayoutHorizontal() override { SetCells(0); }
    void SetLayoutVertical() override { SetCells(1); }

private:
    void SetCells(int axis);
    Vector2 cellSize_{100, 100};
    Vector2 spacing_;
    Corner startCorner_ = Corner::UpperLeft;
    StartAxis startAxis_ = StartAxis::Horizontal;
    Constraint constraint_ = Constraint::Flexible;
    int constraintCount_ = 2;
};

}  // namespace engine::ui
