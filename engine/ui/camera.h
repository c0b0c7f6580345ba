#pragma once
// An orthographic camera: the UI camera that screen-space canvases are drawn with, and the camera that
// turns screen points into rays for UI raycasts. Screen points are pixels from the lower-left corner.
// Main thread only.

#include "engine/component.h"
#include "engine/math.h"

namespace engine::ui {

struct Ray {
    Vector3 origin;
    Vector3 direction;
    Vector3 GetPoint(float distance) const { return origin + direction * distance; }
};

class Camera : public Component {
    ENGINE_TYPE(Camera, Component)
public:
    // Half the visible height in world units.
    float orthographicSize = 5;
    float nearClipPlane = 0.3f;
    float farClipPlane = 1000;
    // The part of the screen the camera draws to, in fractions of the screen.
    Rect rect{0, 0, 1, 1};
    float depth = 0;

    Rect pixelRect() const;
    float aspect() const;
    Vector3 forward() const;

    // screen.z is the distance in front of the camera.
    Vector3 ScreenToWorldPoint(Vector3 screen) const;
    // z of the result is the distance in front of the camera.
    Vector3 WorldToScreenPoint(Vector3 world) const;
    // From the near plane, along the view direction.
    Ray ScreenPointToRay(Vector2 screen) const;
};

// The screen size of the current engine, in pixels.
Vector2 ScreenSize();

}  // namespace engine::ui
