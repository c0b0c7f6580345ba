#pragma once
// Sprites: a rectangle of a texture with a pivot and a scale; sprite atlases (sprites by name) and the
// inline-sprite assets of rich text (a named, ordered set of sprites). Main thread only.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math.h"
#include "engine/media/texture.h"

namespace engine {

class Sprite : public Object {
    ENGINE_TYPE(Sprite, Object)
public:
    Sprite() = default;
    // pivot is relative to the rectangle: (0.5, 0.5) is its centre.
    static std::unique_ptr<Sprite> Create(std::shared_ptr<Texture> texture, Rect rect, Vector2 pivot = {0.5f, 0.5f},
                                          float pixelsPerUnit = 100.0f);

    Texture* texture() const { return texture_.get(); }
    const std::shared_ptr<Texture>& sharedTexture() const { return texture_; }
    Rect rect() const { return rect_; }
    Vector2 pivot() const { return pivot_; }  // relative, 0..1
    float pixelsPerUnit() const { return pixelsPerUnit_; }
    // Sliced drawing keeps these edges unscaled: left, bottom, right, top, in texture pixels.
    Vector4 border() const { return border_; }
    void SetBorder(Vector4 border) { border_ = border; }

private:
    std::shared_ptr<Texture> texture_;  // a sprite keeps its texture alive
    Rect rect_;
    Vector2 pivot_{0.5f, 0.5f};
    float pixelsPerUnit_ = 100.0f;
    Vector4 border_;
};

// An ordered list of sprites, found by name or position.
class SpriteSet {
public:
    void Add(std::shared_ptr<Sprite> sprite) { sprites_.push_back(std::move(sprite)); }
    Sprite* Find(std::string_view name) const;
    Sprite* At(int index) const;
    int count() const { return static_cast<int>(sprites_.size()); }
    const std::vector<std::shared_ptr<Sprite>>& all() const { return sprites_; }

private:
    std::vector<std::shared_ptr<Sprite>> sprites_;
};

class SpriteAtlas : public Object {
    ENGINE_TYPE(SpriteAtlas, Object)
public:
    Sprite* GetSprite(std::string_view name) const { return sprites.Find(name); }
    int spriteCount() const { return sprites.count(); }
    SpriteSet sprites;
};

// The sprites that rich text shows inline, by name or by index.
class SpriteAsset : public Object {
    ENGINE_TYPE(SpriteAsset, Object)
public:
    Sprite* GetSprite(std::string_view name) const { return sprites.Find(name); }
    Sprite* GetSprite(int index) const { return sprites.At(index); }
    int spriteCount() const { return sprites.count(); }
    SpriteSet sprites;
};

}  // namespace engine
