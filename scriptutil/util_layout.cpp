// Transform values from plain numbers, activity of children, layout rebuilds and renderer sorting for the
// scripts.
#include <vector>

#include "engine/media/renderer.h"
#include "engine/scene_object.h"
#include "engine/ui/canvas.h"
#include "engine/ui/content_size_fitter.h"
#include "engine/ui/layout.h"
#include "engine/ui/ui_rect.h"
#include "scriptutil/util.h"

namespace scriptutil {

using engine::Quaternion;
using engine::Vector2;
using engine::Vector3;

void Util::SetPosition(engine::Transform& Tra, float x, float y, float z) { Tra.SetPosition({x, y, z}); }

void Util::SetlocalPosition(engine::Transform& Tra, float x, float y, float z) { Tra.SetLocalPosition({x, y, z}); }

void Util::SetlocalScale(engine::Transform& Tra, float x, float y, float z) { Tra.SetLocalScale({x, y, z}); }

// The numbers are Euler angles, turned into a quaternion here, and not quaternion components.
void Util::SetlocalRotation(engine::Transform& Tra, float x, float y, float z) {
    Tra.SetLocalRotation(Quaternion::Euler({x, y, z}));
}

void Util::Setrotation(engine::Transform& Tra, float x, float y, float z) {
    Tra.SetRotation(Quaternion::Euler({x, y, z}));
}

// Hands the angles to Rotate in the given space, where SetlocalRotation and Setrotation set a new
// rotation outright.
void Util::SetRotate(engine::Transform& Tra, float x, float y, float z, engine::Space Type) {
    Tra.Rotate({x, y, z}, Type);
}

void Util::SetsizeDelta(engine::ui::UiRect& RectTra, float x, float y) { RectTra.SetSizeDelta({x, y}); }

void Util::SetanchoredPosition(engine::ui::UiRect& RectTra, float x, float y) {
    RectTra.SetAnchoredPosition({x, y});
}

// y is the size along the chosen axis, so it is a width when isVertical is false.
void Util::SetSizeWithCurrentAnchors(engine::ui::UiRect& trans, float y, bool isVertical) {
    trans.SetSizeWithCurrentAnchors(isVertical ? engine::ui::Axis::Vertical : engine::ui::Axis::Horizontal, y);
}

void Util::ShowHideObjchild(engine::Transform& tra, bool flag) {
    // A child's OnEnable or OnDisable may reorder or remove siblings: walk the children as they were.
    std::vector<engine::Handle<engine::Transform>> children(tra.children().begin(), tra.children().end());
    for (auto& child : children) {
        // A child destroyed by an earlier sibling's callback leaves an empty handle in the copy.
        if (!child) continue;
        engine::SceneObject* object = child->sceneObject();
        // Children already in the wanted state are skipped. Only direct children are switched;
        // deeper objects keep their own flag.
        if (object->activeSelf() != flag) object->SetActive(flag);
    }
}

// A null object is accepted and ignored, and SetActive is called only for a real change.
void Util::SafeSetGameObjectActive(engine::SceneObject* obj, bool active) {
    if (obj && obj->activeSelf() != active) obj->SetActive(active);
}

// Rebuilds the rectangle of each fitter found first and the object's own last, so that the final
// pass works with the sizes the fitters have set.
void Util::RefreshContentSizeFitter(engine::SceneObject& Obj) {
    for (engine::ui::ContentSizeFitter* fitter : Obj.GetComponentsInChildren<engine::ui::ContentSizeFitter>(true)) {
        if (engine::ui::UiRect* rect = fitter->uiRect()) engine::ui::RebuildLayoutImmediate(*rect);
    }
    // An object without a UI rectangle has no layout of its own to rebuild.
    if (auto* rect = dynamic_cast<engine::ui::UiRect*>(Obj.transform())) engine::ui::RebuildLayoutImmediate(*rect);
}

// Does nothing for a null object or one without a fitter, and otherwise sets the layout along one
// axis only.
void Util::SetContentSizeFitter(engine::SceneObject* go, bool isVertical) {
    if (!go) return;
    auto* fitter = go->GetComponent<engine::ui::ContentSizeFitter>();
    if (!fitter) return;
    if (isVertical) fitter->SetLayoutVertical();
    else fitter->SetLayoutHorizontal();
}

// Builds a square around a cell position with its corner on whole coordinates. For (4, 4) and size
// 2 the corner is (3, 3). With size 3 the centre moves to (3.5, 4.5), so half the side, 1.5, leads
// to the corner (2, 3).
engine::Rect Util::GetCalcRect(int32_t x, int32_t y, int32_t size) {
    const float side = static_cast<float>(size);
    Vector2 centre{static_cast<float>(x), static_cast<float>(y)};
    if (size & 1) centre = centre + Vector2{-0.5f, 0.5f};
    return engine::Rect{centre.x - side / 2, centre.y - side / 2, side, side};
}

// Walks the whole subtree and appends to ps without clearing it. Children come before their
// parent, and each object gives at most one renderer.
void Util::GetAllRender(engine::Transform& trans, std::vector<engine::Renderer*>& ps) {
    for (engine::Transform* child : trans.children()) GetAllRender(*child, ps);
    if (auto* r = trans.sceneObject()->GetComponent<engine::Renderer>()) ps.push_back(r);
}

// Brings the renderers below the canvas, and one on its own object, into the canvas's sorting
// layer.
void Util::SetParticle(engine::ui::Canvas& mainCanvas) {
    std::vector<engine::Renderer*> renderers;
    GetAllRender(*mainCanvas.transform(), renderers);
    for (engine::Renderer* r : renderers) {
        r->sortingLayerName = mainCanvas.sortingLayerName;
        // Orders up to 100 count as relative to the canvas: 5 under a canvas of order 200 becomes
        // 205. Higher orders are kept as they are, so a second call leaves that 205 alone.
        if (r->sortingOrder <= 100) r->sortingOrder += mainCanvas.sortingOrder;
    }
}

}  // namespace scriptutil
