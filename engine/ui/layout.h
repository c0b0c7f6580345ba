#pragma once
// The layout system. Sources report the sizes an element wants (text, images, layout groups, layout
// elements); controllers set sizes (layout groups size their children, fitters size their own
// rectangle). A rebuild first asks the sources along the horizontal axis from the leaves up and lets the
// controllers act from the root down, then does the same vertically. Changes mark their layout root for
// a rebuild at the next canvas update; RebuildLayoutImmediate does it at once. Main thread only.

#include "engine/ui/ui_component.h"

namespace engine::ui {

class UiRect;

// Negative values mean "no opinion".
class LayoutSource {
public:
    virtual ~LayoutSource() = default;
    virtual void CalculateLayoutInputHorizontal() {}
    virtual void CalculateLayoutInputVertical() {}
    virtual float minWidth() const { return 0; }
    virtual float preferredWidth() const { return 0; }
    virtual float flexibleWidth() const { return -1; }
    virtual float minHeight() const { return 0; }
    virtual float preferredHeight() const { return 0; }
    virtual float flexibleHeight() const { return -1; }
    // Of several sources on one object, those with the highest priority decide.
    virtual int layoutPriority() const { return 0; }
};

class LayoutController {
public:
    virtual ~LayoutController() = default;
    virtual void SetLayoutHorizontal() = 0;
    virtual void SetLayoutVertical() = 0;
};

// A controller of its own rectangle; it acts before the other controllers of its object.
class LayoutSelfController : public LayoutController {};
// A controller of its children's rectangles (layout groups); a layout's root is the top-most rectangle
// above a change whose parents all carry one.
class LayoutGroupController : public LayoutController {};

// Overrides the sizes the other sources of its object report, or takes the object out of layout.
class LayoutElement : public UiComponent, public LayoutSource {
    ENGINE_TYPE(LayoutElement, UiComponent)
public:
    bool ignoreLayout() const { return ignoreLayout_; }
    void SetIgnoreLayout(bool v) { Set(ignoreLayout_, v); }
    float minWidth() const override { return minWidth_; }
    void SetMinWidth(float v) { Set(minWidth_, v); }
    float minHeight() const override { return minHeight_; }
    void SetMinHeight(float v) { Set(minHeight_, v); }
    float preferredWidth() const override { return preferredWidth_; }
    void SetPreferredWidth(float v) { Set(preferredWidth_, v); }
    float preferredHeight() const override { return preferredHeight_; }
    void SetPreferredHeight(float v) { Set(preferredHeight_, v); }
    float flexibleWidth() const override { return flexibleWidth_; }
    void SetFlexibleWidth(float v) { Set(flexibleWidth_, v); }
    float flexibleHeight() const override { return flexibleHeight_; }
    void SetFlexibleHeight(float v) { Set(flexibleHeight_, v); }
    int layoutPriority() const override { return layoutPriority_; }
    void SetLayoutPriority(int v) { Set(layoutPriority_, v); }

    void OnEnable() override;
    void OnDisable() override;

private:
    template <typename V>
    void Set(V& field, V value) {
        if (field == value) return;
        field = value;
        SetDirty();
    }
    void SetDirty();
    bool ignoreLayout_ = false;
    float minWidth_ = -1, minHeight_ = -1, preferredWidth_ = -1, preferredHeight_ = -1;
    float flexibleWidth_ = -1, flexibleHeight_ = -1;
    int layoutPriority_ = 1;
};

// What the sources of a rectangle's object report, along axis 0 (horizontal) or 1 (vertical).
float GetMinSize(const UiRect& rect, int axis);
float GetPreferredSize(const UiRect& rect, int axis);  // never below the minimum
float GetFlexibleSize(const UiRect& rect, int axis);
// An enabled layout element on the object asks to be left out of layout.
bool IsIgnoredByLayout(const UiRect& rect);

// Queues the layout that contains rect (up through parents that are layout groups).
void MarkLayoutForRebuild(UiRect& rect);
// Lays out rect and what it controls now.
void RebuildLayoutImmediate(UiRect& rect);

}  // namespace engine::ui
