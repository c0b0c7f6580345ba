#pragma once
// Renderers: components drawn in the world, ordered by sorting layer, then by sorting order within a layer
// (the higher order drawn later, in front). A renderer without a material draws with the default one;
// asking for its own material makes a per-renderer copy of the shared one on first access, which it keeps
// using until another material is set. Main thread only.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/component.h"
#include "engine/math.h"
#include "engine/media/material.h"
#include "engine/media/sprite.h"

namespace engine {

// The sorting layers in drawing order ("Default" unless set otherwise). Names not in the list sort as
// "Default". Process-wide; main thread only.
class SortingLayer {
public:
    static void SetLayers(std::vector<std::string> names);
    static const std::vector<std::string>& layers();
    // The position of the layer in drawing order.
    static int GetLayerValueFromName(std::string_view name);
};

class Renderer : public Component {
    ENGINE_TYPE(Renderer, Component)
public:
    std::string sortingLayerName = "Default";
    int sortingOrder = 0;

    // None means the default material.
    Material* sharedMaterial() const { return sharedMaterial_.get(); }
    void SetSharedMaterial(Material* material) { sharedMaterial_ = Handle<Material>(material); }
    // This renderer's own copy of its material, made from the shared one (or the default) the first time
    // it is asked for while a material that is not its own is set.
    Material* material();
    void SetMaterial(Material* material) { SetSharedMaterial(material); }

private:
    Handle<Material> sharedMaterial_;
    // Every copy made stays alive with the renderer: code may hold one and set it back later.
    std::vector<std::unique_ptr<Material>> instances_;
};

class SpriteRenderer : public Renderer {
    ENGINE_TYPE(SpriteRenderer, Renderer)
public:
    Sprite* sprite() const { return sprite_.get(); }
    void SetSprite(Sprite* sprite) { sprite_ = Handle<Sprite>(sprite); }
    Color color = Color::White();
    bool flipX = false;
    bool flipY = false;

private:
    Handle<Sprite> sprite_;
};

// What a particle system is drawn with; particles themselves are not simulated on this host.
class ParticleSystemRenderer : public Renderer {
    ENGINE_TYPE(ParticleSystemRenderer, Renderer)
};

// A particle system: its renderer (added with it when its object has none) carries the sorting that
// places the effect in front of or behind the UI around it.
class ParticleSystem : public Component {
    ENGINE_TYPE(ParticleSystem, Component)
public:
    ParticleSystemRenderer* renderer() const { return GetComponent<ParticleSystemRenderer>(); }

    void Awake() override;
};

}  // namespace engine
