#pragma once
// Shows a short-lived effect where the user touches or clicks: every frame with exactly one touch on the
// screen, or else in the frame the primary mouse button goes down, an instance of the effect template
// appears at that point of this object's UI rectangle for _effectDuration seconds of game time. Instances
// are children of this object, reused first-in first-out; the pool grows to the most shown at once. The
// pointer is read through the host's UI camera (the Main object's UICamera), and without one only
// PlayEffect shows anything. Main thread only.

#include <deque>

#include "engine/component.h"
#include "engine/content/template.h"
#include "engine/math.h"
#include "engine/type_registry.h"
#include "engine/ui/camera.h"

namespace engine {
class SceneObject;
}

namespace view {

class ClickEffect : public engine::Component {
    ENGINE_TYPE(ClickEffect, engine::Component)
public:
    engine::Handle<engine::Template> _effect;
    float _effectDuration = 0.7f;

    // Shows one effect at position, in this object's local space; needs no camera.
    void PlayEffect(engine::Vector3 position);

    engine::ui::Camera* camera() const { return _camera.get(); }
    // Free instances waiting for reuse.
    size_t cacheCount() const { return _cache.size(); }

    void Awake() override;
    // Throws when a pointer is to be placed and this object has no UI rectangle.
    void Update() override;

private:
    engine::Routine ShowEffect(engine::Vector3 position);
    engine::SceneObject* TakeInstance();
    void StartAtScreenPoint(engine::Vector2 screen);

    engine::Handle<engine::ui::Camera> _camera;
    std::deque<engine::Handle<engine::SceneObject>> _cache;
};

}  // namespace view
