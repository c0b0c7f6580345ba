#pragma once
// A test engine with a UI: an 800 x 600 screen, a root canvas drawn over it and an event system, a
// pointer simulator, and a helper that places rectangles in screen pixels.

#include <memory>

#include "engine/ui/canvas.h"
#include "engine/ui/event_system.h"
#include "engine/ui/graphic.h"
#include "engine/ui/pointer_simulator.h"
#include "engine/ui/ui_rect.h"
#include "tests/support/engine_fixture.h"

namespace testsupport {

class UiFixture : public EngineFixture {
protected:
    UiFixture();
    // The canvas, event system and pointer in the current engine (again after Relaunch).
    void SetUpUi();

    // A rectangle under parent (the canvas when nullptr) anchored to the parent's lower-left corner, so
    // that area is in the parent's pixels; with an Image (a raycast target) when withImage.
    engine::ui::UiRect* MakeRect(const char* name, engine::Rect area, engine::Transform* parent = nullptr,
                                 bool withImage = true);

    engine::ui::Canvas* canvas = nullptr;
    engine::ui::EventSystem* eventSystem = nullptr;
    std::unique_ptr<engine::ui::PointerSimulator> pointer;
};

}  // namespace testsupport
