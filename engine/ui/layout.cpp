/*
 * Computes the sizes that the sources on a rectangle report and runs the rebuild that applies
 * them. A change climbs from its rectangle to the layout root, which is queued with the UiSystem;
 * a rebuild then walks the tree below that root twice, once per axis. On each axis the sizes are
 * gathered from the children up and applied from the parent down. Only components that are active
 * and enabled take part, and they are looked up afresh at every step, so there is no cached list
 * to keep current.
 */
#include "engine/ui/layout.h"

#include <algorithm>
#include <climits>

#include "engine/scene_object.h"
#include "engine/ui/ui_rect.h"
#include "engine/ui/ui_system.h"

namespace engine::ui {

ENGINE_DEFINE_TYPE(LayoutElement, "LayoutElement", [](TypeBuilder<LayoutElement>& t) {
    t.Property<bool>("ignoreLayout", &LayoutElement::ignoreLayout, &LayoutElement::SetIgnoreLayout);
    t.Property<float>("minWidth", &LayoutElement::minWidth, &LayoutElement::SetMinWidth);
    t.Property<float>("minHeight", &LayoutElement::minHeight, &LayoutElement::SetMinHeight);
    t.Property<float>("preferredWidth", &LayoutElement::preferredWidth, &LayoutElement::SetPreferredWidth);
    t.Property<float>("preferredHeight", &LayoutElement::preferredHeight, &LayoutElement::SetPreferredHeight);
    t.Property<float>("flexibleWidth", &LayoutElement::flexibleWidth, &LayoutElement::SetFlexibleWidth);
    t.Property<float>("flexibleHeight", &LayoutElement::flexibleHeight, &LayoutElement::SetFlexibleHeight);
    t.Property<int32_t>("layoutPriority", &LayoutElement::layoutPriority, &LayoutElement::SetLayoutPriority);
})

void LayoutElement::OnEnable() { SetDirty(); }
// A disabled element no longer overrides its object's sizes, so the layout has to be worked out
// again without it.
void LayoutElement::OnDisable() { SetDirty(); }

void LayoutElement::SetDirty() {
    if (UiRect* r = uiRect()) MarkLayoutForRebuild(*r);
}

namespace {

// Sources and controllers are interfaces beside the component base, so each component is tested
// with a cross cast. The result keeps component order.
template <typename T>
std::vector<T*> EnabledOf(const UiRect& rect) {
    std::vector<T*> out;
    if (SceneObject* o = rect.sceneObject())
        for (auto& c : o->components())
            if (auto* t = dynamic_cast<T*>(c.get()); t && c->isActiveAndEnabled()) out.push_back(t);
    return out;
}

// Of the sources with an opinion (not negative), the highest priority decides, and among those the largest.
template <typename F>
float LayoutProperty(const UiRect& rect, F get, float fallback) {
    float value = fallback;
    int priority = INT_MIN;
    for (LayoutSource* source : EnabledOf<LayoutSource>(rect)) {
        float v = get(*source);
        // Skipped before the priorities are compared, so an unset value does not hide a lower
        // source. With a text reporting 80 at priority 0 and an element at priority 1, an element
        // value of 50 gives 50, and one of -1 leaves 80.
        if (v < 0) continue;
        int p = source->layoutPriority();
        if (p > priority) {
            priority = p;
            value = v;
        } else if (p == priority && v > value) {
            value = v;
        }
    }
    return value;
}

std::vector<UiRect*> ActiveChildRects(const UiRect& rect) {
    std::vector<UiRect*> out;
    for (Transform* t : rect.children())
        if (auto* r = dynamic_cast<UiRect*>(t); r && r->sceneObject()->activeInHierarchy()) out.push_back(r);
    return out;
}

// Children come first, because a group's own sizes are summed from what its children report.
void Calculate(UiRect& rect, int axis) {
    for (UiRect* child : ActiveChildRects(rect)) Calculate(*child, axis);
    for (LayoutSource* source : EnabledOf<LayoutSource>(rect)) {
        if (axis == 0)
            source->CalculateLayoutInputHorizontal();
        else
            source->CalculateLayoutInputVertical();
    }
}

// The parent comes first, because a child can only divide its space among its own children once
// its size is set.
void Control(UiRect& rect, int axis) {
    auto controllers = EnabledOf<LayoutController>(rect);
    // The rectangle's own size first, then what it does to its children.
    std::stable_partition(controllers.begin(), controllers.end(),
                          [](LayoutController* c) { return dynamic_cast<LayoutSelfController*>(c) != nullptr; });
    for (LayoutController* c : controllers) {
        if (axis == 0)
            c->SetLayoutHorizontal();
        else
            c->SetLayoutVertical();
    }
    for (UiRect* child : ActiveChildRects(rect)) Control(*child, axis);
}

}  // namespace

float GetMinSize(const UiRect& rect, int axis) {
    return LayoutProperty(rect, [axis](const LayoutSource& s) { return axis == 0 ? s.minWidth() : s.minHeight(); }, 0);
}

// A minimum of 60 with a preferred size of 40 gives 60, so callers can rely on preferred not being
// below minimum.
float GetPreferredSize(const UiRect& rect, int axis) {
    float preferred = LayoutProperty(
        rect, [axis](const LayoutSource& s) { return axis == 0 ? s.preferredWidth() : s.preferredHeight(); }, 0);
    return std::max(GetMinSize(rect, axis), preferred);
}

float GetFlexibleSize(const UiRect& rect, int axis) {
    return LayoutProperty(rect, [axis](const LayoutSource& s) { return axis == 0 ? s.flexibleWidth() : s.flexibleHeight(); },
                          0);
}

bool IsIgnoredByLayout(const UiRect& rect) {
    for (LayoutElement* e : EnabledOf<LayoutElement>(rect))
        if (e->ignoreLayout()) return true;
    return false;
}

void MarkLayoutForRebuild(UiRect& rect) {
    UiRect* root = &rect;
    // Climbs only while the direct parent carries an enabled group; the first parent without one
    // ends the layout, even if there are groups further up.
    for (UiRect* p = rect.parentRect(); p && !EnabledOf<LayoutGroupController>(*p).empty(); p = p->parentRect()) root = p;
    // With no group above and no controller on the rectangle itself, there is nothing that would
    // act on the change.
    if (root == &rect && EnabledOf<LayoutController>(rect).empty()) return;
    UiSystem::Get().MarkLayoutForRebuild(root);
}

void RebuildLayoutImmediate(UiRect& rect) {
    UiSystem& ui = UiSystem::Get();
    ui.BeginLayoutRebuild();
    // The destructor ends the rebuild on every way out of the function, exceptions included.
    struct End {
        UiSystem& ui;
        ~End() { ui.EndLayoutRebuild(); }
    } end{ui};
    // The horizontal axis is finished for the whole tree before the vertical one starts, so
    // heights can depend on settled widths, as the flexible grid's do.
    for (int axis = 0; axis < 2; ++axis) {
        Calculate(rect, axis);
        Control(rect, axis);
    }
}

}  // namespace engine::ui
