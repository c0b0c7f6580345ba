/*
 * Each override lets the content fitter finish its own step and then copies the size, so the
 * targets get the new size and not the one before.
 */
#include "view/auto_size.h"

namespace view {

ENGINE_DEFINE_TYPE(AutoSize, "AutoSize", [](engine::TypeBuilder<AutoSize>& t) {
    t.Field("targetrects", &AutoSize::targetrects);
    t.Method("SetLayoutHorizontal", &AutoSize::SetLayoutHorizontal);
    t.Method("SetLayoutVertical", &AutoSize::SetLayoutVertical);
})

void AutoSize::Awake() { myrect = engine::Handle<engine::ui::UiRect>(dynamic_cast<engine::ui::UiRect*>(transform())); }

void AutoSize::SetLayoutHorizontal() {
    ContentSizeFitter::SetLayoutHorizontal();
    CopySize();
}

void AutoSize::SetLayoutVertical() {
    ContentSizeFitter::SetLayoutVertical();
    CopySize();
}

void AutoSize::OnRectDimensionsChanged() {
    ContentSizeFitter::OnRectDimensionsChanged();
    CopySize();
}

void AutoSize::CopySize() {
    engine::ui::UiRect* own = myrect.get();
    // Empty until Awake has run, and also when the object's transform is no UiRect.
    if (!own) return;
    for (auto& target : targetrects) {
        engine::ui::UiRect* r = target.get();
        // Ends the whole copy: with {a, empty, b}, b keeps its size.
        if (!r) return;
        r->SetSizeDelta(own->sizeDelta());
    }
}

}  // namespace view
