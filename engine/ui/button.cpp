#include "engine/ui/button.h"

#include "engine/engine.h"

namespace engine::ui {

ENGINE_DEFINE_TYPE(Button, "Button", [](TypeBuilder<Button>& t) {
    RegisterEvent(t, "onClick", &Button::onClick);
    t.Method("OnPointerClick", &Button::OnPointerClick);
    t.Method("OnSubmit", &Button::OnSubmit);
})

void Button::Press() {
    if (!IsActive() || !IsInteractable()) return;
    onClick.Invoke();
}

void Button::OnPointerClick(PointerEventData& e) {
    if (e.button != InputButton::Left) return;
    Press();
}

void Button::OnSubmit(BaseEventData&) {
    Press();
    if (!IsActive() || !IsInteractable()) return;
    DoStateTransition(SelectionState::Pressed, false);
    StartRoutine(FinishSubmit());
}

Routine Button::FinishSubmit() {
    Time& time = Engine::Current().time();
    const float until = time.unscaledTime() + colors().fadeDuration;
    co_await WaitUntil([&time, until] { return time.unscaledTime() >= until; });
    DoStateTransition(currentSelectionState(), false);
}

}  // namespace engine::ui
