/*
 * Arranges the children of a rectangle in a row, a column or a grid. The horizontal calculation
 * gathers the children that take part, and the later passes work on that same list, so it has to
 * run first in a rebuild. Each calculation stores the group's minimum, preferred and flexible
 * totals per axis, padding included; the set passes compare these with the actual size and place
 * the children. Positions are measured from the left and top edges, and SetChildAlongAxis
 * translates them into anchors and pivots.
 */
#include "engine/ui/layout_group.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "engine/scene_object.h"
#include "engine/ui/ui_rect.h"

namespace engine::ui {

namespace {

Value PaddingToValue(const RectOffset& p) {
    return Value(Value::Map{{"left", Value(p.left)}, {"right", Value(p.right)}, {"top", Value(p.top)}, {"bottom", Value(p.bottom)}});
}

// Null gives a default padding, and a side missing from the map keeps its default.
RectOffset PaddingFromValue(const Value& v) {
    RectOffset p;
    if (v.IsNull()) return p;
    v.AsMap();
    if (const Value* x = v.Find("left")) p.left = x->AsInt();
    if (const Value* x = v.Find("right")) p.right = x->AsInt();
    if (const Value* x = v.Find("top")) p.top = x->AsInt();
    if (const Value* x = v.Find("bottom")) p.bottom = x->AsInt();
    return p;
}

}  // namespace

ENGINE_DEFINE_TYPE(LayoutGroup, "LayoutGroup", [](TypeBuilder<LayoutGroup>& t) {
    // Padding travels as a map of four integers, so it needs its own accessors. The setter
    // replaces the whole padding: a map with only "left" puts the other sides back to their
    // defaults.
    FieldInfo padding;
    padding.name = "padding";
    padding.kind = ValueKind::Map;
    padding.get = [](const Object& o) { return PaddingToValue(static_cast<const LayoutGroup&>(o).padding()); };
    padding.set = [](Object& o, const Value& v) { static_cast<LayoutGroup&>(o).SetPadding(PaddingFromValue(v)); };
    t.Custom(std::move(padding));
    t.Property<TextAnchor>("childAlignment", &LayoutGroup::childAlignment, &LayoutGroup::SetChildAlignment);
    t.Method("CalculateLayoutInputHorizontal", &LayoutGroup::CalculateLayoutInputHorizontal);
    t.Method("CalculateLayoutInputVertical", &LayoutGroup::CalculateLayoutInputVertical);
    t.Method("SetLayoutHorizontal", &LayoutGroup::SetLayoutHorizontal);
    t.Method("SetLayoutVertical", &LayoutGroup::SetLayoutVertical);
})

ENGINE_DEFINE_TYPE(HorizontalOrVerticalLayoutGroup, "HorizontalOrVerticalLayoutGroup",
                   [](TypeBuilder<HorizontalOrVerticalLayoutGroup>& t) {
                       using G = HorizontalOrVerticalLayoutGroup;
                       t.Property<float>("spacing", &G::spacing, &G::SetSpacing);
                       t.Property<bool>("childForceExpandWidth", &G::childForceExpandWidth, &G::SetChildForceExpandWidth);
                       t.Property<bool>("childForceExpandHeight", &G::childForceExpandHeight, &G::SetChildForceExpandHeight);
                       t.Property<bool>("childControlWidth", &G::childControlWidth, &G::SetChildControlWidth);
                       t.Property<bool>("childControlHeight", &G::childControlHeight, &G::SetChildControlHeight);
                   })

ENGINE_DEFINE_TYPE(HorizontalLayoutGroup, "HorizontalLayoutGroup", [](TypeBuilder<HorizontalLayoutGroup>&) {})
ENGINE_DEFINE_TYPE(VerticalLayoutGroup, "VerticalLayoutGroup", [](TypeBuilder<VerticalLayoutGroup>&) {})

ENGINE_DEFINE_TYPE(GridLayoutGroup, "GridLayoutGroup", [](TypeBuilder<GridLayoutGroup>& t) {
    using G = GridLayoutGroup;
    t.Property<Vector2>("cellSize", &G::cellSize, &G::SetCellSize);
    t.Property<Vector2>("spacing", &G::spacing, &G::SetSpacing);
    t.Property<G::Corner>("startCorner", &G::startCorner, &G::SetStartCorner);
    t.Property<G::StartAxis>("startAxis", &G::startAxis, &G::SetStartAxis);
    t.Property<G::Constraint>("constraint", &G::constraint, &G::SetConstraint);
    t.Property<int32_t>("constraintCount", &G::constraintCount, &G::SetConstraintCount);
})

// LayoutGroup --------------------------------------------------------------------------------------------

void LayoutGroup::CalculateLayoutInputHorizontal() {
    // Cleared before the early return, so a group without a rectangle keeps no stale pointers.
    // Child order here becomes the order in the layout.
    rectChildren_.clear();
    UiRect* self = uiRect();
    if (!self) return;
    for (Transform* t : self->children()) {
        auto* r = dynamic_cast<UiRect*>(t);
        if (r && r->sceneObject()->activeInHierarchy() && !IsIgnoredByLayout(*r)) rectChildren_.push_back(r);
    }
}

void LayoutGroup::SetLayoutInputForAxis(float totalMin, float totalPreferred, float totalFlexible, int axis) {
    totalMin_[axis] = totalMin;
    totalPreferred_[axis] = totalPreferred;
    totalFlexible_[axis] = totalFlexible;
}

// Reads the anchor as a cell of a 3 by 3 table, row by row, and returns 0, 0.5 or 1. Value 5 is
// column 2 of row 1: 1 horizontally and 0.5 vertically.
float LayoutGroup::GetAlignmentOnAxis(int axis) const {
    int a = static_cast<int>(childAlignment_);
    return axis == 0 ? static_cast<float>(a % 3) * 0.5f : static_cast<float>(a / 3) * 0.5f;
}

// Where content of the given size starts, measured from the left or top edge. For a width of 200,
// paddings of 10 and content of 100, the surplus is 80, and centred content starts at 10 + 40 =
// 50. A negative surplus is shared out the same way, so centred content that is too large sticks
// out on both sides.
float LayoutGroup::GetStartOffset(int axis, float requiredSpaceWithoutPadding) const {
    UiRect* self = uiRect();
    float required = requiredSpaceWithoutPadding + static_cast<float>(axis == 0 ? padding_.horizontal() : padding_.vertical());
    float available = self ? AxisOf(self->rect().size(), axis) : 0;
    float surplus = available - required;
    return static_cast<float>(axis == 0 ? padding_.left : padding_.top) + surplus * GetAlignmentOnAxis(axis);
}

void LayoutGroup::SetChildAlongAxis(UiRect& child, int axis, float pos) const {
    Vector2 lo = child.anchorMin(), hi = child.anchorMax();
    // Both anchors go to the left or top edge, so the position counts from there and sizeDelta is
    // the child's size.
    AxisRef(lo, axis) = axis == 0 ? 0.0f : 1.0f;
    AxisRef(hi, axis) = AxisOf(lo, axis);
    child.SetAnchorMin(lo);
    child.SetAnchorMax(hi);
    float size = AxisOf(child.sizeDelta(), axis);
    Vector2 p = child.anchoredPosition();
    float pivot = AxisOf(child.pivot(), axis);
    // Vertical positions grow upward while pos counts downward, hence the signs. With pos 10, size
    // 40 and pivot 0.5, the result is 30 horizontally and -30 vertically.
    AxisRef(p, axis) = axis == 0 ? pos + size * pivot : -pos - size * (1 - pivot);
    child.SetAnchoredPosition(p);
}

void LayoutGroup::SetChildAlongAxis(UiRect& child, int axis, float pos, float size) const {
    Vector2 delta = child.sizeDelta();
    // The size must be set first, because the other overload reads it back to find the pivot's
    // place.
    AxisRef(delta, axis) = size;
    child.SetSizeDelta(delta);
    SetChildAlongAxis(child, axis, pos);
}

void LayoutGroup::SetDirty() {
    if (UiRect* r = uiRect()) MarkLayoutForRebuild(*r);
}

// HorizontalOrVerticalLayoutGroup -------------------------------------------------------------------------

void HorizontalOrVerticalLayoutGroup::GetChildSizes(const UiRect& child, int axis, float& min, float& preferred,
                                                     float& flexible) const {
    // A child whose size the group does not control counts with its present size, as minimum and
    // preferred alike.
    if (!control_[axis]) {
        min = AxisOf(child.sizeDelta(), axis);
        preferred = min;
        flexible = 0;
    } else {
        min = GetMinSize(child, axis);
        preferred = GetPreferredSize(child, axis);
        flexible = GetFlexibleSize(child, axis);
    }
    // Force expand gives even an uncontrolled child a share of the free space: its slot grows
    // while the child keeps its size.
    if (forceExpand_[axis]) flexible = std::max(flexible, 1.0f);
}

void HorizontalOrVerticalLayoutGroup::CalcAlongAxis(int axis, bool isVertical) {
    float padding = static_cast<float>(axis == 0 ? this->padding().horizontal() : this->padding().vertical());
    float totalMin = padding, totalPreferred = padding, totalFlexible = 0;
    // Across the row (or column) a child needs only its own size; along it the sizes add up.
    bool across = isVertical != (axis == 1);
    // With a padding of 20, a spacing of 10 and minimums of 50 and 70, the total along the group
    // is 20 + 60 + 80 - 10 = 150, and across it is 70 + 20 = 90.
    for (UiRect* child : rectChildren()) {
        float min, preferred, flexible;
        GetChildSizes(*child, axis, min, preferred, flexible);
        if (across) {
            totalMin = std::max(min + padding, totalMin);
            totalPreferred = std::max(preferred + padding, totalPreferred);
            totalFlexible = std::max(flexible, totalFlexible);
        } else {
            totalMin += min + spacing_;
            totalPreferred += preferred + spacing_;
            totalFlexible += flexible;
        }
    }
    // The loop added a spacing after each child, but there is none after the last.
    if (!across && !rectChildren().empty()) {
        totalMin -= spacing_;
        totalPreferred -= spacing_;
    }
    // SetChildrenAlongAxis divides by preferred minus minimum, which this keeps from being
    // negative.
    totalPreferred = std::max(totalMin, totalPreferred);
    SetLayoutInputForAxis(totalMin, totalPreferred, totalFlexible, axis);
}

void HorizontalOrVerticalLayoutGroup::SetChildrenAlongAxis(int axis, bool isVertical) {
    UiRect* self = uiRect();
    if (!self) return;
    float size = AxisOf(self->rect().size(), axis);
    float padding = static_cast<float>(axis == 0 ? this->padding().horizontal() : this->padding().vertical());
    float alignment = GetAlignmentOnAxis(axis);
    bool across = isVertical != (axis == 1);
    if (across) {
        float inner = size - padding;
        for (UiRect* child : rectChildren()) {
            float min, preferred, flexible;
            GetChildSizes(*child, axis, min, preferred, flexible);
            // A flexible child fills the inner size, others stop at their preferred size, and none
            // goes below its minimum. With an inner size of 180, a minimum of 50 and a preferred
            // size of 100, the slot is 100, or 180 if flexible.
            float required = Clamp(inner, min, flexible > 0 ? size : preferred);
            float start = GetStartOffset(axis, required);
            // A controlled child takes the slot's size; an uncontrolled one is only moved within
            // the slot by the alignment.
            if (control_[axis])
                SetChildAlongAxis(*child, axis, start, required);
            else
                SetChildAlongAxis(*child, axis, start + (required - AxisOf(child->sizeDelta(), axis)) * alignment);
        }
        return;
    }
    float pos = static_cast<float>(axis == 0 ? this->padding().left : this->padding().top);
    float flexibleMultiplier = 0;
    float surplus = size - GetTotalPreferredSize(axis);
    // Spare space either moves the whole block by the alignment or, if a child is flexible, is
    // shared out by weight. A size of 300 with a preferred total of 200 and weights of 1 and 3
    // gives a multiplier of 25, so the children grow by 25 and 75. GetStartOffset adds the padding
    // itself, so it is taken off the total.
    if (surplus > 0) {
        if (GetTotalFlexibleSize(axis) == 0)
            pos = GetStartOffset(axis, GetTotalPreferredSize(axis) - padding);
        else
            flexibleMultiplier = surplus / GetTotalFlexibleSize(axis);
    }
    // Below the preferred total, each child gets the same fraction of the way from its minimum to its
    // preferred size.
    float minToPreferred = 0;
    // The test avoids a division by zero. A size of 150 between totals of 100 and 200 gives 0.5,
    // so a child with 40 and 80 gets 60. Below the minimum total the fraction is 0, and the
    // children run past the edge.
    if (GetTotalMinSize(axis) != GetTotalPreferredSize(axis))
        minToPreferred = Clamp01((size - GetTotalMinSize(axis)) / (GetTotalPreferredSize(axis) - GetTotalMinSize(axis)));
    for (UiRect* child : rectChildren()) {
        float min, preferred, flexible;
        GetChildSizes(*child, axis, min, preferred, flexible);
        float childSize = Lerp(min, preferred, minToPreferred) + flexible * flexibleMultiplier;
        if (control_[axis])
            SetChildAlongAxis(*child, axis, pos, childSize);
        else
            SetChildAlongAxis(*child, axis, pos + (childSize - AxisOf(child->sizeDelta(), axis)) * alignment);
        // Advances by the slot, not by the child's own size, so uncontrolled children keep their
        // even shares.
        pos += childSize + spacing_;
    }
}

void HorizontalLayoutGroup::CalculateLayoutInputHorizontal() {
    // The base must run first, as it gathers the children that CalcAlongAxis sums up.
    LayoutGroup::CalculateLayoutInputHorizontal();
    CalcAlongAxis(0, false);
}

void VerticalLayoutGroup::CalculateLayoutInputHorizontal() {
    LayoutGroup::CalculateLayoutInputHorizontal();
    CalcAlongAxis(0, true);
}

// GridLayoutGroup ----------------------------------------------------------------------------------------

namespace {
// Lines needed for a items with b on each: 7 by 3 gives 3. A count of zero or less acts as one per
// line instead of dividing by zero.
int CeilDiv(int a, int b) { return b > 0 ? (a + b - 1) / b : a; }
}  // namespace

void GridLayoutGroup::CalculateLayoutInputHorizontal() {
    LayoutGroup::CalculateLayoutInputHorizontal();
    int count = static_cast<int>(rectChildren().size());
    int minColumns = 0, preferredColumns = 0;
    switch (constraint_) {
        case Constraint::FixedColumnCount: minColumns = preferredColumns = constraintCount_; break;
        case Constraint::FixedRowCount: minColumns = preferredColumns = CeilDiv(count, constraintCount_); break;
        case Constraint::Flexible:
            minColumns = 1;
            // Aims at a roughly square grid: 7 children prefer 3 columns, as the root of 7 is
            // about 2.65.
            preferredColumns = static_cast<int>(std::ceil(std::sqrt(static_cast<float>(count))));
            break;
    }
    float padding = static_cast<float>(this->padding().horizontal());
    // There is one spacing fewer than columns: 3 columns of 100 with a spacing of 10 and a padding
    // of 20 need 20 + 330 - 10 = 340.
    auto width = [&](int columns) { return padding + (cellSize_.x + spacing_.x) * static_cast<float>(columns) - spacing_.x; };
    SetLayoutInputForAxis(width(minColumns), width(preferredColumns), -1, 0);
}

void GridLayoutGroup::CalculateLayoutInputVertical() {
    int count = static_cast<int>(rectChildren().size());
    int rows = 0;
    switch (constraint_) {
        case Constraint::FixedColumnCount: rows = CeilDiv(count, constraintCount_); break;
        case Constraint::FixedRowCount: rows = constraintCount_; break;
        case Constraint::Flexible: {
            UiRect* self = uiRect();
            // This width is already the one set by the horizontal pass, so the row count fits the
            // real number of columns.
            float width = self ? self->rect().width : 0;
            float step = cellSize_.x + spacing_.x;
            // The added spacing makes up for the last column having none: a width of 340 with a
            // padding of 20 gives 330.001 / 110, so 3 columns. The small addend keeps a rounding
            // error from losing a column that fits exactly, and at least one column remains
            // however narrow the group is.
            int columns = step > 0 ? std::max(1, static_cast<int>(std::floor((width - static_cast<float>(padding().horizontal()) + spacing_.x + 0.001f) / step))) : 1;
            rows = CeilDiv(count, columns);
            break;
        }
    }
    float height = static_cast<float>(padding().vertical()) + (cellSize_.y + spacing_.y) * static_cast<float>(rows) - spacing_.y;
    // Minimum and preferred are equal, so the grid does not offer to shrink in height.
    SetLayoutInputForAxis(height, height, -1, 1);
}

void GridLayoutGroup::SetCells(int axis) {
    UiRect* self = uiRect();
    if (!self) return;
    const auto& children = rectChildren();
    int count = static_cast<int>(children.size());
    // Sizes in the horizontal pass, positions (both axes) in the vertical one, when the width is settled.
    if (axis == 0) {
        for (UiRect* child : children) {
            child->SetAnchorMin({0, 1});
            child->SetAnchorMax({0, 1});
            child->SetSizeDelta(cellSize_);
        }
        return;
    }
    Vector2 size = self->rect().size();
    auto fit = [&](int a) {
        float step = AxisOf(cellSize_, a) + AxisOf(spacing_, a);
        if (step <= 0) return INT_MAX;
        float inner = AxisOf(size, a) - static_cast<float>(a == 0 ? padding().horizontal() : padding().vertical());
        return std::max(1, static_cast<int>(std::floor((inner + AxisOf(spacing_, a) + 0.001f) / step)));
    };
    int columns = 1, rows = 1;
    // A fixed count sets one direction and the number of children the other, while a flexible grid
    // takes what fits in both.
    if (constraint_ == Constraint::FixedColumnCount) {
        columns = constraintCount_;
        if (count > columns) rows = CeilDiv(count, columns);
    } else if (constraint_ == Constraint::FixedRowCount) {
        rows = constraintCount_;
        if (count > rows) columns = CeilDiv(count, rows);
    } else {
        columns = fit(0);
        rows = fit(1);
    }
    // Odd corner values fill from the right, values of 2 and above from the bottom.
    int cornerX = static_cast<int>(startCorner_) % 2, cornerY = static_cast<int>(startCorner_) / 2;
    int perLine, usedColumns, usedRows;
    if (startAxis_ == StartAxis::Horizontal) {
        // The used counts cover only cells that get filled, so alignment works on the visible
        // block: 2 children in a grid of 5 columns are centred as a block of 2.
        perLine = columns;
        usedColumns = std::clamp(columns, 1, std::max(1, count));
        usedRows = std::clamp(rows, 1, std::max(1, CeilDiv(count, perLine)));
    } else {
        perLine = rows;
        usedRows = std::clamp(rows, 1, std::max(1, count));
        usedColumns = std::clamp(columns, 1, std::max(1, CeilDiv(count, perLine)));
    }
    Vector2 required{static_cast<float>(usedColumns) * cellSize_.x + static_cast<float>(usedColumns - 1) * spacing_.x,
                     static_cast<float>(usedRows) * cellSize_.y + static_cast<float>(usedRows - 1) * spacing_.y};
    Vector2 start{GetStartOffset(0, required.x), GetStartOffset(1, required.y)};
    for (int i = 0; i < count; ++i) {
        int x, y;
        // With 3 per line, child 5 lands at column 2 of row 1, or at column 1 of row 2 when lines
        // run vertically.
        if (startAxis_ == StartAxis::Horizontal) {
            x = i % perLine;
            y = i / perLine;
        } else {
            x = i / perLine;
            y = i % perLine;
        }
        // Mirrors within the used cells, so in 3 columns the first child goes to column 2, and a
        // last row that is not full leaves its gap on the left.
        if (cornerX == 1) x = usedColumns - 1 - x;
        if (cornerY == 1) y = usedRows - 1 - y;
        SetChildAlongAxis(*children[static_cast<size_t>(i)], 0, start.x + (cellSize_.x + spacing_.x) * static_cast<float>(x), cellSize_.x);
        SetChildAlongAxis(*children[static_cast<size_t>(i)], 1, start.y + (cellSize_.y + spacing_.y) * static_cast<float>(y), cellSize_.y);
    }
}

}  // namespace engine::ui
