/*
 * Resizes its own rectangle on each axis that has a fit mode, taking the size from the layout
 * queries when the layout steps run, while changes of mode only mark the rectangle for a rebuild.
 */
#include "engine/ui/content_size_fitter.h"

#include "engine/ui/ui_rect.h"

namespace engine::ui {

ENGINE_DEFINE_TYPE(ContentSizeFitter, "ContentSizeFitter", [](TypeBuilder<ContentSizeFitter>& t) {
    using F = ContentSizeFitter;
    t.Property<F::FitMode>("horizontalFit", &F::horizontalFit, &F::SetHorizontalFit);
    t.Property<F::FitMode>("verticalFit", &F::verticalFit, &F::SetVerticalFit);
    t.Method("SetLayoutHorizontal", &F::SetLayoutHorizontal);
    t.Method("SetLayoutVertical", &F::SetLayoutVertical);
})

void ContentSizeFitter::SetFit(int axis, FitMode m) {
    if (fit_[axis] == m) return;
    fit_[axis] = m;
    SetDirty();
}

void ContentSizeFitter::FitAlongAxis(int axis) {
    UiRect* r = uiRect();
    // An unconstrained axis keeps whatever size it has, so the two axes can be fitted
    // independently.
    if (!r || fit_[axis] == FitMode::Unconstrained) return;
    float size = fit_[axis] == FitMode::MinSize ? GetMinSize(*r, axis) : GetPreferredSize(*r, axis);
    r->SetSizeWithCurrentAnchors(axis == 0 ? Axis::Horizontal : Axis::Vertical, size);
}

void ContentSizeFitter::SetDirty() {
    if (UiRect* r = uiRect()) MarkLayoutForRebuild(*r);
}

}  // namespace engine::ui
