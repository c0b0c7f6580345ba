#pragma once
// A copy of a scene object with its whole subtree: the transform, every component with its serialized
// fields, and the children, as a view's item templates are copied. A field that refers to an object of
// the copied subtree refers to its copy. The copy is built inactive and switched to the original's
// active flag once filled, so Awake and OnEnable see filled fields. Main thread only.

namespace engine {
class SceneObject;
class Transform;
}  // namespace engine

namespace view {

// A new object under parent (a root when nullptr), keeping its local placement.
engine::SceneObject* CopyObject(const engine::SceneObject& original, engine::Transform* parent);

}  // namespace view
