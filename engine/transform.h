#pragma once
// Placement in the hierarchy: parent, ordered children, local position, rotation and scale.
// Every scene object has exactly one (a Transform or a subclass such as UiRect).

#include <string_view>
#include <vector>

#include "engine/component.h"
#include "engine/math.h"

namespace engine {

enum class Space { Self, World };

class Transform : public Component {
    ENGINE_TYPE(Transform, Component)
public:
    Transform* parent() const { return parent_; }
    // worldPositionStays keeps the world placement (the usual default); false keeps the local values.
    void SetParent(Transform* parent, bool worldPositionStays = true);

    int childCount() const { return static_cast<int>(children_.size()); }
    Transform* GetChild(int index) const;
    const std::vector<Transform*>& children() const { return children_; }
    int GetSiblingIndex() const;
    void SetSiblingIndex(int index);
    void SetAsFirstSibling() { SetSiblingIndex(0); }
    void SetAsLastSibling();
    // A descendant by name or by a path of names separated by "/".
    Transform* Find(std::string_view path) const;
    bool IsChildOf(const Transform* ancestor) const;
    Transform* root();

    Vector3 localPosition() const { return localPosition_; }
    virtual void SetLocalPosition(Vector3 p) { localPosition_ = p; }
    Quaternion localRotation() const { return localRotation_; }
    void SetLocalRotation(Quaternion q) { localRotation_ = q; }
    Vector3 localEulerAngles() const { return localRotation_.EulerAngles(); }
    void SetLocalEulerAngles(Vector3 e) { localRotation_ = Quaternion::Euler(e); }
    Vector3 localScale() const { return localScale_; }
    void SetLocalScale(Vector3 s) { localScale_ = s; }

    Vector3 position() const;
    void SetPosition(Vector3 p);
    Quaternion rotation() const;
    void SetRotation(Quaternion q);
    Vector3 eulerAngles() const { return rotation().EulerAngles(); }
    void SetEulerAngles(Vector3 e) { SetRotation(Quaternion::Euler(e)); }
    Vector3 lossyScale() const;
    void Rotate(Vector3 eulerDegrees, Space space = Space::Self);
    void Translate(Vector3 delta, Space space = Space::Self);

    Matrix4x4 localToWorldMatrix() const;
    Matrix4x4 worldToLocalMatrix() const { return localToWorldMatrix().Inverse(); }
    Vector3 TransformPoint(Vector3 p) const { return localToWorldMatrix().MultiplyPoint(p); }
    Vector3 InverseTransformPoint(Vector3 p) const { return worldToLocalMatrix().MultiplyPoint(p); }

protected:
    // The local matrix; UI rectangles add their layout offset.
    virtual Matrix4x4 localMatrix() const;
    // Called after the parent changed, and once when the object is made (UI rectangles lay themselves out).
    virtual void OnParentChanged() {}

private:
    friend class SceneObject;
    friend class Engine;
    void Detach();
    Transform* parent_ = nullptr;
    std::vector<Transform*> children_;
    Vector3 localPosition_;
    Quaternion localRotation_;
    Vector3 localScale_ = Vector3::One();
};

}  // namespace engine
