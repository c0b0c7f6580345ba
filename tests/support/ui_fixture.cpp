/*
 * Builds the canvas, event system and pointer simulator that UI tests share, and places rectangles
 * by pixel area under the canvas or a given parent.
 */
#include "tests/support/ui_fixture.h"

namespace testsupport {

using namespace engine;
using namespace engine::ui;

UiFixture::UiFixture() { SetUpUi(); }

void UiFixture::SetUpUi() {
    engine->application().SetScreenSize(800, 600);
    canvas = SceneObject::Create("Canvas", nullptr, std::make_unique<UiRect>())->AddComponent<Canvas>();
    eventSystem = SceneObject::Create("EventSystem")->AddComponent<EventSystem>();
    pointer = std::make_unique<PointerSimulator>(*engine);
}

UiRect* UiFixture::MakeRect(const char* name, Rect area, Transform* parent, bool withImage) {
    SceneObject* o = SceneObject::Create(name, parent ? parent : canvas->transform(), std::make_unique<UiRect>());
    auto* r = static_cast<UiRect*>(o->transform());
    r->SetAnchorMin({0, 0});
    r->SetAnchorMax({0, 0});
    r->SetSizeDelta(area.size());
    // The anchored position places the pivot, hence the centre: {300, 275, 200, 50} goes to (400,
    // 300).
    r->SetAnchoredPosition(area.center());
    if (withImage) o->AddComponent<Image>();
    return r;
}

}  // namespace testsupport
