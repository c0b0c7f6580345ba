#pragma once
// Canvases hold the UI. A root canvas lays its own rectangle out to cover the screen: drawn over the
// screen (world units are pixels), or in front of a UI camera at planeDistance. Its rectangle measures
// the screen divided by the scale factor, which a canvas scaler on the same object can derive from a
// reference resolution. Canvas groups fade and lock whole subtrees. Main thread only.

#include <string>

#include "engine/ui/camera.h"
#include "engine/ui/ui_component.h"

namespace engine::ui {

enum class CanvasRenderMode { ScreenOverlay, ScreenCamera };

class Canvas : public UiComponent {
    ENGINE_TYPE(Canvas, UiComponent)
public:
    CanvasRenderMode renderMode() const { return renderMode_; }
    void SetRenderMode(CanvasRenderMode mode);
    Camera* worldCamera() const { return worldCamera_.get(); }
    void SetWorldCamera(Camera* camera);
    float planeDistance() const { return planeDistance_; }
    void SetPlaneDistance(float d);
    // Used when no canvas scaler is on the object.
    float scaleFactor() const;
    void SetScaleFactor(float f);

    int sortingOrder = 0;
    std::string sortingLayerName = "Default";
    // A nested canvas sorts on its own only with this set; otherwise it draws with its parent canvas.
    bool overrideSorting = false;

    bool isRootCanvas() const;
    Canvas* rootCanvas() const;
    // The camera that events on this canvas are seen through: nullptr when drawn over the screen.
    Camera* EventCamera() const;
    // The sorting order that raycasts compare: its own with overrideSorting or as a root, else the parent's.
    int EffectiveSortingOrder() const;

    // Places and sizes a root canvas for the current screen (also done every frame).
    void UpdateRootLayout();
    // Every enabled canvas of the current engine, then the layouts that are marked for rebuilding.
    static void ForceUpdateCanvases();

    void OnEnable() override;
    void OnDisable() override;

private:
    CanvasRenderMode renderMode_ = CanvasRenderMode::ScreenOverlay;
    Handle<Camera> worldCamera_;
    float planeDistance_ = 100;
    float scaleFactor_ = 1;
};

enum class ScaleMode { ConstantPixelSize, ScaleWithScreenSize };
enum class ScreenMatchMode { MatchWidthOrHeight, Expand, Shrink };

class CanvasScaler : public UiComponent {
    ENGINE_TYPE(CanvasScaler, UiComponent)
public:
    ScaleMode uiScaleMode() const { return mode_; }
    void SetUiScaleMode(ScaleMode mode);
    // ConstantPixelSize.
    float scaleFactor() const { return scaleFactor_; }
    void SetScaleFactor(float f);
    // ScaleWithScreenSize.
    Vector2 referenceResolution() const { return referenceResolution_; }
    void SetReferenceResolution(Vector2 r);
    ScreenMatchMode screenMatchMode() const { return matchMode_; }
    void SetScreenMatchMode(ScreenMatchMode m);
    // 0 matches the width, 1 the height, values between blend them.
    float matchWidthOrHeight() const { return match_; }
    void SetMatchWidthOrHeight(float m);

    float ComputeScaleFactor(Vector2 screen) const;

    void OnEnable() override;
    void OnDisable() override;

private:
    void Apply();
    ScaleMode mode_ = ScaleMode::ConstantPixelSize;
    float scaleFactor_ = 1;
    Vector2 referenceResolution_{800, 600};
    ScreenMatchMode matchMode_ = ScreenMatchMode::MatchWidthOrHeight;
    float match_ = 0;
};

class CanvasGroup : public UiComponent {
    ENGINE_TYPE(CanvasGroup, UiComponent)
public:
    float alpha = 1;
    bool interactable = true;
    bool blocksRaycasts = true;
    // Stops the walk up to groups further up.
    bool ignoreParentGroups = false;

    // Over the object and its ancestors, up to a group that ignores its parents.
    static float EffectiveAlpha(const SceneObject* object);
    static bool AllowsInteraction(const SceneObject* object);
    // False when a group on the way up has blocksRaycasts off.
    static bool AllowsRaycasts(const SceneObject* object);
};

}  // namespace engine::ui
