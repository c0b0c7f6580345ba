#pragma once
// Button: raises onClick on a primary-button click and on a submit while it is active and interactable.
// Beside the click it raises onPointDown at every press and onPointUp at every release, and, when
// CheckLongPointerTime is above 0, onLongClick once a primary-button press has been held that many
// seconds of game time; a long click swallows the click that ends its hold. Leaving the button, releasing
// it or clicking ends the wait, and a new press starts a new one. Press, LongPress, PointDown and PointUp
// are virtual so that the view layer can extend what a press does. Main thread only.

#include "engine/routine.h"
#include "engine/ui/selectable.h"
#include "engine/ui/ui_event.h"

namespace engine::ui {

class Button : public Selectable, public PointerClickHandler, public SubmitHandler {
    ENGINE_TYPE(Button, Selectable)
public:
    UiEvent<> onClick;
    UiEvent<> onLongClick;
    UiEvent<> onPointDown;
    UiEvent<> onPointUp;
    // Hold time of the long click in seconds; 0 switches the long click off.
    float CheckLongPointerTime = 0;

    // False from the moment a long click fired until the next press.
    bool NotLongClick() const { return notLongClick_; }
    bool longClickWaiting() const { return longClickWait_ && !longClickWait_.IsDone(); }

    void OnPointerDown(PointerEventData& e) override;
    void OnPointerUp(PointerEventData& e) override;
    void OnPointerExit(PointerEventData& e) override;
    void OnPointerClick(PointerEventData& e) override;
    // Clicks (whatever a long click said), then shows the pressed state for the fade duration.
    void OnSubmit(BaseEventData& e) override;

    // Each invokes its event when the button is active and interactable.
    virtual void LongPress();
    virtual void PointDown();
    virtual void PointUp();
    // The long-click wait for a press: it ends at once for a secondary button or a hold time of 0.
    Routine OnLongPointerClick(InputButton button);
    // Starts that wait as the button's current one, replacing a wait in progress.
    void StartLongClickWait(InputButton button);

protected:
    // Invokes onClick when active and interactable.
    virtual void Press();

private:
    Routine FinishSubmit();
    void StopLongClickWait();
    bool notLongClick_ = true;
    RoutineHandle longClickWait_;
};

}  // namespace engine::ui
