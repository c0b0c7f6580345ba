#pragma once
// Tweens of UI values: a rectangle's anchored position, a graphic's colour or alpha, a canvas group's
// alpha. Each has its component as target. Main thread only.

#include "engine/media/tween.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/ui_rect.h"

namespace engine::ui {

Tween* AnchorPos(UiRect& rect, Vector2 end, float duration);
Tween* ColorTo(Graphic& graphic, Color end, float duration);
// Alpha only: red, green and blue stay as they are at each step.
Tween* Fade(Graphic& graphic, float alpha, float duration);
Tween* Fade(CanvasGroup& group, float alpha, float duration);

}  // namespace engine::ui
