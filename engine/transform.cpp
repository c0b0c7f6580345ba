/*
 * Keeps the transform tree and converts between local and world values. Only local position,
 * rotation and scale are stored; world values are computed on demand by walking up parent_, so a
 * change to a parent shows in its descendants without any update. A transform is listed either in
 * its parent's children_ or, through its object, in the roots_ of a scene, and Detach and
 * SetParent keep those lists and the back pointers in step. The order of either list is the
 * sibling order.
 */
#include "engine/transform.h"

#include <algorithm>

#include "engine/engine.h"

namespace engine {

ENGINE_DEFINE_TYPE(Transform, "Transform", [](TypeBuilder<Transform>& t) {
    t.Property<Vector3>("localPosition", &Transform::localPosition, &Transform::SetLocalPosition);
    t.Property<Vector3>("localEulerAngles", &Transform::localEulerAngles, &Transform::SetLocalEulerAngles);
    t.Property<Vector3>("localScale", &Transform::localScale, &Transform::SetLocalScale);
    // The world position is for scripts: templates place objects by their local values.
    FieldInfo position;
    position.name = "position";
    position.kind = ValueKind::Vector3;
    position.serialized = false;
    position.get = [](const Object& o) { return Value(static_cast<const Transform&>(o).position()); };
    position.set = [](Object& o, const Value& v) { static_cast<Transform&>(o).SetPosition(v.AsVector3()); };
    t.Custom(std::move(position));
    t.Property<Transform*>("parent", &Transform::parent);
    t.Property<int32_t>("childCount", &Transform::childCount);
    // This form leaves the world-position argument to the method's default; the next one lets
    // scripts pass it.
    t.Method("SetParent", [](Transform& self, Transform* parent) { self.SetParent(parent); });
    t.Method("SetParent", &Transform::SetParent);
    t.Method("GetChild", &Transform::GetChild);
    t.Method("Find", [](const Transform& self, const std::string& path) { return self.Find(path); });
    t.Method("GetSiblingIndex", &Transform::GetSiblingIndex);
    t.Method("SetSiblingIndex", &Transform::SetSiblingIndex);
})

Transform* Transform::GetChild(int index) const {
    if (index < 0 || index >= childCount()) return nullptr;
    return children_[static_cast<size_t>(index)];
}

int Transform::GetSiblingIndex() const {
    const auto& siblings = parent_ ? parent_->children_ : std::vector<Transform*>{};
    if (parent_) {
        auto it = std::find(siblings.begin(), siblings.end(), this);
        return static_cast<int>(it - siblings.begin());
    }
    if (Scene* scene = sceneObject()->scene()) {
        auto& roots = scene->roots_;
        auto it = std::find(roots.begin(), roots.end(), sceneObject());
        return static_cast<int>(it - roots.begin());
    }
    return 0;
}

void Transform::SetSiblingIndex(int index) {
    auto move = [&](auto& list, auto* item) {
        auto it = std::find(list.begin(), list.end(), item);
        if (it == list.end()) return;
        list.erase(it);
        // The index counts positions after the removal: moving A to 2 in [A, B, C, D] leaves [B,
        // C, D] and then gives [B, C, A, D].
        size_t at = static_cast<size_t>(std::clamp(index, 0, static_cast<int>(list.size())));
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), item);
    };
    if (parent_)
        move(parent_->children_, this);
    else if (Scene* scene = sceneObject()->scene())
        move(scene->roots_, sceneObject());
}

// The large index is clamped to the end of the list.
void Transform::SetAsLastSibling() { SetSiblingIndex(1 << 30); }

// Each path part is matched against direct children only, and the first child with that name is
// taken without trying later ones of the same name. Empty parts are skipped, so "/Panel//Title"
// equals "Panel/Title", and an empty path returns this transform.
Transform* Transform::Find(std::string_view path) const {
    const Transform* at = this;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (part.empty()) continue;
        const Transform* next = nullptr;
        for (Transform* c : at->children_)
            if (c->sceneObject()->name() == part) {
                next = c;
                break;
            }
        if (!next) return nullptr;
        at = next;
    }
    return const_cast<Transform*>(at);
}

// A transform counts as its own child here, which is how SetParent also refuses to parent an
// object to itself.
bool Transform::IsChildOf(const Transform* ancestor) const {
    for (const Transform* t = this; t; t = t->parent_)
        if (t == ancestor) return true;
    return false;
}

Transform* Transform::root() {
    Transform* t = this;
    while (t->parent_) t = t->parent_;
    return t;
}

