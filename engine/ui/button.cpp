/*
 * Turns pointer and submit events into the button's own events and tells a long hold from a click.
 * A press sets notLongClick_ and starts a timed routine; if that runs out, it clears the flag and
 * calls LongPress(), and the later click is dropped. Release, exit and click all stop the routine
 * through longClickWait_. Submit ignores the flag.
 */
#include "engine/ui/button.h"

#include "engine/engine.h"

namespace engine::ui {

ENGINE_DEFINE_TYPE(Button, "Button", [](TypeBuilder<Button>& t) {
    RegisterEvent(t, "onClick", &Button::onClick);
    RegisterEvent(t, "onLongClick", &Button::onLongClick);
    RegisterEvent(t, "onPointDown", &Button::onPointDown);
    RegisterEvent(t, "onPointUp", &Button::onPointUp);
    t.Field("CheckLongPointerTime", &Button::CheckLongPointerTime);
    t.Method("LongPress", &Button::LongPress);
    t.Method("PointDown", &Button::PointDown);
    t.Method("PointUp", &Button::PointUp);
    t.Method("OnPointerClick", &Button::OnPointerClick);
    // Goes through StartLongClickWait so that longClickWait_ holds the routine and a release can
    // stop it.
    t.Method("OnLongPointerClick", [](Button& b, PointerEventData& e) { b.StartLongClickWait(e.button); });
    t.Method("OnPointerDown", &Button::OnPointerDown);
    t.Method("OnPointerUp", &Button::OnPointerUp);
    t.Method("OnPointerExit", &Button::OnPointerExit);
    t.Method("OnSubmit", &Button::OnSubmit);
})

void Button::Press() {
    if (!IsActive() || !IsInteractable()) return;
    onClick.Invoke();
}

void Button::LongPress() {
    if (!IsActive() || !IsInteractable()) return;
    onLongClick.Invoke();
}

void Button::PointDown() {
    if (!IsActive() || !IsInteractable()) return;
    onPointDown.Invoke();
}

void Button::PointUp() {
    if (!IsActive() || !IsInteractable()) return;
    onPointUp.Invoke();
}

void Button::StopLongClickWait() {
    longClickWait_.Stop();
    longClickWait_ = {};
}

void Button::OnPointerDown(PointerEventData& e) {
    Selectable::OnPointerDown(e);
    // Runs before the flag is reset, so onPointDown listeners still see NotLongClick() from the
    // previous press.
    PointDown();
    notLongClick_ = true;
    // Needed even when the hold time is now 0: a wait begun earlier would otherwise run on.
    StopLongClickWait();
    if (CheckLongPointerTime != 0) StartLongClickWait(e.button);
}

void Button::StartLongClickWait(InputButton button) {
    StopLongClickWait();
    longClickWait_ = StartRoutine(OnLongPointerClick(button));
}

Routine Button::OnLongPointerClick(InputButton button) {
    if (button != InputButton::Left || CheckLongPointerTime == 0) co_return;
    co_await WaitSeconds(CheckLongPointerTime);
    // Cleared even if LongPress() then raises nothing because the button is not interactable. With
    // a hold time of 0.5, release at 0.3 gives a click, release at 0.7 does not.
    notLongClick_ = false;
    // The handle goes first: a listener may press again and start the next wait.
    longClickWait_ = {};
    LongPress();
}

void Button::OnPointerUp(PointerEventData& e) {
    Selectable::OnPointerUp(e);
    PointUp();
    StopLongClickWait();
}

void Button::OnPointerExit(PointerEventData& e) {
    Selectable::OnPointerExit(e);
    StopLongClickWait();
}

void Button::OnPointerClick(PointerEventData& e) {
    if (e.button != InputButton::Left) return;
    StopLongClickWait();
    if (notLongClick_) Press();
}

void Button::OnSubmit(BaseEventData&) {
    Press();
    // Checked again because an onClick listener may have disabled the button.
    if (!IsActive() || !IsInteractable()) return;
    DoStateTransition(SelectionState::Pressed, false);
    StartRoutine(FinishSubmit());
}

Routine Button::FinishSubmit() {
    Time& time = Engine::Current().time();
    // Unscaled time keeps the fade independent of the game's time scale.
    const float until = time.unscaledTime() + colors().fadeDuration;
    co_await WaitUntil([&time, until] { return time.unscaledTime() >= until; });
    // Reads the state now, not before the wait, so changes made meanwhile are shown.
    DoStateTransition(currentSelectionState(), false);
}

}  // namespace engine::ui
