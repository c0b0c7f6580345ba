/*
 * Exposes a material's shader name and colour to the type registry, and duplicates a material into
 * an object the caller owns.
 */
#include "engine/media/material.h"

namespace engine {

ENGINE_DEFINE_TYPE(Material, "Material", [](TypeBuilder<Material>& t) {
    t.Field("shaderName", &Material::shaderName);
    t.Field("color", &Material::color);
})

std::unique_ptr<Material> Material::Copy() const {
    auto m = std::make_unique<Material>(shaderName);
    m->SetName(name());
    m->color = color;
    return m;
}

}  // namespace engine
