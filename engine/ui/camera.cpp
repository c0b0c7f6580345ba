/*
 * Maps points between screen pixels and world space for an orthographic camera. Both conversions
 * start from pixelRect, which scales the fractional rect by the engine's current screen size, pass
 * through a 0 to 1 viewport position and apply the camera transform. They mirror each other, so a
 * change to one must be matched in the other. Nothing is cached, so a resized screen takes effect
 * on the next call.
 */
#include "engine/ui/camera.h"

#include "engine/engine.h"

namespace engine::ui {

ENGINE_DEFINE_TYPE(Camera, "Camera", [](TypeBuilder<Camera>& t) {
    t.Field("orthographicSize", &Camera::orthographicSize)
        .Field("nearClipPlane", &Camera::nearClipPlane)
        .Field("farClipPlane", &Camera::farClipPlane)
        .Field("rect", &Camera::rect)
        .Field("depth", &Camera::depth)
        .Property<Rect>("pixelRect", &Camera::pixelRect)
        .Property<float>("aspect", &Camera::aspect);
})

Vector2 ScreenSize() {
    auto& app = Engine::Current().application();
    return {static_cast<float>(app.screenWidth()), static_cast<float>(app.screenHeight())};
}

Rect Camera::pixelRect() const {
    Vector2 s = ScreenSize();
    return {rect.x * s.x, rect.y * s.y, rect.width * s.x, rect.height * s.y};
}

float Camera::aspect() const {
    Rect r = pixelRect();
    return r.height > 0 ? r.width / r.height : 1.0f;
}

Vector3 Camera::forward() const { return transform()->rotation() * Vector3{0, 0, 1}; }

Vector3 Camera::ScreenToWorldPoint(Vector3 screen) const {
    Rect r = pixelRect();
    float vx = r.width > 0 ? (screen.x - r.x) / r.width : 0.5f;
    float vy = r.height > 0 ? (screen.y - r.y) / r.height : 0.5f;
    // The viewport's 0 to 1 becomes -1 to 1 around the view centre. With an 800 by 600 pixel rect
    // and size 5, the corner (800, 600) gives x = 1 * 5 * 4/3 = 6.67 and y = 5.
    Vector3 local{(vx * 2 - 1) * orthographicSize * aspect(), (vy * 2 - 1) * orthographicSize, screen.z};
    return transform()->position() + transform()->rotation() * local;
}

Vector3 Camera::WorldToScreenPoint(Vector3 world) const {
    Rect r = pixelRect();
    Vector3 local = transform()->rotation().Inverse() * (world - transform()->position());
    float halfWidth = orthographicSize * aspect();
    float vx = halfWidth != 0 ? (local.x / halfWidth + 1) / 2 : 0.5f;
    float vy = orthographicSize != 0 ? (local.y / orthographicSize + 1) / 2 : 0.5f;
    return {r.x + vx * r.width, r.y + vy * r.height, local.z};
}

Ray Camera::ScreenPointToRay(Vector2 screen) const {
    return {ScreenToWorldPoint({screen.x, screen.y, nearClipPlane}), forward()};
}

}  // namespace engine::ui
