#pragma once
// UI raycasts: which graphics with raycastTarget lie under a screen point, over every enabled root canvas.
// Top-most first: canvases drawn over the screen above camera canvases, then a higher camera depth, then a
// higher sorting order, then later in drawing order (hierarchy pre-order, canvases in the order they were
// enabled). Graphics under a canvas group that blocks no raycasts, or outside a RectMask2D above them, are
// not hit. Main thread only.

#include <vector>

#include "engine/ui/event_data.h"
#include "engine/ui/ui_component.h"

namespace engine::ui {

std::vector<RaycastResult> RaycastGraphics(Vector2 screen);

// Clips raycasts (and would clip drawing) to its own rectangle for everything below it.
class RectMask2D : public UiComponent {
    ENGINE_TYPE(RectMask2D, UiComponent)
public:
    bool Contains(Vector2 screen, const Camera* eventCamera) const;
};

}  // namespace engine::ui
