/*
 * Awake caches the two rectangles, and Update runs one independent step per axis, which skips an
 * axis that is off or fits, sits out a pause, or else turns if past a limit and moves. The speed
 * fields carry the direction between frames.
 */
#include "view/transform_auto_move.h"

#include <cmath>
#include <stdexcept>

#include "engine/engine.h"
#include "engine/scene_object.h"

namespace view {

ENGINE_DEFINE_TYPE(TransformAutoMove, "TransformAutoMove", [](engine::TypeBuilder<TransformAutoMove>& t) {
    t.Field("AutoMoveSpeedX", &TransformAutoMove::AutoMoveSpeedX)
        .Field("AutoMoveSpeedY", &TransformAutoMove::AutoMoveSpeedY)
        .Field("Wait", &TransformAutoMove::Wait);
})

void TransformAutoMove::Awake() {
    engine::Transform* parent = transform()->parent();
    // A parent that is missing or not a UI rectangle leaves the handle empty, and Update then
    // throws. Later reparenting is not followed.
    ParentRectTra = engine::Handle<engine::ui::UiRect>(parent ? dynamic_cast<engine::ui::UiRect*>(parent) : nullptr);
    rectTransform = engine::Handle<engine::ui::UiRect>(dynamic_cast<engine::ui::UiRect*>(transform()));
}

void TransformAutoMove::Update() {
    if (!ParentRectTra || !rectTransform)
        throw std::runtime_error("TransformAutoMove " + sceneObject()->name() +
                                 ": needs a UI rectangle on its object and on its parent");
    const float dt = engine::Engine::Current().time().deltaTime();
    Step(0, dt);
    Step(1, dt);
}

void TransformAutoMove::Step(int axis, float dt) {
    float& speed = axis == 0 ? AutoMoveSpeedX : AutoMoveSpeedY;
    float& wait = axis == 0 ? Waitx : Waity;
    const engine::Rect own = rectTransform->rect();
    const engine::Rect parent = ParentRectTra->rect();
    const double size = axis == 0 ? own.width : own.height;
    const double parentSize = axis == 0 ? parent.width : parent.height;
    if (speed == 0 || !(size > parentSize)) return;
    if (wait > 0) {
        wait -= dt;
        return;
    }
    const double pivot = axis == 0 ? rectTransform->pivot().x : rectTransform->pivot().y;
    // Where the near edges meet and where the far edges meet, for a parent pivoted at its centre.
    const double max = (pivot - 0.5) * parentSize + (size - parentSize) * pivot;
    // With a parent 100 wide, a rectangle 300 wide and pivot 0.5, max is 100 and min is -100; with
    // pivot 0 they are -50 and -250.
    const double min = (pivot - 0.5) * parentSize + (size - parentSize) * (pivot - 1);
    engine::Vector3 position = rectTransform->localPosition();
    float& at = axis == 0 ? position.x : position.y;
    // A turn still moves once before the pause: at speed 100 and dt 0.02, position 101 with max
    // 100 goes to 99 and waits there. Setting the sign through fabs, not flipping it, keeps the
    // direction right if that step ends outside.
    if (at > max) {
        wait = Wait;
        speed = -std::fabs(speed);
    } else if (at < min) {
        wait = Wait;
        speed = std::fabs(speed);
    }
    at += speed * dt;
    rectTransform->SetLocalPosition(position);
}

}  // namespace view
