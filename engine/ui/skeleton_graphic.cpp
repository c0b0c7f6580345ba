/*
 * Exposes the embedded player's settings as properties of the graphic and advances that player by
 * the frame's delta time on every Update. The player holds the data, so the accessors forward to
 * it and the graphic keeps no copy that could fall out of step.
 */
#include "engine/ui/skeleton_graphic.h"

#include "engine/engine.h"

namespace engine::ui {

ENGINE_DEFINE_TYPE(SkeletonGraphic, "SkeletonGraphic", [](TypeBuilder<SkeletonGraphic>& t) {
    t.Property<Handle<SkeletonData>>("skeletonDataAsset", [](const SkeletonGraphic& s) { return s.player.skeletonData; },
                                     [](SkeletonGraphic& s, Handle<SkeletonData> v) { s.player.skeletonData = v; });
    t.Property<std::string>("startingAnimation", [](const SkeletonGraphic& s) { return s.player.startingAnimation; },
                            [](SkeletonGraphic& s, std::string v) { s.player.startingAnimation = std::move(v); });
    t.Property<bool>("startingLoop", [](const SkeletonGraphic& s) { return s.player.startingLoop; },
                     [](SkeletonGraphic& s, bool v) { s.player.startingLoop = v; });
    t.Property<float>("timeScale", [](const SkeletonGraphic& s) { return s.player.timeScale; },
                      [](SkeletonGraphic& s, float v) { s.player.timeScale = v; });
    // Registered without a setter. The cast is needed because state() is not const, while a
    // property getter receives a const object.
    t.Property<Handle<Object>>("AnimationState", [](const SkeletonGraphic& s) {
        return Handle<Object>(const_cast<SkeletonGraphic&>(s).state());
    });
})

void SkeletonGraphic::Update() { player.Update(GetTime().deltaTime()); }

}  // namespace engine::ui
