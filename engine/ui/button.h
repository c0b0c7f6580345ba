#pragma once
// Button: raises onClick on a primary-button click and on a submit while it is active and interactable.
// Press, the pointer handlers and OnSubmit are virtual so that the view layer can extend the button
// (long click, point-down and point-up events). Main thread only.

#include "engine/routine.h"
#include "engine/ui/selectable.h"
#include "engine/ui/ui_event.h"

namespace engine::ui {

class Button : public Selectable, public PointerClickHandler, public SubmitHandler {
    ENGINE_TYPE(Button, Selectable)
public:
    UiEvent<> onClick;

    void OnPointerClick(PointerEventData& e) override;
    // Clicks, then shows the pressed state for the fade duration (unscaled time).
    void OnSubmit(BaseEventData& e) override;

protected:
    // Invokes onClick when active and interactable.
    virtual void Press();

private:
    Routine FinishSubmit();
};

}  // namespace engine::ui
