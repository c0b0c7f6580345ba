/*
 * Builds tweens from a getter and a setter that capture a handle to the component, not a
 * reference. A tween that outlives its component therefore reads a zero or default value and
 * writes nothing.
 */
#include "engine/ui/ui_tweens.h"

namespace engine::ui {

Tween* AnchorPos(UiRect& rect, Vector2 end, float duration) {
    Handle<UiRect> h(&rect);
    auto* t = Tweens::Current().ToValue<Vector2>(
        [h] { return h ? h->anchoredPosition() : Vector2{}; },
        [h](Vector2 v) {
            // Goes through the setter, so each step relayouts the rectangle and updates its local
            // position.
            if (UiRect* r = h.get()) r->SetAnchoredPosition(v);
        },
        end, duration);
    t->SetTarget(&rect);
    return t;
}

Tween* ColorTo(Graphic& graphic, Color end, float duration) {
    Handle<Graphic> h(&graphic);
    auto* t = Tweens::Current().ToValue<Color>(
        [h] { return h ? h->color : Color{}; },
        [h](Color c) {
            // Writes the whole colour, alpha included, so with a Fade running on the same graphic
            // the later write of a step decides the alpha.
            if (Graphic* g = h.get()) g->color = c;
        },
        end, duration);
    t->SetTarget(&graphic);
    return t;
}

Tween* Fade(Graphic& graphic, float alpha, float duration) {
    Handle<Graphic> h(&graphic);
    auto* t = Tweens::Current().To(
        [h] { return h ? h->color.a : 0.0f; },
        [h](float a) {
            if (Graphic* g = h.get()) g->color.a = a;
        },
        alpha, duration);
    t->SetTarget(&graphic);
    return t;
}

Tween* Fade(CanvasGroup& group, float alpha, float duration) {
    Handle<CanvasGroup> h(&group);
    auto* t = Tweens::Current().To(
        [h] { return h ? h->alpha : 0.0f; },
        [h](float a) {
            if (CanvasGroup* g = h.get()) g->alpha = a;
        },
        alpha, duration);
    t->SetTarget(&group);
    return t;
}

}  // namespace engine::ui
