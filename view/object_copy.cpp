/*
 * Copies a scene object tree in two passes. Build creates the objects, transforms and components
 * and notes which copy belongs to which original; Fill then writes the serialized fields, with
 * Remap turning references into the tree towards the copies. The passes cannot be merged, because
 * a field may refer to an object that the walk creates only later.
 */
#include "view/object_copy.h"

#include <exception>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/component.h"
#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/transform.h"
#include "engine/type_registry.h"
#include "engine/value.h"

namespace view {

namespace {

using engine::Object;
using engine::SceneObject;
using engine::Value;

struct Copier {
    // Original object -> its copy, for objects, transforms and components of the subtree.
    std::unordered_map<const Object*, Object*> copies;
    // In creation order: an object's transform, then its other components, then its children.
    std::vector<std::pair<const Object*, Object*>> toFill;

    // Returns the copy inactive; the caller sets its active flag, which is the recursion for a
    // child and CopyObject for the root.
    SceneObject* Build(const SceneObject& original, engine::Transform* parent) {
        std::unique_ptr<engine::Transform> transform;
        const engine::TypeInfo* ttype = original.transform()->GetType();
        // Created from the original's own type, so a UI rectangle stays a UI rectangle. Ownership
        // passes from made to transform.
        if (auto made = ttype->Create()) transform.reset(static_cast<engine::Transform*>(made.release()));
        SceneObject* copy = SceneObject::Create(original.name(), parent, std::move(transform));
        copy->SetActive(false);
        copy->tag = original.tag;
        copy->layer = original.layer;
        copies[&original] = copy;
        copies[original.transform()] = copy->transform();
        toFill.emplace_back(original.transform(), copy->transform());
        for (auto& c : original.components()) {
            // The transform came with the object above; adding it again would copy it twice.
            if (c.get() == original.transform()) continue;
            engine::Component* made = c->GetType()->AddTo(*copy);
            // A component that cannot be added gets no entry in copies, so references to it keep
            // pointing at the original.
            if (!made) continue;
            made->SetEnabled(c->enabled());
            copies[c.get()] = made;
            toFill.emplace_back(c.get(), made);
        }
        engine::Transform* t = original.transform();
        for (int i = 0; i < t->childCount(); ++i) {
            SceneObject* child = t->GetChild(i)->sceneObject();
            SceneObject* childCopy = Build(*child, copy->transform());
            // The parent copy is still inactive here, so a child flagged active does not wake
            // before Fill has run.
            childCopy->SetActive(child->activeSelf());
        }
        return copy;
    }

    // Leaves a reference that is not in copies as it is and rebuilds lists and maps so that nested
    // references are found; map keys stay unchanged. If B is in the tree and X is not, the list
    // [B, X] becomes [copy of B, X].
    Value Remap(const Value& v) const {
        switch (v.kind()) {
        case engine::ValueKind::Object: {
            auto it = copies.find(v.AsObject());
            return it == copies.end() ? v : Value(engine::Handle<Object>(it->second));
        }
        case engine::ValueKind::List: {
            Value::List out;
            for (const auto& e : v.AsList()) out.push_back(Remap(e));
            return Value(std::move(out));
        }
        case engine::ValueKind::Map: {
            Value::Map out;
            for (const auto& [k, e] : v.AsMap()) out.emplace_back(k, Remap(e));
            return Value(std::move(out));
        }
        default:
            return v;
        }
    }

    void Fill(const Object& original, Object& copy) const {
        // Base fields first, as a template sets a transform's placement before a rectangle's anchors.
        std::vector<const engine::TypeInfo*> chain;
        // The walk goes from the derived type to its base, and inserting at the front turns it
        // round, so the root type's fields come first.
        for (const engine::TypeInfo* t = original.GetType(); t; t = t->base()) chain.insert(chain.begin(), t);
        for (const engine::TypeInfo* t : chain) {
            for (const auto& f : t->ownFields()) {
                if (!f.serialized || f.readOnly || !f.get || !f.set) continue;
                // Caught per field, so one value that is refused costs only that field and the
                // copy goes on.
                try {
                    f.set(copy, Remap(f.get(original)));
                } catch (const std::exception& e) {
                    engine::LogWarning("copy of {}: the field {} was not copied ({})", original.name(), f.name, e.what());
                }
            }
        }
    }
};

}  // namespace

SceneObject* CopyObject(const SceneObject& original, engine::Transform* parent) {
    Copier copier;
    SceneObject* copy = copier.Build(original, parent);
    for (auto& [from, to] : copier.toFill) copier.Fill(*from, *to);
    copy->SetActive(original.activeSelf());
    return copy;
}

}  // namespace view
