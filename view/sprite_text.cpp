/*
 * Start finds what sorts the object and what sorts its parent, reads the layer and order the
 * parent is drawn with, then writes them to the object with the order raised by one (5 becomes 6).
 * The two sides are independent, so a canvas can follow a renderer and the reverse.
 */
#include "view/sprite_text.h"

#include <stdexcept>
#include <string>

#include "engine/media/renderer.h"
#include "engine/scene_object.h"
#include "engine/ui/canvas.h"

namespace view {

ENGINE_DEFINE_TYPE(SpriteText, "SpriteText", [](engine::TypeBuilder<SpriteText>&) {})

namespace {

struct Sorting {
    engine::Renderer* renderer = nullptr;
    engine::ui::Canvas* canvas = nullptr;
    explicit operator bool() const { return renderer || canvas; }
};

// A renderer wins; a canvas is looked up only when there is none. A null object gives an empty
// result, which Start turns into an exception.
Sorting SortingOf(engine::SceneObject* object) {
    Sorting s;
    if (!object) return s;
    s.renderer = object->GetComponent<engine::Renderer>();
    if (!s.renderer) s.canvas = object->GetComponent<engine::ui::Canvas>();
    return s;
}

// The canvas whose layer and order a canvas is drawn with: itself when it sorts on its own.
const engine::ui::Canvas& DrawnWith(const engine::ui::Canvas& canvas) {
    if (canvas.overrideSorting || canvas.isRootCanvas()) return canvas;
    // Canvases that are inactive, disabled or themselves drawn with an ancestor are passed over on
    // the way up.
    for (engine::SceneObject* o = canvas.sceneObject()->parentObject(); o; o = o->parentObject())
        if (auto* c = o->GetComponent<engine::ui::Canvas>(); c && c->isActiveAndEnabled())
            if (c->overrideSorting || c->isRootCanvas()) return *c;
    return canvas;
}

}  // namespace

void SpriteText::Start() {
    Sorting own = SortingOf(sceneObject());
    Sorting parent = SortingOf(sceneObject()->parentObject());
    // Both are checked before anything is written, so a throw leaves the object's sorting as it
    // was.
    if (!own || !parent)
        throw std::runtime_error("SpriteText " + sceneObject()->name() +
                                 ": needs a renderer or canvas on its object and on its parent");
    std::string layer;
    int order = 0;
    if (parent.renderer) {
        layer = parent.renderer->sortingLayerName;
        order = parent.renderer->sortingOrder;
    } else {
        const engine::ui::Canvas& drawn = DrawnWith(*parent.canvas);
        layer = drawn.sortingLayerName;
        order = drawn.sortingOrder;
    }
    if (own.renderer) {
        own.renderer->sortingLayerName = layer;
        own.renderer->sortingOrder = order + 1;
    } else {
        own.canvas->overrideSorting = true;
        own.canvas->sortingLayerName = layer;
        own.canvas->sortingOrder = order + 1;
    }
}

}  // namespace view
