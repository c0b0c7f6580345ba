/*
 * Works out a graphic's final colour and whether a screen point hits it, walking up the object
 * hierarchy for the canvas and the masks. Colour, tint and group alpha are stored apart and
 * multiplied on request, so changing one leaves the others intact. Enabling, disabling or a new
 * sprite marks the layout for rebuilding.
 */
#include "engine/ui/graphic.h"

#include "engine/scene_object.h"
#include "engine/ui/canvas.h"
#include "engine/ui/layout.h"
#include "engine/ui/raycast.h"
#include "engine/ui/screen_geometry.h"
#include "engine/ui/ui_rect.h"

namespace engine::ui {

ENGINE_DEFINE_TYPE(Graphic, "Graphic", [](TypeBuilder<Graphic>& t) {
    t.Field("color", &Graphic::color).Field("material", &Graphic::material).Field("raycastTarget", &Graphic::raycastTarget);
    t.Property<Handle<Canvas>>("canvas", [](const Graphic& g) { return Handle<Canvas>(g.canvas()); });
    t.Method("CrossFadeColor", &Graphic::CrossFadeColor);
    t.Method("CrossFadeAlpha", &Graphic::CrossFadeAlpha);
})

ENGINE_DEFINE_TYPE(Image, "Image", [](TypeBuilder<Image>& t) {
    t.Property<Handle<Sprite>>(
        "sprite", [](const Image& i) { return Handle<Sprite>(i.sprite()); },
        [](Image& i, Handle<Sprite> s) { i.SetSprite(s.get()); });
    t.Field("type", &Image::type).Field("preserveAspect", &Image::preserveAspect);
    t.Property<float>("fillAmount", &Image::fillAmount, &Image::SetFillAmount);
    t.Method("SetNativeSize", &Image::SetNativeSize);
})

Canvas* Graphic::canvas() const {
    // A disabled canvas is passed over, and the search goes on above it.
    for (SceneObject* o = sceneObject(); o; o = o->parentObject())
        for (Canvas* c : o->GetComponents<Canvas>())
            if (c->isActiveAndEnabled()) return c;
    return nullptr;
}

void Graphic::CrossFadeColor(Color target, float duration, bool ignoreTimeScale, bool useAlpha) {
    // Without useAlpha the tint keeps its present alpha, so an earlier CrossFadeAlpha survives a
    // change of colour.
    tint_ = {target.r, target.g, target.b, useAlpha ? target.a : tint_.a};
}

void Graphic::CrossFadeAlpha(float alpha, float duration, bool ignoreTimeScale) { tint_.a = alpha; }

Color Graphic::EffectiveColor() const {
    float groupAlpha = CanvasGroup::EffectiveAlpha(sceneObject());
    // Groups affect only the alpha: 0.8 in the colour, 0.5 in the tint and 0.5 from the groups
    // give 0.2.
    return {color.r * tint_.r, color.g * tint_.g, color.b * tint_.b, color.a * tint_.a * groupAlpha};
}

bool Graphic::Raycast(Vector2 screen, const Camera* eventCamera) const {
    UiRect* r = uiRect();
    if (!r || !RectangleContainsScreenPoint(*r, screen, eventCamera)) return false;
    // The walk starts at the graphic's own object, so a mask there clips it too. A single enabled
    // mask that does not contain the point rules out the hit.
    for (SceneObject* o = sceneObject(); o; o = o->parentObject())
        for (RectMask2D* mask : o->GetComponents<RectMask2D>())
            if (mask->isActiveAndEnabled() && !mask->Contains(screen, eventCamera)) return false;
    return true;
}

void Graphic::OnEnable() { SetLayoutDirty(); }
void Graphic::OnDisable() { SetLayoutDirty(); }

void Graphic::SetLayoutDirty() {
    if (UiRect* r = uiRect()) MarkLayoutForRebuild(*r);
}

// Image -----------------------------------------------------------------------------------------------

void Image::SetSprite(Sprite* sprite) {
    // Setting the same sprite again causes no layout rebuild.
    if (sprite_.get() == sprite) return;
    sprite_ = Handle<Sprite>(sprite);
    SetLayoutDirty();
}

Vector2 Image::SpriteSize() const {
    Sprite* s = sprite_.get();
    // Written as a negation so that NaN is rejected along with zero and negative values before the
    // division.
    if (!s || !(s->pixelsPerUnit() > 0)) return {};
    // A 200 x 100 sprite at 200 pixels per unit gives 100 x 50.
    return s->rect().size() * (100.0f / s->pixelsPerUnit());
}

void Image::SetNativeSize() {
    UiRect* r = uiRect();
    // Without a sprite the size would be (0, 0), so the rectangle is left alone.
    if (!r || !sprite_) return;
    Vector2 size = SpriteSize();
    r->SetSizeWithCurrentAnchors(Axis::Horizontal, size.x);
    r->SetSizeWithCurrentAnchors(Axis::Vertical, size.y);
}

}  // namespace engine::ui
