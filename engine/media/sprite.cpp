/*
 * Registers the three sprite types with their readable properties, builds sprites, and looks them
 * up. The atlas and the rich-text asset both pass lookups to a SpriteSet, which shares ownership
 * of its sprites and hands out plain pointers.
 */
#include "engine/media/sprite.h"

namespace engine {

ENGINE_DEFINE_TYPE(Sprite, "Sprite", [](TypeBuilder<Sprite>& t) {
    t.Property<Rect>("rect", &Sprite::rect);
    t.Property<Vector2>("pivot", &Sprite::pivot);
    t.Property<float>("pixelsPerUnit", &Sprite::pixelsPerUnit);
    t.Property<Handle<Texture>>("texture", [](const Sprite& s) { return Handle<Texture>(s.texture()); });
})

ENGINE_DEFINE_TYPE(SpriteAtlas, "SpriteAtlas", [](TypeBuilder<SpriteAtlas>& t) {
    t.Property<int32_t>("spriteCount", &SpriteAtlas::spriteCount);
})

ENGINE_DEFINE_TYPE(SpriteAsset, "SpriteAsset", [](TypeBuilder<SpriteAsset>& t) {
    t.Property<int32_t>("spriteCount", &SpriteAsset::spriteCount);
})

std::unique_ptr<Sprite> Sprite::Create(std::shared_ptr<Texture> texture, Rect rect, Vector2 pivot,
                                       float pixelsPerUnit) {
    auto s = std::make_unique<Sprite>();
    s->texture_ = std::move(texture);
    s->rect_ = rect;
    s->pivot_ = pivot;
    s->pixelsPerUnit_ = pixelsPerUnit;
    return s;
}

// Searches in the order of Add, so the first of several sprites with the same name wins.
Sprite* SpriteSet::Find(std::string_view name) const {
    for (auto& s : sprites_)
        if (s->name() == name) return s.get();
    return nullptr;
}

Sprite* SpriteSet::At(int index) const {
    // Tested before the cast below, which would turn a negative index into a huge size_t.
    if (index < 0 || index >= count()) return nullptr;
    return sprites_[static_cast<size_t>(index)].get();
}

}  // namespace engine
