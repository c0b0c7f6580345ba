/*
 * Lays root canvases out over the screen or a camera's view, and works out which scale, sorting
 * order, fading and locking apply to UI objects. The setters of the canvas and of its scaler end
 * in Canvas::UpdateRootLayout, which reads the factor back through Canvas::scaleFactor, and so
 * from the scaler while that is active. Root status is not stored but found by walking up the
 * parent objects on each call. Canvas groups are evaluated by a similar upward walk at the time of
 * the question.
 */
#include "engine/ui/canvas.h"

#include <cmath>

#include "engine/scene_object.h"
#include "engine/ui/ui_rect.h"
#include "engine/ui/ui_system.h"

namespace engine::ui {

ENGINE_DEFINE_TYPE(Canvas, "Canvas", [](TypeBuilder<Canvas>& t) {
    t.Property<CanvasRenderMode>("renderMode", &Canvas::renderMode, &Canvas::SetRenderMode);
    t.Property<Handle<Camera>>(
        "worldCamera", [](const Canvas& c) { return Handle<Camera>(c.worldCamera()); },
        [](Canvas& c, Handle<Camera> cam) { c.SetWorldCamera(cam.get()); });
    t.Property<float>("planeDistance", &Canvas::planeDistance, &Canvas::SetPlaneDistance);
    // With an active scaler on a root canvas this reads the computed factor, not the value last
    // written: after writing 2 it still reads 1.5 if the scaler works out 1.5.
    t.Property<float>("scaleFactor", &Canvas::scaleFactor, &Canvas::SetScaleFactor);
    t.Field("sortingOrder", &Canvas::sortingOrder);
    t.Field("sortingLayerName", &Canvas::sortingLayerName);
    t.Field("overrideSorting", &Canvas::overrideSorting);
    t.Property<bool>("isRootCanvas", &Canvas::isRootCanvas);
})

ENGINE_DEFINE_TYPE(CanvasScaler, "CanvasScaler", [](TypeBuilder<CanvasScaler>& t) {
    t.Property<ScaleMode>("uiScaleMode", &CanvasScaler::uiScaleMode, &CanvasScaler::SetUiScaleMode);
    t.Property<float>("scaleFactor", &CanvasScaler::scaleFactor, &CanvasScaler::SetScaleFactor);
    t.Property<Vector2>("referenceResolution", &CanvasScaler::referenceResolution,
                        &CanvasScaler::SetReferenceResolution);
    t.Property<ScreenMatchMode>("screenMatchMode", &CanvasScaler::screenMatchMode, &CanvasScaler::SetScreenMatchMode);
    t.Property<float>("matchWidthOrHeight", &CanvasScaler::matchWidthOrHeight, &CanvasScaler::SetMatchWidthOrHeight);
})

ENGINE_DEFINE_TYPE(CanvasGroup, "CanvasGroup", [](TypeBuilder<CanvasGroup>& t) {
    t.Field("alpha", &CanvasGroup::alpha)
        .Field("interactable", &CanvasGroup::interactable)
        .Field("blocksRaycasts", &CanvasGroup::blocksRaycasts)
        .Field("ignoreParentGroups", &CanvasGroup::ignoreParentGroups);
})

// Canvas -----------------------------------------------------------------------------------------------

void Canvas::SetRenderMode(CanvasRenderMode mode) {
    renderMode_ = mode;
    UpdateRootLayout();
}

void Canvas::SetWorldCamera(Camera* camera) {
    worldCamera_ = camera;
    UpdateRootLayout();
}

void Canvas::SetPlaneDistance(float d) {
    planeDistance_ = d;
    UpdateRootLayout();
}

float Canvas::scaleFactor() const {
    auto* scaler = GetComponent<CanvasScaler>();
    // A scaler that is disabled or sits on a nested canvas is passed over, and the canvas's own
    // scaleFactor_ applies.
    if (scaler && scaler->isActiveAndEnabled() && isRootCanvas()) return scaler->ComputeScaleFactor(ScreenSize());
    return scaleFactor_;
}

void Canvas::SetScaleFactor(float f) {
    scaleFactor_ = f > 0 ? f : scaleFactor_;
    UpdateRootLayout();
}

// Walks to the very top and keeps the last match, so the outermost active canvas wins, not the
// nearest. With no active canvas above, the canvas is its own root, even while disabled itself.
Canvas* Canvas::rootCanvas() const {
    Canvas* root = const_cast<Canvas*>(this);
    for (SceneObject* o = sceneObject() ? sceneObject()->parentObject() : nullptr; o; o = o->parentObject())
        if (auto* c = o->GetComponent<Canvas>(); c && c->isActiveAndEnabled()) root = c;
    return root;
}

bool Canvas::isRootCanvas() const { return rootCanvas() == this; }

// The root's mode and camera decide; those set on a nested canvas have no effect. A ScreenCamera
// root without a camera also gives nullptr.
Camera* Canvas::EventCamera() const {
    const Canvas* root = rootCanvas();
    if (root->renderMode_ == CanvasRenderMode::ScreenOverlay) return nullptr;
    return root->worldCamera_.get();
}

int Canvas::EffectiveSortingOrder() const {
    if (overrideSorting || isRootCanvas()) return sortingOrder;
    // Not being a root means that rootCanvas() found an active canvas above, so sceneObject() is
    // not null here and the walk stops at that root at the latest, or earlier at a canvas with
    // overrideSorting.
    for (SceneObject* o = sceneObject()->parentObject(); o; o = o->parentObject())
        if (auto* c = o->GetComponent<Canvas>(); c && c->isActiveAndEnabled())
            if (c->overrideSorting || c->isRootCanvas()) return c->sortingOrder;
    return sortingOrder;
}

void Canvas::OnEnable() {
    UiSystem::Get().AddCanvas(this);
    UpdateRootLayout();
}

void Canvas::OnDisable() { UiSystem::Get().RemoveCanvas(this); }

void Canvas::UpdateRootLayout() {
    UiRect* r = uiRect();
    // Setters may call this at any time; a nested or inactive canvas is left as it is.
    if (!r || !isActiveAndEnabled() || !isRootCanvas()) return;
    float sf = scaleFactor();
    // The factor divides the size below, so zero, negative and NaN values fall back to 1.
    if (!(sf > 0)) sf = 1;
    // ScreenCamera without a live camera is laid out like an overlay.
    Camera* camera = renderMode_ == CanvasRenderMode::ScreenCamera ? worldCamera_.get() : nullptr;
    Rect pixels = camera ? camera->pixelRect() : Rect{0, 0, ScreenSize().x, ScreenSize().y};

    Vector3 position{pixels.x + pixels.width / 2, pixels.y + pixels.height / 2, 0};
    Quaternion rotation = Quaternion::Identity();
    float scale = sf;
    if (camera) {
        // The canvas fills the camera's view at planeDistance.
        Transform* ct = camera->transform();
        rotation = ct->rotation();
        position = ct->position() + rotation * Vector3{0, 0, planeDistance_};
        // Turns canvas units into world units so that the height fills the view. With size 5, 600
        // pixels and a factor of 2, the canvas is 300 units high and the scale is 2 * 2 * 5 / 600
        // = 0.0333, which makes 10 world units, twice the orthographic size.
        scale = pixels.height > 0 ? sf * 2 * camera->orthographicSize / pixels.height : sf;
    }
    Vector2 size{pixels.width / sf, pixels.height / sf};

    // Only what changed is written, so that an unchanged canvas relays nothing out.
    if (r->anchorMin() != Vector2{}) r->SetAnchorMin({});
    if (r->anchorMax() != Vector2{}) r->SetAnchorMax({});
    if (r->pivot() != Vector2{0.5f, 0.5f}) r->SetPivot({0.5f, 0.5f});
    if (r->sizeDelta() != size) r->SetSizeDelta(size);
    // Root canvases ignore the scale of a plain parent transform (the host object may hold the canvas).
    Vector3 parentScale = r->parent() ? r->parent()->lossyScale() : Vector3::One();
    // Dividing by the parent's scale cancels it: a wanted scale of 1 under a parent of 2 is
    // written as 0.5. A zero parent scale can't be cancelled, so the value passes undivided.
    auto over = [](float s, float p) { return p != 0 ? s / p : s; };
    Vector3 local{over(scale, parentScale.x), over(scale, parentScale.y), over(scale, parentScale.z)};
    if (r->localScale() != local) r->SetLocalScale(local);
    if (r->rotation() != rotation) r->SetRotation(rotation);
    if (r->position() != position) r->SetPosition(position);
}

void Canvas::ForceUpdateCanvases() { UiSystem::Get().UpdateCanvases(); }

// CanvasScaler -------------------------------------------------------------------------------------------

void CanvasScaler::SetUiScaleMode(ScaleMode mode) {
    mode_ = mode;
    Apply();
}
void CanvasScaler::SetScaleFactor(float f) {
    if (f > 0) scaleFactor_ = f;
    Apply();
}
void CanvasScaler::SetReferenceResolution(Vector2 r) {
    referenceResolution_ = r;
    Apply();
}
void CanvasScaler::SetScreenMatchMode(ScreenMatchMode m) {
    matchMode_ = m;
    Apply();
}
void CanvasScaler::SetMatchWidthOrHeight(float m) {
    match_ = Clamp01(m);
    Apply();
}

void CanvasScaler::OnEnable() { Apply(); }
void CanvasScaler::OnDisable() { Apply(); }

// Also runs when the scaler is switched on or off, since that changes whether Canvas::scaleFactor
// consults it.
void CanvasScaler::Apply() {
    if (auto* canvas = GetComponent<Canvas>()) canvas->UpdateRootLayout();
}

float CanvasScaler::ComputeScaleFactor(Vector2 screen) const {
    if (mode_ == ScaleMode::ConstantPixelSize) return scaleFactor_;
    // Keeps zero and negative sizes out of the divisions and logarithms below.
    if (referenceResolution_.x <= 0 || referenceResolution_.y <= 0 || screen.x <= 0 || screen.y <= 0) return 1;
    float wide = screen.x / referenceResolution_.x;
    float high = screen.y / referenceResolution_.y;
    switch (matchMode_) {
        // For a 1600 by 600 screen and an 800 by 600 reference the ratios are 2 and 1. Expand
        // takes 1, so the canvas measures 1600 by 600 and never less than the reference; Shrink
        // takes 2, giving 800 by 300, never more than it.
        case ScreenMatchMode::Expand: return std::min(wide, high);
        case ScreenMatchMode::Shrink: return std::max(wide, high);
        case ScreenMatchMode::MatchWidthOrHeight: break;
    }
    // Blended in log space, so that a match of 0.5 treats doubling either side alike.
    float blended = Lerp(std::log2(wide), std::log2(high), match_);
    // With ratios 2 and 1 and a match of 0.5, the logarithms 1 and 0 blend to 0.5 and the factor
    // is 1.41.
    return std::exp2(blended);
}

// CanvasGroup --------------------------------------------------------------------------------------------

namespace {
// Visits the enabled groups from the object upward until f returns false or a group ignores its
// parents. That group itself still counts, as f runs before the flag is tested. Disabled groups
// neither count nor stop the walk.
template <typename F>
void ForEachGroup(const SceneObject* object, F&& f) {
    for (const SceneObject* o = object; o; o = o->parentObject())
        for (auto* g : o->GetComponents<CanvasGroup>()) {
            if (!g->isActiveAndEnabled()) continue;
            if (!f(*g) || g->ignoreParentGroups) return;
        }
}
}  // namespace

float CanvasGroup::EffectiveAlpha(const SceneObject* object) {
    float a = 1;
    ForEachGroup(object, [&](const CanvasGroup& g) {
        a *= g.alpha;
        return true;
    });
    return a;
}

bool CanvasGroup::AllowsInteraction(const SceneObject* object) {
    bool allowed = true;
    // The assignment is also the return value, so the first group that says no ends the walk and
    // its false stays as the answer.
    ForEachGroup(object, [&](const CanvasGroup& g) { return allowed = g.interactable; });
    return allowed;
}

bool CanvasGroup::AllowsRaycasts(const SceneObject* object) {
    bool blocks = true;
    ForEachGroup(object, [&](const CanvasGroup& g) { return blocks = g.blocksRaycasts; });
    return blocks;
}

}  // namespace engine::ui
