/*
 * Turns a screen point into a ray and intersects it with a rectangle's plane; the local-point and
 * containment tests are built on that one intersection, each passing on its failure.
 */
#include "engine/ui/screen_geometry.h"

#include <cmath>

#include "engine/ui/ui_rect.h"

namespace engine::ui {

namespace {
// Far enough in front of anything a screen-space canvas holds.
constexpr float kOverlayRayStart = 10000.0f;
}  // namespace

Ray ScreenPointToRay(const Camera* camera, Vector2 screen) {
    if (camera) return camera->ScreenPointToRay(screen);
    return {{screen.x, screen.y, -kOverlayRayStart}, {0, 0, 1}};
}

Vector2 WorldToScreenPoint(const Camera* camera, Vector3 world) {
    if (camera) return Vector2(camera->WorldToScreenPoint(world));
    return Vector2(world);
}

bool ScreenPointToWorldPointInRectangle(const UiRect& rect, Vector2 screen, const Camera* camera, Vector3& world) {
    Ray ray = ScreenPointToRay(camera, screen);
    // The sign of the normal does not matter, since it cancels in the division. For an unrotated
    // overlay rectangle at z = 0, along is -1 and the numerator -10000, so the distance is 10000.
    Vector3 normal = rect.rotation() * Vector3{0, 0, -1};
    float along = Vector3::Dot(ray.direction, normal);
    if (std::fabs(along) < 1e-6f) return false;
    float distance = Vector3::Dot(rect.position() - ray.origin, normal) / along;
    // Written as a negated test so that a NaN distance is refused as well.
    if (!(distance > 0)) return false;
    world = ray.GetPoint(distance);
    return true;
}

bool ScreenPointToLocalPointInRectangle(const UiRect& rect, Vector2 screen, const Camera* camera, Vector2& local) {
    local = {};
    Vector3 world;
    if (!ScreenPointToWorldPointInRectangle(rect, screen, camera, world)) return false;
    Vector3 scale = rect.lossyScale();
    if (scale.x == 0 || scale.y == 0) return false;  // flattened: no local point maps to it
    local = Vector2(rect.InverseTransformPoint(world));
    return true;
}

bool RectangleContainsScreenPoint(const UiRect& rect, Vector2 screen, const Camera* camera) {
    Vector2 local;
    return ScreenPointToLocalPointInRectangle(rect, screen, camera, local) && rect.rect().Contains(local);
}

}  // namespace engine::ui
