/*
 * Touches the static type of each UI class listed here once, which is what puts them in the
 * registry, and hooks up the software rasteriser on the way. Nothing is kept from the calls; they
 * are made for their side effect alone.
 */
#include "engine/ui/register_types.h"

#include "engine/ui/button.h"
#include "engine/ui/canvas.h"
#include "engine/ui/content_size_fitter.h"
#include "engine/ui/dropdown.h"
#include "engine/ui/event_system.h"
#include "engine/ui/event_trigger.h"
#include "engine/ui/input_field.h"
#include "engine/ui/layout_group.h"
#include "engine/ui/rasteriser.h"
#include "engine/ui/raw_image.h"
#include "engine/ui/raycast.h"
#include "engine/ui/scroll_rect.h"
#include "engine/ui/skeleton_graphic.h"
#include "engine/ui/slider.h"
#include "engine/ui/text.h"
#include "engine/ui/toggle.h"

namespace engine::ui {

// A new UI type needs its own line here to be registered at start-up, rather than whenever
// something first asks for its type. UiComponent and Graphic stand ahead of RectMask2D and
// RawImage, which derive from them; keep bases first when adding to the list.
void RegisterTypes() {
    (void)UiRect::StaticType();
    (void)UiComponent::StaticType();
    (void)Camera::StaticType();
    (void)Canvas::StaticType();
    (void)CanvasScaler::StaticType();
    (void)CanvasGroup::StaticType();
    (void)BaseEventData::StaticType();
    (void)AxisEventData::StaticType();
    (void)PointerEventData::StaticType();
    (void)EventSystem::StaticType();
    (void)EventTrigger::StaticType();
    (void)UiEventBase::StaticType();
    (void)RectMask2D::StaticType();
    (void)Graphic::StaticType();
    (void)Image::StaticType();
    (void)Text::StaticType();
    (void)RichText::StaticType();
    (void)Selectable::StaticType();
    (void)Button::StaticType();
    (void)Toggle::StaticType();
    (void)ToggleGroup::StaticType();
    (void)Slider::StaticType();
    (void)Scrollbar::StaticType();
    (void)ScrollRect::StaticType();
    (void)InputFieldBase::StaticType();
    (void)InputField::StaticType();
    (void)RichTextInputField::StaticType();
    (void)Dropdown::StaticType();
    (void)LayoutElement::StaticType();
    (void)LayoutGroup::StaticType();
    (void)HorizontalOrVerticalLayoutGroup::StaticType();
    (void)HorizontalLayoutGroup::StaticType();
    (void)VerticalLayoutGroup::StaticType();
    (void)GridLayoutGroup::StaticType();
    (void)ContentSizeFitter::StaticType();
    (void)RawImage::StaticType();
    // Not a type registration: this sets the function that paints the framebuffer, so it has to
    // stay even if the type list is reorganised.
    InstallRasteriser();
    (void)SkeletonGraphic::StaticType();
}

}  // namespace engine::ui
