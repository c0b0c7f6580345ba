#pragma once
// Conversions between screen points (pixels, origin lower-left), world points and points in a UI
// rectangle. camera is the camera the rectangle's canvas is drawn with, or nullptr for a canvas drawn
// over the screen (world units are then screen pixels). Main thread only.

#include "engine/math.h"
#include "engine/ui/camera.h"

namespace engine::ui {

class UiRect;

// For camera == nullptr: a ray straight into the screen through the pixel.
Ray ScreenPointToRay(const Camera* camera, Vector2 screen);
// For camera == nullptr the world point is the screen point.
Vector2 WorldToScreenPoint(const Camera* camera, Vector3 world);

// The point where the screen point's ray meets the rectangle's plane. False (and world left as it
// was) when the ray runs along the plane or the plane lies behind it.
bool ScreenPointToWorldPointInRectangle(const UiRect& rect, Vector2 screen, const Camera* camera, Vector3& world);
// The same point in the rectangle's local space. False, with local = (0, 0), when there is none.
bool ScreenPointToLocalPointInRectangle(const UiRect& rect, Vector2 screen, const Camera* camera, Vector2& local);
// Whether the screen point falls inside the laid-out rectangle (edges included).
bool RectangleContainsScreenPoint(const UiRect& rect, Vector2 screen, const Camera* camera);

}  // namespace engine::ui