void Transform::Detach() {
    if (parent_) {
        auto& siblings = parent_->children_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
        parent_ = nullptr;
    } else if (Scene* scene = sceneObject()->scene_) {
        auto& roots = scene->roots_;
        roots.erase(std::remove(roots.begin(), roots.end(), sceneObject()), roots.end());
        sceneObject()->scene_ = nullptr;
    }
}

void Transform::SetParent(Transform* parent, bool worldPositionStays) {
    // Leaves the sibling order alone too; a real change of parent puts the transform last among
    // its new siblings.
    if (parent == parent_) return;
    if (parent && parent->IsChildOf(this)) return;  // would make a cycle
    Vector3 worldPos;
    Quaternion worldRot;
    Vector3 worldScale;
    if (worldPositionStays) {
        worldPos = position();
        worldRot = rotation();
        worldScale = lossyScale();
    }
    // Read before Detach, which cuts the link to the root or clears scene_. A child that becomes a
    // root thus stays in its scene.
    Scene* scene = sceneObject()->scene();
    Detach();
    if (parent) {
        parent_ = parent;
        parent->children_.push_back(this);
    } else {
        Scene* target = scene ? scene : &Engine::Current().activeScene();
        target->roots_.push_back(sceneObject());
        sceneObject()->scene_ = target;
    }
    if (worldPositionStays) {
        SetPosition(worldPos);
        SetRotation(worldRot);
        Vector3 ps = parent_ ? parent_->lossyScale() : Vector3::One();
        // Undoes the parent's scale per axis: world scale 3 under a parent scale of 2 gives local
        // 1.5. A zero parent scale cannot be undone, so the world value is kept as it is.
        auto div = [](float a, float b) { return b == 0 ? a : a / b; };
        localScale_ = {div(worldScale.x, ps.x), div(worldScale.y, ps.y), div(worldScale.z, ps.z)};
    }
    OnParentChanged();
    // Has to follow the relinking, because the effective active state depends on the new
    // ancestors.
    sceneObject()->RefreshActive();
}

Matrix4x4 Transform::localMatrix() const { return Matrix4x4::TRS(localPosition_, localRotation_, localScale_); }

Matrix4x4 Transform::localToWorldMatrix() const {
    Matrix4x4 m = localMatrix();
    // Parents multiply from the left, so a point goes through the innermost local matrix first and
    // the root's last.
    for (const Transform* p = parent_; p; p = p->parent_) m = p->localMatrix() * m;
    return m;
}

Vector3 Transform::position() const { return localToWorldMatrix().MultiplyPoint({0, 0, 0}); }

void Transform::SetPosition(Vector3 p) {
    if (!parent_) {
        // A root's local matrix may carry a layout offset (UI rectangles): solve through it.
        Vector3 current = position();
        SetLocalPosition(localPosition_ + (p - current));
        return;
    }
    Vector3 local = parent_->worldToLocalMatrix().MultiplyPoint(p);
    Vector3 current = parent_->worldToLocalMatrix().MultiplyPoint(position());
    // Adds a difference in parent space, so an offset in the local matrix cancels out. With the
    // parent at x = 10, localPosition 2 and an offset of 1, the world x is 13; for a target of 20,
    // local is 10 and current is 3, so localPosition becomes 9.
    SetLocalPosition(localPosition_ + (local - current));
}

Quaternion Transform::rotation() const {
    Quaternion q = localRotation_;
    for (const Transform* p = parent_; p; p = p->parent_) q = p->localRotation_ * q;
    return q;
}

void Transform::SetRotation(Quaternion q) {
    // World rotation is the parent's times the local one, so the parent's inverse goes on the
    // left.
    localRotation_ = parent_ ? parent_->rotation().Inverse() * q : q;
}

// Multiplies scales axis by axis and ignores rotation, so the result is approximate when a rotated
// child sits under a non-uniformly scaled parent.
Vector3 Transform::lossyScale() const {
    Vector3 s = localScale_;
    for (const Transform* p = parent_; p; p = p->parent_) s = Vector3::Scale(s, p->localScale_);
    return s;
}

// Multiplying on the right turns about the transform's own axes, on the left about the world axes.
void Transform::Rotate(Vector3 e, Space space) {
    Quaternion q = Quaternion::Euler(e);
    if (space == Space::Self)
        localRotation_ = localRotation_ * q;
    else
        SetRotation(q * rotation());
}

// In local space delta is rotated but not scaled: a delta of length 1 moves one world unit even
// under a parent scaled by 2.
void Transform::Translate(Vector3 delta, Space space) {
    if (space == Space::World)
        SetPosition(position() + delta);
    else
        SetPosition(position() + rotation() * delta);
}

}  // namespace engine
