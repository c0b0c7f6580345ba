#pragma once
// Graphics: what a canvas draws and what UI raycasts hit. A graphic has a colour, an optional material
// (none means the UI's default material) and takes part in raycasts while raycastTarget is set.
// Selectable transitions tint it without touching its colour. An image reports its sprite's size as its
// preferred size to the layout. Main thread only.

#include "engine/math.h"
#include "engine/media/material.h"
#include "engine/media/sprite.h"
#include "engine/ui/camera.h"
#include "engine/ui/layout.h"
#include "engine/ui/ui_component.h"

namespace engine::ui {

class Canvas;

class Graphic : public UiComponent {
    ENGINE_TYPE(Graphic, UiComponent)
public:
    Color color = Color::White();
    Handle<Material> material;
    bool raycastTarget = true;

    // The nearest enabled canvas on this object or above it.
    Canvas* canvas() const;

    // Selection-state tints; no fade is played, the tint applies at once whatever the duration.
    Color tint() const { return tint_; }
    void CrossFadeColor(Color target, float duration, bool ignoreTimeScale, bool useAlpha);
    void CrossFadeAlpha(float alpha, float duration, bool ignoreTimeScale);
    // Colour times tint, with the alpha of the canvas groups above.
    Color EffectiveColor() const;

    // Whether the screen point hits this graphic's rectangle, inside every RectMask2D above it, seen
    // through the canvas's event camera.
    virtual bool Raycast(Vector2 screen, const Camera* eventCamera) const;

    void OnEnable() override;
    void OnDisable() override;

protected:
    // Its size may have changed: the layout around it is rebuilt.
    void SetLayoutDirty();

private:
    Color tint_ = Color::White();
};

enum class ImageType { Simple, Sliced, Tiled, Filled };

class Image : public Graphic, public LayoutSource {
    ENGINE_TYPE(Image, Graphic)
public:
    Sprite* sprite() const { return sprite_.get(); }
    void SetSprite(Sprite* sprite);
    ImageType type = ImageType::Simple;
    bool preserveAspect = false;
    float fillAmount() const { return fillAmount_; }
    void SetFillAmount(float v) { fillAmount_ = Clamp01(v); }

    // The sprite's size in pixels at 100 pixels per unit; (0, 0) without a sprite.
    Vector2 SpriteSize() const;
    // Sizes the rectangle to the sprite.
    void SetNativeSize();
    float preferredWidth() const override { return SpriteSize().x; }
    float preferredHeight() const override { return SpriteSize().y; }

private:
    Handle<Sprite> sprite_;
    float fillAmount_ = 1;
};

}  // namespace engine::ui
