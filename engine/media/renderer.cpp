/*
 * Registers the renderer and particle types, keeps the list of sorting layers and makes
 * per-renderer materials. Renderer::material() puts its copy in place of the shared handle, so
 * sharedMaterial() returns that copy afterwards. The layer functions work on one list that holds
 * "Default" at all times, which the name lookup relies on.
 */
#include "engine/media/renderer.h"

#include <algorithm>

#include "engine/scene_object.h"

namespace engine {

ENGINE_DEFINE_TYPE(Renderer, "Renderer", [](TypeBuilder<Renderer>& t) {
    t.Field("sortingLayerName", &Renderer::sortingLayerName).Field("sortingOrder", &Renderer::sortingOrder);
    t.Property<Handle<Material>>(
        "sharedMaterial", [](const Renderer& r) { return Handle<Material>(r.sharedMaterial()); },
        [](Renderer& r, Handle<Material> m) { r.SetSharedMaterial(m.get()); });
    // Reading makes the per-renderer copy, so templates set the shared material only.
    FieldInfo material;
    material.name = "material";
    material.kind = ValueKind::Object;
    material.objectType = &Material::StaticType();
    material.serialized = false;
    material.get = [](const Object& o) {
        // The cast is needed because this read may create a copy and change the renderer.
        return Value(Handle<Object>(const_cast<Renderer&>(static_cast<const Renderer&>(o)).material()));
    };
    material.set = [](Object& o, const Value& v) {
        static_cast<Renderer&>(o).SetMaterial(ValueTraits<Handle<Material>>::From(v).get());
    };
    t.Custom(std::move(material));
})

ENGINE_DEFINE_TYPE(SpriteRenderer, "SpriteRenderer", [](TypeBuilder<SpriteRenderer>& t) {
    t.Property<Handle<Sprite>>(
        "sprite", [](const SpriteRenderer& r) { return Handle<Sprite>(r.sprite()); },
        [](SpriteRenderer& r, Handle<Sprite> s) { r.SetSprite(s.get()); });
    t.Field("color", &SpriteRenderer::color).Field("flipX", &SpriteRenderer::flipX).Field("flipY", &SpriteRenderer::flipY);
})

ENGINE_DEFINE_TYPE(ParticleSystemRenderer, "ParticleSystemRenderer", [](TypeBuilder<ParticleSystemRenderer>&) {})

ENGINE_DEFINE_TYPE(ParticleSystem, "ParticleSystem", [](TypeBuilder<ParticleSystem>& t) {
    t.Property<Handle<ParticleSystemRenderer>>(
        "renderer", [](const ParticleSystem& p) { return Handle<ParticleSystemRenderer>(p.renderer()); });
})

namespace {
std::vector<std::string>& Layers() {
    static std::vector<std::string> layers{"Default"};
    return layers;
}
}  // namespace

void SortingLayer::SetLayers(std::vector<std::string> names) {
    // {"Back", "UI"} becomes {"Default", "Back", "UI"}, while a list that already names "Default"
    // keeps its order.
    if (std::find(names.begin(), names.end(), "Default") == names.end()) names.insert(names.begin(), "Default");
    Layers() = std::move(names);
}

const std::vector<std::string>& SortingLayer::layers() { return Layers(); }

int SortingLayer::GetLayerValueFromName(std::string_view name) {
    const auto& layers = Layers();
    auto it = std::find(layers.begin(), layers.end(), name);
    // This second search finds an entry, so the result is a valid index even for an unknown name.
    if (it == layers.end()) it = std::find(layers.begin(), layers.end(), "Default");
    return static_cast<int>(it - layers.begin());
}

// Checks against every copy made so far, not just the latest, so setting an earlier one back does
// not copy it again. With no material set, none matches and a default one is made.
Material* Renderer::material() {
    Material* shared = sharedMaterial_.get();
    for (auto& own : instances_)
        if (own.get() == shared) return shared;
    auto copy = shared ? shared->Copy() : std::make_unique<Material>("Sprites/Default");
    // "Stone" becomes "Stone (Instance)".
    copy->SetName((shared ? shared->name() : std::string("Sprites-Default")) + " (Instance)");
    instances_.push_back(std::move(copy));
    sharedMaterial_ = Handle<Material>(instances_.back().get());
    return instances_.back().get();
}

void ParticleSystem::Awake() {
    if (!renderer()) sceneObject()->AddComponent<ParticleSystemRenderer>();
}

}  // namespace engine
