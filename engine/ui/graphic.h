#pragma once
// Graphics: what a canvas draws and what UI raycasts hit. A graphic has a colour, an optional material
// (none means the UI's default material) and takes part in raycasts while raycastTarget is set.
// Selectable transitions tint it without touching its colour. Main thread only.
//
// Sprites and materials are held as engine objects of any kind: the media types they will narrow to
// live outside the UI layer.

#include "engine/math.h"
#include "engine/ui/camera.h"
#include "engine/ui/ui_component.h"

namespace engine::ui {

class Canvas;

class Graphic : public UiComponent {
    ENGINE_TYPE(Graphic, UiComponent)
public:
    Color color = Color::White();
    Handle<Object> material;
    bool raycastTarget = true;

    // The nearest enabled canvas on this object or above it.
    Canvas* canvas() const;

    // Selection-state tints; there is no drawing, so the tint applies at once whatever the duration.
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

class Image : public Graphic {
    ENGINE_TYPE(Image, Graphic)
public:
    Handle<Object> sprite;
    ImageType type = ImageType::Simple;
    bool preserveAspect = false;
    float fillAmount() const { return fillAmount_; }
    void SetFillAmount(float v) { fillAmount_ = Clamp01(v); }

private:
    float fillAmount_ = 1;
};

}  // namespace engine::ui
