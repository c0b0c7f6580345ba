#pragma once
// A material: a name, the name of its shader and a main colour. Effects make modified copies.
// Main thread only.

#include <memory>
#include <string>

#include "engine/math.h"
#include "engine/object.h"
#include "engine/type_registry.h"

namespace engine {

class Material : public Object {
    ENGINE_TYPE(Material, Object)
public:
    Material() = default;
    explicit Material(std::string shader) : shaderName(std::move(shader)) {}

    // A new material with the same name, shader and colour.
    std::unique_ptr<Material> Copy() const;

    std::string shaderName;
    Color color = Color::White();
};

}  // namespace engine
