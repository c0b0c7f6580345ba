#pragma once
// A skeleton drawn as a UI element: a graphic (colour, material) that plays skeleton data like the scene
// component does, advanced by the frame in game time. Main thread only.

#include "engine/media/skeleton.h"
#include "engine/ui/graphic.h"

namespace engine::ui {

class SkeletonGraphic : public Graphic {
    ENGINE_TYPE(SkeletonGraphic, Graphic)
public:
    SkeletonPlayer player;
    AnimationState* state() { return player.state(); }

protected:
    void Awake() override { player.Awake(); }
    void Update() override;
};

}  // namespace engine::ui
