#pragma once
// A marquee: a UI rectangle wider (or taller) than its parent moves back and forth inside it at
// AutoMoveSpeedX (AutoMoveSpeedY) local units per second of game time, turning where its edge passes the
// parent's and pausing Wait seconds after each turn. The sign of a speed is its current direction; 0
// switches the axis off, as does a rectangle that fits its parent. Main thread only.

#include "engine/component.h"
#include "engine/type_registry.h"
#include "engine/ui/ui_rect.h"

namespace view {

class TransformAutoMove : public engine::Component {
    ENGINE_TYPE(TransformAutoMove, engine::Component)
public:
    float AutoMoveSpeedX = 100;
    float AutoMoveSpeedY = 100;
    float Wait = 1;
    // Pause left on each axis.
    float Waitx = 0;
    float Waity = 0;
    engine::Handle<engine::ui::UiRect> ParentRectTra;
    engine::Handle<engine::ui::UiRect> rectTransform;

    void Awake() override;
    // Throws when this object or its parent has no UI rectangle.
    void Update() override;

private:
    void Step(int axis, float dt);
};

}  // namespace view
