/*
 * Registers UiComponent and finds its rectangle by a dynamic cast, which needs UiRect's full
 * definition.
 */
#include "engine/ui/ui_component.h"

#include "engine/ui/ui_rect.h"

namespace engine::ui {

ENGINE_DEFINE_TYPE(UiComponent, "UiComponent", [](TypeBuilder<UiComponent>&) {})

UiRect* UiComponent::uiRect() const { return dynamic_cast<UiRect*>(transform()); }

}  // namespace engine::ui
