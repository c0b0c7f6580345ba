/*
 * Shows an effect where the user touches or clicks. Update turns the screen point into a local
 * position of this object's rectangle and starts a routine, which shows an instance, waits for
 * _effectDuration, hides it and puts it into _cache for reuse. An instance on show is not in the
 * cache, so overlapping effects get instances of their own.
 */
#include "view/click_effect.h"

#include <stdexcept>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/transform.h"
#include "engine/ui/screen_geometry.h"
#include "engine/ui/ui_rect.h"

namespace view {

ENGINE_DEFINE_TYPE(ClickEffect, "ClickEffect", [](engine::TypeBuilder<ClickEffect>& t) {
    t.Field("_effect", &ClickEffect::_effect).Field("_effectDuration", &ClickEffect::_effectDuration);
    t.Method("PlayEffect", &ClickEffect::PlayEffect);
})

namespace {

// The host's UI camera, read through Main's registered field: this library cannot see the host.
engine::ui::Camera* HostUiCamera() {
    engine::SceneObject* main = engine::SceneObject::Find("Main");
    const engine::TypeInfo* type = engine::TypeRegistry::Instance().Find("Main");
    if (!main || !type) return nullptr;
    engine::Component* host = main->GetComponent(*type);
    const engine::FieldInfo* field = type->FindField("UICamera");
    if (!host || !field || !field->get) return nullptr;
    return dynamic_cast<engine::ui::Camera*>(field->get(*host).AsObject());
}

}  // namespace

// Looked up once; when no camera is found, Update does nothing, while PlayEffect can still be
// called directly.
void ClickEffect::Awake() { _camera = engine::Handle<engine::ui::Camera>(HostUiCamera()); }

void ClickEffect::Update() {
    if (!_camera) return;
    const engine::Input& input = engine::Engine::Current().input();
    // A held finger starts one effect every frame, whatever its phase.
    if (input.touchCount() == 1)
        StartAtScreenPoint(input.touches()[0].position);
    else if (input.GetMouseButtonDown(0))
        StartAtScreenPoint(input.mousePosition());
}

void ClickEffect::StartAtScreenPoint(engine::Vector2 screen) {
    auto* rect = dynamic_cast<engine::ui::UiRect*>(transform());
    if (!rect) throw std::runtime_error("ClickEffect " + sceneObject()->name() + ": its object has no UI rectangle");
    engine::Vector2 local;
    engine::ui::ScreenPointToLocalPointInRectangle(*rect, screen, _camera.get(), local);
    PlayEffect({local.x, local.y, 0});
}

void ClickEffect::PlayEffect(engine::Vector3 position) { StartRoutine(ShowEffect(position)); }

engine::SceneObject* ClickEffect::TakeInstance() {
    // Instances destroyed behind the pool's back are dropped.
    while (!_cache.empty()) {
        engine::Handle<engine::SceneObject> front = _cache.front();
        _cache.pop_front();
        if (front) return front.get();
    }
    // New instances become children of this object, so the local position set in ShowEffect is in
    // its space. The result is null when no effect is set.
    if (engine::Template* effect = _effect.get()) return effect->Instantiate(transform());
    return nullptr;
}

engine::Routine ClickEffect::ShowEffect(engine::Vector3 position) {
    // A handle and not a pointer, because the instance may be destroyed during the wait; it is
    // then not put back.
    engine::Handle<engine::SceneObject> instance(TakeInstance());
    if (!instance) {
        engine::LogWarning("没有点击特效");
        co_return;
    }
    // Placed before it is switched on, so a reused instance does not appear at its old position.
    instance->transform()->SetLocalPosition(position);
    instance->SetActive(true);
    co_await engine::WaitSeconds(_effectDuration);
    if (!instance) co_return;
    instance->SetActive(false);
    _cache.push_back(instance);
}

}  // namespace view
