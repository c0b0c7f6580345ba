/*
 * Calls StaticType on each listed view component class and discards the result, so the calls
 * matter only for the registration that the header describes. It creates no component and keeps no
 * state. The casts to void mark the unused results as intended.
 */
#include "view/register_types.h"

#include "view/auto_size.h"
#include "view/child_scroll_rect.h"
#include "view/click_effect.h"
#include "view/collision_tigger_listener.h"
#include "view/fancy_scroll_view.h"
#include "view/id_button.h"
#include "view/id_to_text.h"
#include "view/lua_behaviour.h"
#include "view/lua_fixed_update.h"
#include "view/lua_late_update.h"
#include "view/lua_param_behaviour.h"
#include "view/loop_list_view.h"
#include "view/lua_update.h"
#include "view/page_scroll_rect.h"
#include "view/loop_scroll_rect.h"
#include "view/reference_component.h"
#include "view/similar_scroll_rect.h"
#include "view/slot_roll.h"
#include "view/slot_roll_3d.h"
#include "view/sprite_text.h"
#include "view/transform_auto_move.h"

namespace view {

// A new component class needs a line of its own here. The row and column forms of the similar list
// are named separately, because their common template SimilarScrollRect declares no engine type
// and so has nothing to ask for.
void RegisterTypes() {
    (void)LuaBehaviour::StaticType();
    (void)LuaUpdate::StaticType();
    (void)LuaFixedUpdate::StaticType();
    (void)LuaLateUpdate::StaticType();
    (void)LuaParamBehaviour::StaticType();
    (void)CollisionTiggerListener::StaticType();
    (void)ReferenceComponent::StaticType();
    (void)IDButton::StaticType();
    (void)IDtoText::StaticType();
    (void)AutoSize::StaticType();
    (void)SlotRoll::StaticType();
    (void)SlotRoll3D::StaticType();
    (void)ClickEffect::StaticType();
    (void)TransformAutoMove::StaticType();
    (void)SpriteText::StaticType();
    (void)PageScrollRect::StaticType();
    (void)ChildScrollRect::StaticType();
    (void)LoopScrollRectX::StaticType();
    (void)LoopScrollRectY::StaticType();
    (void)SimilarScrollRectX::StaticType();
    (void)SimilarScrollRectY::StaticType();
    (void)LoopListView::StaticType();
    (void)LoopGridView::StaticType();
    (void)Scroller::StaticType();
    (void)FancyBaseScrollView::StaticType();
    (void)Cell::StaticType();
}

}  // namespace view
