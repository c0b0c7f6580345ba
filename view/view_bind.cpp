#include "view/view_bind.h"

namespace view {

// LuaParamBehaviour, IDButton, IDtoText, AutoSize, ClickEffect, TransformAutoMove and SpriteText need no binding: their registered fields and
// methods are what Lua reaches.
void BindView(script::Env& env) {
    BindLuaBehaviour(env);
    BindLuaUpdate(env);
    BindLuaFixedUpdate(env);
    BindLuaLateUpdate(env);
    BindCollisionTiggerListener(env);
    BindReferenceComponent(env);
    BindSlotRoll(env);
    BindSlotRoll3D(env);
    BindPageScrollRect(env);
    BindChildScrollRect(env);
    BindLoopScrollRect(env);
    BindSimilarScrollRect(env);
    BindLoopListView(env);
    BindFancyScrollView(env);
}

}  // namespace view
