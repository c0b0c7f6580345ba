#pragma once
// A content-size fitter that hands its own size on: after each of its layout steps, and when its
// rectangle's size changes, every rectangle of targetrects takes this rectangle's size delta, in array
// order, up to the first empty slot. Main thread only.

#include <vector>

#include "engine/type_registry.h"
#include "engine/ui/content_size_fitter.h"
#include "engine/ui/ui_rect.h"

namespace view {

class AutoSize : public engine::ui::ContentSizeFitter {
    ENGINE_TYPE(AutoSize, engine::ui::ContentSizeFitter)
public:
    std::vector<engine::Handle<engine::ui::UiRect>> targetrects;

    void Awake() override;
    void SetLayoutHorizontal() override;
    void SetLayoutVertical() override;
    void OnRectDimensionsChanged() override;

private:
    void CopySize();
    engine::Handle<engine::ui::UiRect> myrect;
};

}  // namespace view
