#pragma once
// The Lua surface of the view components, one bind function per class (each in its *_bind.cpp file);
// BindView binds them all.

namespace script {
class Env;
}

namespace view {

void BindView(script::Env& env);

void BindLuaBehaviour(script::Env& env);
void BindLuaUpdate(script::Env& env);
void BindLuaFixedUpdate(script::Env& env);
void BindLuaLateUpdate(script::Env& env);
void BindCollisionTiggerListener(script::Env& env);
void BindReferenceComponent(script::Env& env);
void BindSlotRoll(script::Env& env);
void BindSlotRoll3D(script::Env& env);
void BindPageScrollRect(script::Env& env);
void BindChildScrollRect(script::Env& env);
void BindLoopScrollRect(script::Env& env);
void BindSimilarScrollRect(script::Env& env);
void BindLoopListView(script::Env& env);
void BindFancyScrollView(script::Env& env);

}  // namespace view
