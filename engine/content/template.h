#pragma once
// Templates: JSON trees of scene objects that instantiate into the scene. Main thread only.
//
//   { "name": "Panel", "active": true,
//     "transform": { "type": "UiRect", "fields": { "sizeDelta": [200, 80] } },
//     "components": [ { "type": "Button", "enabled": true,
//                       "fields": { "target": { "$component": { "object": "Label", "type": "Text" } } } } ],
//     "children": [ { "name": "Label", "components": [ { "type": "Text", "fields": { "text": "OK" } } ] } ] }
//
// "transform" is optional (a plain Transform); its "type" must be a registered Transform type. Components
// are registered component types; "fields" sets registered fields, in the order given. Field values:
// numbers, texts, booleans; [x, y], [x, y, z], [r, g, b, a] or "#RRGGBB[AA]", [x, y, width, height] for
// vectors, colours and rectangles; lists; objects as ordered maps; and references:
//   {"$object": "A/B"}                                 an object of the template by path below the root
//                                                      ("" is the root); a component-typed field gets
//                                                      that object's component of the field's type
//   {"$component": {"object": "A/B", "type": "Text"}}  a component of an object of the template
//   {"$asset": "Assets/UI/bg.png"}                     an asset by address key
// Unknown types, fields or paths are errors naming the template and the path, found when it is parsed.
// Instantiation builds the whole tree inactive, fills every field, then activates it, so Awake and
// OnEnable see filled fields; if a field cannot be set, nothing is left behind.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/object.h"
#include "engine/type_registry.h"

namespace engine {

class SceneObject;
class Transform;

class TemplateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The object of the asset at key that has the type (any type when nullptr), or nullptr.
using AssetResolver = std::function<Object*(const std::string& key, const TypeInfo* type)>;

class Template : public Object {
    ENGINE_TYPE(Template, Object)
public:
    Template();
    ~Template() override;

    // Parses and checks the whole template; throws TemplateError. origin names it in messages.
    static std::unique_ptr<Template> Parse(std::string_view json, const std::string& origin,
                                           const AssetResolver& assets);
    // The keys of every {"$asset": key} in a template, in order of first appearance; throws
    // TemplateError on malformed JSON.
    static std::vector<std::string> AssetKeys(std::string_view json, const std::string& origin);

    // A new instance as a child of parent (a root of the active scene when nullptr). With
    // worldPositionStays the template's placement is kept in world space, else it is the local one.
    // Throws TemplateError when a field cannot be set; no object is left behind then.
    SceneObject* Instantiate(Transform* parent = nullptr, bool worldPositionStays = false) const;

    const std::string& origin() const;
    size_t objectCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace engine
