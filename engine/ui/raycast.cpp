/*
 * Finds the graphics under a screen point by walking the subtree of each enabled root canvas,
 * filtering, and then sorting what is left. Every candidate gets a running number in walk order,
 * which later serves as its depth and as the last sort key. The sort keys that the public result
 * does not carry travel beside it in Hit and are dropped at the end.
 */
#include "engine/ui/raycast.h"

#include <algorithm>
#include <tuple>

#include "engine/scene_object.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/screen_geometry.h"
#include "engine/ui/ui_rect.h"
#include "engine/ui/ui_system.h"

namespace engine::ui {

ENGINE_DEFINE_TYPE(RectMask2D, "RectMask2D", [](TypeBuilder<RectMask2D>&) {})

bool RectMask2D::Contains(Vector2 screen, const Camera* eventCamera) const {
    // A mask without a rectangle clips nothing, so each point counts as inside.
    UiRect* r = uiRect();
    return !r || RectangleContainsScreenPoint(*r, screen, eventCamera);
}

namespace {

struct Hit {
    RaycastResult result;
    bool overlay;
    float cameraDepth;
};

}  // namespace

std::vector<RaycastResult> RaycastGraphics(Vector2 screen) {
    std::vector<Hit> hits;
    int order = 0;
    for (Canvas* root : UiSystem::Get().Canvases()) {
        // Nested canvases are skipped because the walk below their root already reaches their
        // graphics; taking them too would report hits twice.
        if (!root->isActiveAndEnabled() || !root->isRootCanvas()) continue;
        std::vector<SceneObject*> objects;
        root->sceneObject()->CollectSubtree(objects, false);
        for (SceneObject* o : objects) {
            for (Graphic* g : o->GetComponents<Graphic>()) {
                // Counted before the filters and never reset between canvases, so depths are
                // unique but may have gaps: if the second of three graphics is no target, the
                // others get 1 and 3.
                ++order;
                if (!g->isActiveAndEnabled() || !g->raycastTarget) continue;
                Canvas* canvas = g->canvas();
                if (!canvas) continue;
                Camera* camera = canvas->EventCamera();
                if (!g->Raycast(screen, camera)) continue;
                if (!CanvasGroup::AllowsRaycasts(o)) continue;
                Hit h;
                h.result.object = Handle<SceneObject>(o);
                h.result.camera = Handle<Camera>(camera);
                h.result.screenPosition = screen;
                Vector3 world;
                // A graphic without a rectangle, or whose plane the ray misses, is still a hit; it
                // only keeps the default world position and distance.
                if (UiRect* r = g->uiRect(); r && ScreenPointToWorldPointInRectangle(*r, screen, camera, world)) {
                    h.result.worldPosition = world;
                    // Distance is measured along the camera's forward axis, not along the ray:
                    // camera at z = -10 looking along +z, hit at z = 5, gives 15.
                    h.result.distance = camera ? Vector3::Dot(world - camera->transform()->position(), camera->forward())
                                               : 0.0f;
                }
                h.result.sortingOrder = canvas->EffectiveSortingOrder();
                h.result.depth = order;
                h.overlay = camera == nullptr;
                h.cameraDepth = camera ? camera->depth : 0.0f;
                hits.push_back(std::move(h));
            }
        }
    }
    // Compared left to right with the greater key first, so an overlay canvas of order 0 still
    // comes before a camera canvas of order 10.
    auto key = [](const Hit& h) {
        return std::make_tuple(h.overlay, h.cameraDepth, h.result.sortingOrder, h.result.depth);
    };
    std::stable_sort(hits.begin(), hits.end(), [&](const Hit& a, const Hit& b) { return key(a) > key(b); });
    std::vector<RaycastResult> out;
    out.reserve(hits.size());
    for (auto& h : hits) out.push_back(std::move(h.result));
    return out;
}

}  // namespace engine::ui
