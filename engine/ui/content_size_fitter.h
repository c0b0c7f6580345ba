#pragma once
// ContentSizeFitter: sizes its own rectangle, per axis, to the minimum or preferred size that the layout
// sources on its object report (a text, a layout group), keeping the anchors. Its layout steps and its
// reaction to a change of the rectangle are virtual so that a subclass can follow them with its own.
// Main thread only.

#include "engine/ui/layout.h"
#include "engine/ui/ui_component.h"

namespace engine::ui {

class ContentSizeFitter : public UiComponent, public LayoutSelfController {
    ENGINE_TYPE(ContentSizeFitter, UiComponent)
public:
    enum class FitMode { Unconstrained, MinSize, PreferredSize };

    FitMode horizontalFit() const { return fit_[0]; }
    void SetHorizontalFit(FitMode m) { SetFit(0, m); }
    FitMode verticalFit() const { return fit_[1]; }
    void SetVerticalFit(FitMode m) { SetFit(1, m); }

    void SetLayoutHorizontal() override { FitAlongAxis(0); }
    void SetLayoutVertical() override { FitAlongAxis(1); }

    void OnEnable() override { SetDirty(); }
    void OnDisable() override { SetDirty(); }
    void OnRectDimensionsChanged() override { SetDirty(); }

protected:
    void SetDirty();

private:
    void SetFit(int axis, FitMode m);
    void FitAlongAxis(int axis);
    FitMode fit_[2] = {FitMode::Unconstrained, FitMode::Unconstrained};
};

}  // namespace engine::ui
